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
        // Back to the window the settings were opened from: the login window,
        // or the main window when the user is logged in and it alone is shown.
        auto visible = [&host](const char* l) {
            auto shown = host.is_visible(l);
            return shown && *shown;
        };
        const char* back = !visible("login") && visible("main") ? "main" : "login";
        (void)host.show(back);
        (void)host.set_focus(back);
    }
    if (host.exists(label)) (void)host.hide(label);
}

}  // namespace mabrint::shell
