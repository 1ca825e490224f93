/*
 * Assembles the application and runs it to its end: run builds the configuration first, because
 * the host options, plug-ins and states are derived from it, then creates the host, the App and
 * the dispatcher, and finally blocks in the event loop. Windows are created inside the callback
 * given to the loop, followed by setup_app. Once the loop ends, the start-up threads are joined
 * and then the runtime is stopped, both while the App still exists. A failure before the loop
 * returns 101, and one inside the callback exits the process with the same code.
 */
#include "shell/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "commands/dispatcher.hpp"
#include "commands/readiness.hpp"
#include "desktop/app.hpp"
#include "desktop/bridge.hpp"
#include "desktop/gtk/gtk_window_host.hpp"
#include "desktop/page_assets.hpp"
#include "desktop/plugins/asset_protocol.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "shell/app_context.hpp"
#include "shell/setup.hpp"
#include "shell/taskbar_identity.hpp"

namespace mabrint::shell {

namespace {

// The thread-creation error message below spells this size out as 8MiB, so the two have to change
// together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Carries the input to the builder thread and the result back. It lives on the stack of the
// calling function, which is valid because that function joins the thread before returning.
struct ContextJob {
    const desktop::EmbeddedBundle* bundle;
    std::optional<Result<AppContext>> result;
};

// The context is built on a thread of its own with a large stack, joined at once.
Result<AppContext> build_context_on_thread(const desktop::EmbeddedBundle& bundle) {
    ContextJob job{&bundle, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer pthread_create
    // expects; its data travels through the void pointer instead.
    int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* j = static_cast<ContextJob*>(p);
            j->result = build_app_context(*j->bundle);
            return nullptr;
        },
        &job);
    // The attributes matter only while the thread is being created, so they are released here
    // whether or not that succeeded.
    pthread_attr_destroy(&attr);
    // pthread_create returns the error number instead of setting errno, which is why rc goes to
    // strerror.
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(101);
    }
    // The join makes the thread's write to job.result visible here and guarantees that the
    // optional is filled before it is dereferenced.
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

// Compares whole arguments and skips argv[0], so "--automation" matches but "--automation=1" does
// not.
bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

}  // namespace

int run(int argc, char** argv) {
#if MABRINT_TEST_BUILD
    const bool automation = has_flag(argc, argv, "--automation");
#else
    // Only builds made for tests accept a remote-control session.
    const bool automation = false;
    (void)has_flag;
#endif
    auto context_result = build_context_on_thread(desktop::embedded_bundle());
    if (!context_result) {
        std::fprintf(stderr, "the generated context failed during its creation: %s\n", context_result.error().c_str());
        return 101;
    }
    // Shared because the loop callback keeps its own reference to the context.
    auto context = std::make_shared<AppContext>(std::move(context_result).value());

    // Both names are set before GTK is initialised, as GDK takes the window class from the program
    // name at that point.
    g_set_prgname(context->identifier.c_str());
    g_set_application_name(context->product_name.c_str());
    // GTK is shown an argument count of 1, the program name alone, so it does not parse or remove
    // the application's own flags.
    int gtk_argc = 1;
    char** gtk_argv = argv;
    if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
        std::fprintf(stderr, "building the application failed: cannot open the display\n");
        return 101;
    }

    // The serve closure shares ownership of the assets, so they live as long as the host that
    // holds the closure.
    auto assets = std::make_shared<desktop::PageAssets>(desktop::embedded_bundle(), context->csp);
    desktop::GtkHostOptions options;
    options.serve = [assets](const std::string& path) { return assets->serve(path); };
    // The feed's pulls reach the application once it is made, just below.
    auto feed_app = std::make_shared<desktop::App*>(nullptr);
    // The host needs its options before the App can exist, so the closure holds a shared slot that
    // is filled after construction. A pull that arrives while the slot is still null is finished
    // with a 404 and does not touch the App.
    options.serve_pull = [feed_app](const std::string& path, std::function<void(desktop::SchemeResponse)> finish) {
        if (*feed_app) return (*feed_app)->pull_feed(path, std::move(finish));
        desktop::SchemeResponse res;
        res.status = 404;
        finish(std::move(res));
    };
    options.init_script = [](const std::string& label) {
        return desktop::bridge::init_script(label) + "\n" + desktop::plugins::opener_link_script();
    };
    options.automation = automation;
    const auto icons = app_icons(*assets);
    for (const auto& icon : icons) options.icons.push_back(icon.png);
    if (context->asset_protocol) {
        if (auto paths = desktop::plugins::PluginPaths::from_environment(context->identifier, context->product_name)) {
            auto scope = std::make_shared<desktop::plugins::AssetProtocol>(context->asset_allow, context->asset_deny,
                                                                           *paths);
            options.serve_asset = [scope](const std::string& path) { return scope->serve(path); };
        }
    }
    options.app_name = context->product_name;
    options.app_version = context->version;

    auto runtime = std::make_shared<desktop::Runtime>();
    // The options are moved into the host here, so everything that sets a field on them has to
    // come earlier.
    desktop::App app(std::make_unique<desktop::GtkWindowHost>(std::move(options)), runtime, context->capabilities);

    *feed_app = &app;
    app.set_window_configs(context->windows);
    register_plugins(app, *context);
    register_states(app, *context);

    // The handler refers to this local dispatcher, which stays alive because run does not return
    // until the loop has ended.
    commands::Dispatcher dispatcher(app, commands::build_command_table());
    app.set_invoke_handler([&dispatcher](desktop::Invoke& call) { return dispatcher.handle(call); });

#if MABRINT_TEST_BUILD
    // Benchmarks learn when every window's page has loaded.
    if (const char* report = std::getenv("MABRINT_REPORT_PAGES_LOADED"); report && *report) {
        // A set, so that a reloaded page does not count twice. With three windows the line appears
        // when the third distinct label arrives, and a later reload prints it again while the
        // counts still match.
        auto loaded = std::make_shared<std::set<std::string>>();
        app.add_page_loaded_hook([loaded, &app](const std::string& label) {
            loaded->insert(label);
            if (loaded->size() == app.host().labels().size()) {
                std::fprintf(stdout, "pages-loaded %zu\n", loaded->size());
                std::fflush(stdout);
            }
        });
    }
#endif
    // Declared after app, so that on leaving the function its destructor joins the threads before
    // app is destroyed.
    StartupThreads threads;
    // The configured windows must exist before setup_app runs, since it stops the program if
    // "login" or "main" is missing.
    const int code = app.host().run([&app, context, &threads, &icons] {
        for (const auto& spec : context->windows) {
            auto st = app.host().create_window(spec);
            if (!st) {
                std::fprintf(stderr, "setting up the application failed: %s\n", st.error().c_str());
                std::exit(101);
            }
        }
        setup_app(app, *context, threads, icons);
    });
    // The threads go first because they still use the app and its states; the runtime is stopped
    // once they have finished.
    threads.join();
    runtime->stop();
    return code;
}

}  // namespace mabrint::shell
