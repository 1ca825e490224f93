#pragma once

namespace mabrint::shell {

// Assembles the application and runs its event loop; returns the exit code.
int run(int argc, char** argv);

}  // namespace mabrint::shell
