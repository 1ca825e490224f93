#include "shell/run_events.hpp"

namespace mabrint::shell {

void on_close_requested(desktop::App& app, const std::string& label) {
    auto& host = app.host();
    if (label == "main") {
        // The page tidies up and then ends the program itself.
        app.emit("main-window-close-requested", nullptr);
        return;
    }
    if (label == "login" || label == "update") app.request_exit(0);
    if (label == "login-setting" && host.exists("login")) {
        (void)host.set_enabled("login", true);
        (void)host.set_focus("login");
        (void)host.show("login");
    }
    if (host.exists(label)) (void)host.hide(label);
}

}  // namespace mabrint::shell
