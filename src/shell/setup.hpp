#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/app.hpp"
#include "shell/app_context.hpp"
#include "shell/taskbar_identity.hpp"

namespace mabrint::shell {

// Plug-ins in registration order; each makes its page commands known to the app.
void register_plugins(desktop::App& app, const AppContext& context);
// The shared states every command may ask for.
void register_states(desktop::App& app, const AppContext& context);
// Threads the setup hook starts; they use the app, so they end before it.
class StartupThreads {
public:
    ~StartupThreads() { join(); }
    void join();

    std::thread startup;
    std::thread splash_timer;
    std::mutex mutex;
    std::condition_variable cancel;
    bool cancelled = false;
};

// Runs once the event loop is ready and the configured windows exist.
void setup_app(desktop::App& app, const AppContext& context, StartupThreads& threads,
               const std::vector<AppIcon>& icons);

}  // namespace mabrint::shell
