#include "shell/setup.hpp"

#include <chrono>
#include <memory>
#include <thread>

#include "commands/readiness.hpp"

namespace mabrint::shell {

void register_plugins(desktop::App& app, const AppContext& context) {
    // Their page commands arrive with the plug-ins themselves; the names and
    // the order are fixed here.
    for (const char* name : {"process", "dialog", "fs", "os", "autostart", "opener", "http", "store", "updater"})
        app.register_plugin(name, {});
}

void register_states(desktop::App& app) {
    app.states().manage(std::make_shared<commands::DbReady>());
    app.states().manage(std::make_shared<commands::LoginReady>());
}

void setup_app(desktop::App& app, const AppContext& context) {
    desktop::WindowSpec splash;
    splash.label = "splash";
    splash.url = "splash.html";
    splash.title = context.product_name;
    splash.width = 300;
    splash.height = 200;
    splash.resizable = false;
    splash.decorations = false;
    splash.center = true;
    if (!app.host().create_window(splash)) return;
    // Shown when its page has loaded, or after 3 s at the latest.
    auto shown = std::make_shared<std::atomic<bool>>(false);
    auto show = [&app, shown] {
        if (!shown->exchange(true)) (void)app.host().show("splash");
    };
    app.add_page_loaded_hook([show](const std::string& label) {
        if (label == "splash") show();
    });
    std::thread([&app, show] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        app.post_to_main(show);
    }).detach();
}

}  // namespace mabrint::shell
