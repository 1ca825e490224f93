/*
 * Adds the commands with which pages show, hide, focus, size and create windows through the app's
 * WindowHost. A typical command checks that the window exists, runs the host's steps in order and
 * answers null, or the error of the step that failed; a few steps are best effort and their
 * failure is ignored. Restoring the primary window answers the label it chose instead. Reopening a
 * window is a coroutine: it hands the creation to the main thread and sleeps on a timer until that
 * is done.
 */
#include "commands/window_commands.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/app.hpp"
#if MABRINT_HAVE_LINK
#include "link/websocket_client.hpp"
#endif

namespace mabrint::commands {

using nlohmann::json;

namespace {

const char* const kNotFound = "window not found";

// Turns the status of a command's last step into its reply, with null for success.
Result<json> done(const Status& st) {
    if (!st) return make_error(st.error());
    return json(nullptr);
}

// is minimised -> unminimise -> show -> focus; every failure ends it.
Status bring_to_front(desktop::WindowHost& host, const std::string& label) {
    // A failed query ends the sequence here, whereas show_window and show_main_window treat it as
    // not minimised and carry on.
    auto minimized = host.is_minimized(label);
    if (!minimized) return make_error(minimized.error());
    if (*minimized)
        if (auto st = host.unminimize(label); !st) return st;
    if (auto st = host.show(label); !st) return st;
    return host.set_focus(label);
}

// Size a known window is given, and whether its frame is removed first with the client area held
// constant.
struct SizeRow {
    const char* label;
    double width, height;
    bool frame_step;
};
// Labels outside this table are refused by set_window_size_and_zoom.
constexpr SizeRow kSizes[] = {
    {"login-setting", 600, 450, true},
    {"update", 400, 300, true},
    {"splash", 300, 200, false},
    {"login", 425, 515, true},
};

// A build without the link part has no sessions, so restore_primary_window then prefers the login
// window.
bool has_session(CallContext& c) {
#if MABRINT_HAVE_LINK
    return c.state<link::WebSocketClient>("state")->has_any_session();
#else
    return false;
#endif
}

}  // namespace

void register_window_commands(CommandTable& table) {
    table.add_sync("show_main_window", [](CallContext& c) -> Result<json> {
        // Lives across calls, so the window is centred for the first showing only and later calls
        // leave it where the user has moved it.
        static bool main_window_centered = false;  // main thread only
        auto& host = c.app().host();
        // A missing main window counts as success here, unlike in the commands that take a label.
        if (!host.exists("main")) return json(nullptr);
        if (auto st = host.remove_frame("main"); !st) return make_error(st.error());
        // Best effort: neither a failed query nor a failed unminimise stops the window from being
        // shown.
        if (auto minimized = host.is_minimized("main"); minimized && *minimized) (void)host.unminimize("main");
        if (!main_window_centered) {
            if (auto st = host.center("main"); !st) return make_error(st.error());
            // Set only after centring has worked, so a failed attempt is repeated by the next
            // call.
            main_window_centered = true;
        }
        if (auto st = host.show("main"); !st) return make_error(st.error());
        return done(host.set_focus("main"));
    });
    table.add_sync("show_window", [](CallContext& c) -> Result<json> {
        auto label = c.args().text("label");
        auto& host = c.app().host();
        if (!host.exists(label)) return make_error(kNotFound);
        // Only the query may fail silently; a failed unminimise ends the command.
        if (auto minimized = host.is_minimized(label); minimized && *minimized)
            if (auto st = host.unminimize(label); !st) return make_error(st.error());
        // Done before showing, so a hidden window does not first appear with its frame.
        if (auto st = host.remove_frame(label); !st) return make_error(st.error());
        if (auto st = host.show(label); !st) return make_error(st.error());
        return done(host.set_focus(label));
    });
    table.add_sync("hide_window", [](CallContext& c) -> Result<json> {
        auto label = c.args().text("label");
        auto& host = c.app().host();
        if (!host.exists(label)) return make_error(kNotFound);
        return done(host.hide(label));
    });
    table.add_sync("focus_window", [](CallContext& c) -> Result<json> {
        auto label = c.args().text("label");
        auto& host = c.app().host();
        if (!host.exists(label)) return make_error(kNotFound);
        return done(host.set_focus(label));
    });
    table.add_sync("set_window_focusable", [](CallContext& c) -> Result<json> {
        auto label = c.args().text("label");
        auto focusable = c.args().boolean("focusable");
        auto& host = c.app().host();
        if (!host.exists(label)) return make_error(kNotFound);
        return done(host.set_focusable(label, focusable));
    });
    table.add_sync("set_enabled_window", [](CallContext& c) -> Result<json> {
        auto label = c.args().text("label");
        auto enabled = c.args().boolean("enabled");
        auto& host = c.app().host();
        if (!host.exists(label)) return make_error(kNotFound);
        return done(host.set_enabled(label, enabled));
    });
    table.add_sync("create_window", [](CallContext& c) -> Result<json> {
        desktop::WindowSpec spec;
        spec.label = c.args().text("label");
        spec.url = c.args().text("url");
        spec.title = c.args().optional_text("title").value_or("");
        spec.visible = c.args().boolean("visible");
        spec.focusable = c.args().boolean("focusable");
        // Always a page of our own assets, never an outside address.
        while (!spec.url.empty() && spec.url.front() == '/') spec.url.erase(spec.url.begin());
        return done(c.app().host().create_window(spec));
    });
    table.add_sync("restore_primary_window", [](CallContext& c) -> Result<json> {
        auto& host = c.app().host();
        const bool main = host.exists("main"), login = host.exists("login");
        if (!main && !login) return make_error("main/login windows not found");
        const bool session = has_session(c);
        std::string preferred = session ? "main" : "login";
        std::string other = session ? "login" : "main";
        // At least one of the two exists at this point, so the fallback is a real window. With a
        // session but only the login window open, the target is "login".
        std::string target = host.exists(preferred) ? preferred : other;
        // Hides the other window only when the preferred one takes its place; in the fallback case
        // the other one is the target itself. A failure to hide is ignored.
        if (target == preferred && host.exists(other)) (void)host.hide(other);
        if (auto st = bring_to_front(host, target); !st) return make_error(st.error());
        return json(target);
    });
    table.add_sync("set_window_size_and_zoom", [](CallContext& c) -> Result<json> {
        auto label = c.args().text("label");
        auto ratio = c.args().number("ratio");
        // Stays null for a label outside the table, which is reported before the host is asked
        // about the window.
        const SizeRow* row = nullptr;
        for (const auto& r : kSizes)
            if (label == r.label) row = &r;
        if (!row) return make_error("unknown window label: " + label);
        auto& host = c.app().host();
        if (!host.exists(label)) return make_error("window '" + label + "' not found");
        if (row->frame_step) {
            // Keep the client area while the frame goes away.
            auto size = host.inner_size(label);
            // The size has to be read before the frame is removed, since it is what gets restored
            // afterwards.
            if (!size) return make_error(size.error());
            if (auto st = host.remove_frame(label); !st) return make_error(st.error());
            if (auto st = host.set_inner_size(label, *size); !st) return make_error(st.error());
        }
        auto scale = host.current_monitor_scale(label);
        // Without a known monitor scale the command succeeds early: a frame may already be gone,
        // but size, position and zoom stay as they are.
        if (!scale || !scale->has_value()) return json(nullptr);
        if (auto st = host.set_inner_size(label, {row->width, row->height}); !st) return make_error(st.error());
        if (auto st = host.center(label); !st) return make_error(st.error());
        // A scale of 1.5 with a ratio of 1.25 gives a zoom of 1.2. A zero or negative ratio leaves
        // the zoom alone, which also rules out dividing by zero.
        if (ratio > 0)
            if (auto st = host.set_zoom(label, **scale / ratio); !st) return make_error(st.error());
        return json(nullptr);
    });
    table.add_async("reopen_window_by_label", [](CallContext& c) -> boost::asio::awaitable<Result<json>> {
        auto label = c.args().text("label");
        const desktop::WindowSpec* spec = nullptr;
        for (const auto& w : c.app().window_configs())
            if (w.label == label) {
                spec = &w;
                break;
            }
        if (!spec) co_return make_error("No window config found for label: " + label);
        // Windows are built on the main thread; wait for it without blocking a worker.
        struct Job {
            // With its expiry at the far end of time the timer does not fire by itself. It serves
            // as a signal that cancel() raises.
            explicit Job(boost::asio::any_io_executor ex) : done(ex, boost::asio::steady_timer::time_point::max()) {}
            boost::asio::steady_timer done;
            Status status;
        };
        // Shared by the coroutine and the main-thread task, so it lives until both have let go of
        // it.
        auto job = std::make_shared<Job>(c.executor());
        desktop::App* app = &c.app();
        // The spec is copied into the task, which then does not depend on the configuration list.
        app->post_to_main([app, job, spec = *spec] {
            job->status = app->host().create_window(spec);
            // The cancel is posted to the timer's own executor because a timer must not be used
            // from two threads at once. The status is written before that, so it is complete when
            // the coroutine wakes.
            boost::asio::post(job->done.get_executor(), [job] { job->done.cancel(); });
        });
        // The cancelled wait ends with an error code. as_tuple hands it back as a value, where
        // plain use_awaitable would throw on this normal path.
        co_await job->done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        co_return done(job->status);
    });
}

}  // namespace mabrint::commands
