/*
 * Prepares the App in two stages. Before the loop starts, plug-ins and shared states are
 * registered; once the configured windows exist, setup_app starts the database thread, creates the
 * splash window with its timer and installs the close hook. The states have to be registered
 * first, because the database thread looks up DbReady among them. StartupThreads holds both
 * threads together with the flag that lets the timer end early.
 */
#include "shell/setup.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "commands/readiness.hpp"
#include "commands/update_commands.hpp"
#include "desktop/plugins/dialog_plugin.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "link/websocket_client.hpp"
#include "store/secret_box.hpp"
#include "shell/run_events.hpp"
#include "shell/startup_thread.hpp"
#include "shell/taskbar_identity.hpp"
#include "desktop/plugins/plugin_paths.hpp"

namespace mabrint::shell {

// A failure in here is printed and leaves the affected plug-ins registered by name with nothing
// behind them, so start-up continues.
void register_plugins(desktop::App& app, const AppContext& context) {
    namespace plugins = desktop::plugins;
    auto paths = plugins::PluginPaths::from_environment(context.identifier, context.product_name);
    if (paths) {
        plugins::register_framework_plugins(app, *paths, plugins::register_dialog_plugin);
    } else {
        // Without a home the file plug-ins have nothing to work in; keep the names.
        std::fprintf(stderr, "plug-in folders unavailable: %s\n", paths.error().c_str());
        for (const char* name : {"process", "dialog", "fs", "os", "autostart", "opener", "http", "store"})
            app.register_plugin(name, {});
    }
    // Missing updater settings become an empty object, but context.plugins itself must be a JSON
    // object, since value() throws on other types. The data folder is passed as a function with
    // its own copy of the identifier, so it is looked up when called and not here.
    auto updater = commands::updater_plugin(
        app, context.plugins.value("updater", nlohmann::json::object()),
        {context.version, [id = context.identifier] { return app_data_dir(id); }, std::nullopt});
    if (updater) {
        app.register_plugin("updater", std::move(*updater));
    } else {
        std::fprintf(stderr, "updater settings refused: %s\n", updater.error().c_str());
        app.register_plugin("updater", {});
    }
}

// The Database is not among these states: run_startup adds it once it is open and then sets the
// DbReady registered here. Without a data folder there is no SecretBox either, so a lookup for it
// can come back empty.
void register_states(desktop::App& app, const AppContext& context) {
    app.states().manage(std::make_shared<link::WebSocketClient>(app.runtime().executor()));
    app.states().manage(std::make_shared<commands::DbReady>());
    app.states().manage(std::make_shared<commands::LoginReady>());
    // The sealing key lives beside the database; it is made on first use.
    if (auto dir = app_data_dir(context.identifier))
        app.states().manage(std::make_shared<store::SecretBox>(*dir / "secret.key"));
}

// May be called repeatedly: run calls it and the destructor calls it again, when the joinable
// checks find nothing left to do. The flag ends the splash timer early, whereas the database
// thread is waited for until it finishes.
void StartupThreads::join() {
    {
        // Setting the flag under the mutex keeps the timer from missing it between testing the
        // condition and going to sleep.
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    cancel.notify_all();
    if (splash_timer.joinable()) splash_timer.join();
    if (startup.joinable()) startup.join();
}

void setup_app(desktop::App& app, const AppContext& context, StartupThreads& threads,
               const std::vector<AppIcon>& icons) {
    // Started before the splash window is created, so the database opens while the window and its
    // page are coming up.
    threads.startup = start_startup_thread(app, context.identifier);

    desktop::WindowSpec splash;
    splash.label = "splash";
    splash.url = "splash.html";
    splash.title = context.product_name;
    splash.width = 300;
    splash.height = 200;
    splash.resizable = false;
    splash.minimizable = false;
    splash.maximizable = false;
    splash.decorations = false;
    splash.always_on_top = true;
    splash.center = true;
    if (auto st = app.host().create_window(splash); !st) {
        std::fprintf(stderr, "setting up the application failed: %s\n", st.error().c_str());
        std::exit(101);
    }
    // Shown when its page has loaded, or after 3 s at the latest.
    auto splash_shown = std::make_shared<std::atomic<bool>>(false);
    // The hook is told about other windows' pages too, hence the label test.
    app.add_page_loaded_hook([&app, splash_shown](const std::string& label) {
        if (label != "splash") return;
        (void)app.host().show("splash");
        // Atomic because the timer thread reads it while this hook writes it.
        splash_shown->store(true);
    });
    threads.splash_timer = std::thread([&app, &threads, splash_shown] {
        std::unique_lock lock(threads.mutex);
        // wait_for gives up the mutex while it sleeps and returns true when cancelled, in which
        // case the splash is left as it is. If the page loads after 1 s, the timer still runs to 3
        // s, finds the flag set and posts nothing. Otherwise the show is posted to the main
        // thread, where window calls belong.
        if (threads.cancel.wait_for(lock, std::chrono::seconds(3), [&] { return threads.cancelled; })) return;
        if (!splash_shown->load())
            app.post_to_main([&app] { (void)app.host().show("splash"); });
    });

    // Start-up cannot go on without these two windows; on_close_requested also treats both labels
    // specially.
    if (!app.host().exists("login") || !app.host().exists("main")) {
        std::fprintf(stderr, "setting up the application failed: the login and main windows are not configured\n");
        std::exit(101);
    }
#if !MABRINT_TEST_BUILD
    // A test build leaves the user's desktop entry and icons alone.
    if (auto data_home = desktop::plugins::PluginPaths::from_environment(context.identifier, context.product_name))
        (void)setup_jump_list(data_home->data_home, context.identifier, context.product_name, icons);
#else
    (void)icons;
#endif

    app.set_close_requested_hook([&app](const std::string& label) { on_close_requested(app, label); });
}

}  // namespace mabrint::shell
