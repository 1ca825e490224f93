// The start-at-log-on plug-in ("autostart"): an XDG autostart entry that
// starts the running executable with no arguments.
#include "desktop/plugins/atomic_file.hpp"
#include "desktop/plugins/framework_plugins.hpp"

namespace mabrint::desktop::plugins {

namespace fs = std::filesystem;
using nlohmann::json;

// Quotes a path for the Exec line. "/a$b" comes out as "/a\\$b" within the quotes: the entry's
// string rules reduce the two backslashes to one, which then escapes the dollar sign.
std::string desktop_exec_quote(const std::string& path) {
    // Inside the quotes ", `, $ and \ take a backslash; the entry's string
    // rules then double every backslash once more.
    std::string out = "\"";
    for (char ch : path) {
        if (ch == '"' || ch == '`' || ch == '$') out += "\\\\";
        // Three added here and the character itself make four, which the two rounds of unescaping
        // bring back to one.
        if (ch == '\\') out += "\\\\\\";
        out += ch;
    }
    return out + "\"";
}

std::string autostart_entry_text(const fs::path& executable, const std::string& name) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + name + "\n"
           "Comment=" + name + "\n"
           "Exec=" + desktop_exec_quote(executable.string()) + "\n"
           "StartupNotify=false\n"
           "Terminal=false\n";
}


// Each command hands its file work to answer_later. The inner lambdas hold the shared pointer too,
// so the context stays alive until that work is done, and they do not touch `call`, which may be
// gone by then.
std::map<std::string, PluginCommand> autostart_commands(std::shared_ptr<PluginContext> context) {
    std::map<std::string, PluginCommand> commands;
    commands["enable"] = [context](Invoke& call) {
        context->answer_later(call, [context]() -> Result<json> {
            const auto& p = context->paths;
            if (auto st = replace_file(p.autostart_entry(), autostart_entry_text(p.executable, p.product_name)); !st)
                return make_error(st.error());
            return json(nullptr);
        });
    };
    commands["disable"] = [context](Invoke& call) {
        context->answer_later(call, [context]() -> Result<json> {
            const auto target = context->paths.autostart_entry();
            std::error_code ec;
            fs::remove(target, ec);  // already absent is fine
            if (ec) return make_error("failed to remove path: " + target.string() + ": " + ec.message());
            return json(nullptr);
        });
    };
    commands["is_enabled"] = [context](Invoke& call) {
        context->answer_later(call, [context]() -> Result<json> {
            std::error_code ec;
            // Only the presence of a regular file counts, not its content. A lookup that fails is
            // answered with false.
            return json(fs::is_regular_file(context->paths.autostart_entry(), ec));
        });
    };
    return commands;
}

}  // namespace mabrint::desktop::plugins
