// The process-control plug-in ("process"): ending the program with a code,
// and restarting it as a new instance.
#include <climits>

#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/plugin_args.hpp"
#include "desktop/plugins/process_launch.hpp"

namespace mabrint::desktop::plugins {

// The handlers keep a reference to `app`, so it must outlive the returned map.
std::map<std::string, PluginCommand> process_commands(App& app) {
    std::map<std::string, PluginCommand> commands;
    commands["exit"] = [&app](Invoke& call) {
        auto code = optional_int_arg(call, call.args.get(), "code");
        if (!code) {
            call.responder.reject(code.error());
            return;
        }
        const std::int64_t value = code->value_or(0);
        // Checked before the narrowing cast, so 2147483648 is refused instead of becoming a
        // different exit code.
        if (value < INT_MIN || value > INT_MAX) {
            call.responder.reject(invalid_arg(call, "code", "out of range"));
            return;
        }
        // The call is answered before the exit is requested, while the program is still running
        // normally.
        call.responder.resolve(nullptr);
        app.request_exit(static_cast<int>(value));
    };
    commands["restart"] = [&app](Invoke& call) {
        // The new instance is started first, so if that fails the page gets an error and this
        // program keeps running.
        if (auto st = start_new_instance(); !st) {
            call.responder.reject("failed to restart: " + st.error());
            return;
        }
        call.responder.resolve(nullptr);
        app.request_exit(0);
    };
    return commands;
}

}  // namespace mabrint::desktop::plugins
