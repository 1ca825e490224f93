#pragma once
// Starting programs that outlive the call: a second instance of this program
// (restart, "open new window") and the desktop's opener. The child is started
// in a session of its own through a short-lived middle process, so nothing is
// left to reap; only a failed start is reported.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace mabrint::desktop::plugins {

// Runs argv[0] (looked up on PATH when it has no slash) with the given
// arguments, without a shell, and does not wait for it.
Status spawn_detached(const std::vector<std::string>& argv);

// Starts another instance of the running executable with no arguments.
Status start_new_instance();

}  // namespace mabrint::desktop::plugins
