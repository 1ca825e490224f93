// The path plug-in ("path"): where the framework's base directories are, so
// pages can offer the desktop or the data folder as a default.
#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/plugin_args.hpp"

namespace mabrint::desktop::plugins {

using nlohmann::json;

std::map<std::string, PluginCommand> path_commands(std::shared_ptr<PluginContext> context) {
    std::map<std::string, PluginCommand> commands;
    commands["resolve_directory"] = [context](Invoke& call) {
        auto number = optional_int_arg(call, call.args.get(), "directory");
        if (!number) {
            call.responder.reject(number.error());
            return;
        }
        std::optional<std::filesystem::path> dir;
        if (*number && **number == static_cast<int>(**number))
            dir = context->paths.base_directory(static_cast<int>(**number));
        if (!dir) {
            call.responder.reject("unknown path");
            return;
        }
        call.responder.resolve(dir->string());
    };
    return commands;
}

}  // namespace mabrint::desktop::plugins
