/*
 * Registers the start-up flag commands and those that start another instance or end this one. The
 * flags are managed state shared by the windows, so a value set through one window's call is seen
 * by the others' checks.
 */
#include "commands/process_commands.hpp"

#include "commands/readiness.hpp"
#include "desktop/app.hpp"
#include "desktop/plugins/process_launch.hpp"

namespace mabrint::commands {

void register_process_commands(CommandTable& table) {
    table.add_sync("check_db_ready", [](CallContext& c) -> Result<nlohmann::json> {
        return c.state<DbReady>("dbReady")->value.load();
    });
    table.add_sync("set_login_ready", [](CallContext& c) -> Result<nlohmann::json> {
        // The flag is set before the event goes out, so a window that reacts to the event by
        // checking the flag already reads true.
        c.state<LoginReady>("loginReady")->value.store(true);
        c.app().emit("login-ready", nullptr);
        return nlohmann::json(nullptr);
    });
    table.add_sync("check_login_ready", [](CallContext& c) -> Result<nlohmann::json> {
        return c.state<LoginReady>("loginReady")->value.load();
    });
    table.add_sync("open_new_window", [](CallContext&) -> Result<nlohmann::json> {
        if (auto st = desktop::plugins::start_new_instance(); !st) return make_error(st.error());
        return nlohmann::json(nullptr);
    });
    table.add_sync("close_app", [](CallContext& c) -> Result<nlohmann::json> {
        c.app().request_exit(0);
        return nlohmann::json(nullptr);
    });
}

}  // namespace mabrint::commands
