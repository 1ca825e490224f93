#pragma once
// Start-up coordination flags shared by every window. One-way: once true,
// never false again.
#include <atomic>

namespace mabrint::commands {

struct DbReady {
    std::atomic<bool> value{false};
};

struct LoginReady {
    std::atomic<bool> value{false};
};

}  // namespace mabrint::commands
