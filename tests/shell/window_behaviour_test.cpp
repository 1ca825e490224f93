/*
 * Drives the window commands and the close-request handler against a harness host whose window
 * state, call log and injected failures the tests can set and read. Commands go in as page
 * messages or through call(), and results come back as replies, recorded host calls and changed
 * window fields. Close requests reach the shell through the hook the fixture installs. Queued work
 * is run with drain() before events, replies or the exit code are checked.
 */
#include <gtest/gtest.h>

#include "commands/readiness.hpp"
#include "link/websocket_client.hpp"
#include "desktop/dispatch_harness.hpp"
#include "shell/run_events.hpp"

using namespace mabrint;
using mabrint::testing::events;
using mabrint::testing::invoke_text;
using mabrint::testing::listen_text;
using mabrint::testing::replies;

namespace {

// Five windows exist from the start, but only four get a stored config. The splash is left out on
// purpose of the lookup: the reopen test relies on it having a window and no config.
struct WindowFixture : ::testing::Test, mabrint::testing::DispatchHarness {
    WindowFixture()
        : DispatchHarness(commands::build_command_table(), {"main", "login", "login-setting", "update", "splash"}, 1) {
        std::vector<desktop::WindowSpec> configs;
        for (const char* label : {"main", "login", "login-setting", "update"}) {
            desktop::WindowSpec spec;
            spec.label = label;
            spec.title = "Mabrint";
            configs.push_back(spec);
        }
        app->set_window_configs(configs);
        app->states().manage(std::make_shared<link::WebSocketClient>(app->runtime().executor()));
        app->set_close_requested_hook([this](const std::string& label) { shell::on_close_requested(*app, label); });
        // Clears whatever calls were recorded up to here, so a test that compares the whole call
        // list sees just its own.
        host->clear_calls();
    }
};
}  // namespace

TEST_F(WindowFixture, CloseRequestsByLabel) {
    // The page subscribes first, because the test counts the close events delivered to it.
    host->page_message("main", listen_text("main-window-close-requested"));
    host->window("main")->visible = true;
    // Closing main is left to the page: two requests give two events, while the window stays
    // visible and no exit code is set.
    host->request_close("main");
    host->request_close("main");
    host->drain();
    EXPECT_TRUE(host->window("main")->visible);
    EXPECT_EQ(events(*host, "main").size(), 2u);
    EXPECT_FALSE(host->exit_code());

    // Opened from the login window while nothing else is shown.
    host->window("main")->visible = false;
    host->window("login")->enabled = false;
    host->window("login-setting")->visible = true;
    host->request_close("login-setting");
    EXPECT_TRUE(host->window("login")->enabled);
    EXPECT_TRUE(host->window("login")->visible);
    EXPECT_TRUE(host->window("login")->focused);
    EXPECT_FALSE(host->window("login-setting")->visible);
    EXPECT_TRUE(host->exists("login-setting"));

    // Opened from the logged-in main window: the login window stays hidden.
    host->window("login")->visible = false;
    // Now main is visible, and that alone changes the outcome: focus goes to main and login is not
    // shown.
    host->window("main")->visible = true;
    host->window("login-setting")->visible = true;
    host->request_close("login-setting");
    EXPECT_FALSE(host->window("login")->visible);
    EXPECT_TRUE(host->window("main")->focused);
    EXPECT_FALSE(host->window("login-setting")->visible);

    host->window("splash")->visible = true;
    // Closing the splash just hides it, and the drain confirms that no exit was queued behind it.
    host->request_close("splash");
    EXPECT_FALSE(host->window("splash")->visible);
    host->drain();
    EXPECT_FALSE(host->exit_code());

    // Login is the label whose close ends the program, here with code 0, even though main was set
    // visible above.
    host->request_close("login");
    host->drain();
    EXPECT_EQ(host->exit_code(), 0);
    EXPECT_FALSE(host->window("login")->visible);
}

TEST_F(WindowFixture, ShowWindowSequenceAndFailures) {
    // A minimized window takes the longest path: the state is queried, the window is restored, its
    // frame is removed, and then it is shown and focused. The comparison fixes both the calls and
    // their order.
    host->window("login")->minimized = true;
    auto r = call("show_window", {{"label", "login"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(host->calls(), (std::vector<std::string>{"is_minimized:login", "unminimize:login", "remove_frame:login",
                                                       "show:login", "set_focus:login"}));
    EXPECT_FALSE(host->window("login")->decorated);

    host->clear_calls();
    // An injected failure stops the sequence at that step, and its text becomes the reply value
    // unchanged.
    host->fail("show", "update", "show failed");
    r = call("show_window", {{"label", "update"}});
    EXPECT_EQ(r.value, "show failed");
    EXPECT_EQ(host->calls().back(), "show:update");  // focus never ran

    r = call("show_window", {{"label", "nope"}});
    EXPECT_EQ(r.value, "window not found");
    // Labels are case-sensitive, so "Main" does not find the window "main".
    for (const char* cmd : {"hide_window", "focus_window"})
        EXPECT_EQ(call(cmd, {{"label", "Main"}}).value, "window not found");
    EXPECT_EQ(call("set_enabled_window", {{"label", "x"}, {"enabled", true}}).value, "window not found");
    EXPECT_TRUE(call("set_enabled_window", {{"label", "login"}, {"enabled", false}}).ok);
    EXPECT_FALSE(host->window("login")->enabled);
}

TEST_F(WindowFixture, ShowMainWindowCentresOnceAfterSuccess) {
    // Centring comes before showing, so when it fails the window stays hidden. The failed attempt
    // must not count as the one centring, or the retry would show main uncentred.
    host->fail("center", "main", "no monitor");
    auto r = call("show_main_window");
    EXPECT_EQ(r.value, "no monitor");
    EXPECT_FALSE(host->window("main")->visible);

    host->unfail("center", "main");
    EXPECT_TRUE(call("show_main_window").ok);
    EXPECT_TRUE(host->window("main")->visible);
    host->clear_calls();
    EXPECT_TRUE(call("show_main_window").ok);
    for (const auto& c : host->calls()) EXPECT_NE(c, "center:main");  // centred by the first success only
}

TEST_F(WindowFixture, ShowMainWindowWithoutMainIsANoOp) {
    ASSERT_TRUE(host->destroy("main"));
    host->clear_calls();
    // The caller's window is gone too, so ask from login.
    host->page_message("login", invoke_text(99, "show_main_window", nlohmann::json::object()));
    host->drain();
    auto r = replies(*host, "login");
    // Exactly one reply must arrive, successful and with a null value: a missing main window is
    // not an error for this command.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_TRUE(r[0].value.is_null());
}

TEST_F(WindowFixture, SizeAndZoomTable) {
    // Scale and ratio both matter: the expected zoom of 0.75 equals the scale 1.5 divided by the
    // ratio 2.
    host->window("login")->scale = 1.5;
    auto r = call("set_window_size_and_zoom", {{"label", "login"}, {"ratio", 2}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(host->window("login")->size.width, 425);
    EXPECT_EQ(host->window("login")->size.height, 515);
    EXPECT_DOUBLE_EQ(host->window("login")->zoom, 0.75);
    EXPECT_FALSE(host->window("login")->decorated);

    host->window("splash")->zoom = 1.0;
    // A ratio of 0 is accepted for the splash, whose zoom stays at 1.0 while its width still
    // becomes 300.
    EXPECT_TRUE(call("set_window_size_and_zoom", {{"label", "splash"}, {"ratio", 0}}).ok);
    EXPECT_TRUE(host->window("splash")->decorated);  // the splash keeps its frame setting
    EXPECT_DOUBLE_EQ(host->window("splash")->zoom, 1.0);
    EXPECT_EQ(host->window("splash")->size.width, 300);

    // Main exists as a window but has no entry among the sizes, so the error concerns the label
    // and not a missing window.
    EXPECT_EQ(call("set_window_size_and_zoom", {{"label", "main"}, {"ratio", 1}}).value, "unknown window label: main");
    host->window("update")->has_monitor = false;
    host->window("update")->size = {10, 10};
    EXPECT_TRUE(call("set_window_size_and_zoom", {{"label", "update"}, {"ratio", 1}}).ok);
    EXPECT_EQ(host->window("update")->size.width, 10);  // no monitor: size kept
}

TEST_F(WindowFixture, RestoreCreateAndReopen) {
    // With no session the command picks login, shows it and returns its label, leaving main
    // hidden.
    auto r = call("restore_primary_window");
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, "login");  // no session anywhere
    EXPECT_TRUE(host->window("login")->visible);
    EXPECT_FALSE(host->window("main")->visible);

    EXPECT_TRUE(call("create_window", {{"label", "extra"}, {"url", "index.html#/login"}, {"visible", false},
                                       {"focusable", true}, {"title", nullptr}}).ok);
    EXPECT_TRUE(host->exists("extra"));
    // A taken label is refused, and the existing window is untouched: it stays hidden although
    // this request asked for a visible one.
    r = call("create_window", {{"label", "extra"}, {"url", "index.html"}, {"visible", true}, {"focusable", true}});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(host->window("extra")->visible);

    // The splash window still exists, yet the error is about its config, so the config lookup
    // comes before the check for an existing window.
    EXPECT_EQ(call("reopen_window_by_label", {{"label", "splash"}}).value, "No window config found for label: splash");
    EXPECT_EQ(call("reopen_window_by_label", {{"label", "Main"}}).value, "No window config found for label: Main");
    EXPECT_FALSE(call("reopen_window_by_label", {{"label", "update"}}).ok);  // still exists
    ASSERT_TRUE(host->destroy("update"));
    // Once the old window is destroyed the stored config is enough to build it again, and it
    // starts hidden.
    EXPECT_TRUE(call("reopen_window_by_label", {{"label", "update"}}).ok);
    EXPECT_TRUE(host->exists("update"));
    EXPECT_FALSE(host->window("update")->visible);
}
