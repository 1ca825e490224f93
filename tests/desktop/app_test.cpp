/*
 * Exercises App between page messages and window scripts, using a fake host that records the
 * scripts sent to each window. Incoming invokes pass an origin and capability check, then go to a
 * plugin, the built-in window and event commands, or the installed handler; a Responder carries
 * the answer back. Replies and emitted events share one outgoing queue per window, which is sent
 * in slices when the host is drained. The tests decode those scripts again to check order, content
 * and refusals.
 */
#include "desktop/app.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "desktop/bridge.hpp"
#include "fake_page.hpp"

using namespace mabrint;
using namespace mabrint::desktop;
using mabrint::testing::events;
using mabrint::testing::invoke_text;
using mabrint::testing::listen_text;
using mabrint::testing::replies;

namespace {

// The gaps matter as much as the grants: login-setting may only emit events, login may minimize
// but not maximize, and nobody is granted an http command. The refusal tests depend on these gaps.
Capabilities test_capabilities() {
    auto caps = Capabilities::from_json(nlohmann::json::parse(R"({
      "grants": [
        {"windows": ["login", "login-setting", "main"], "commands": ["plugin:event|emit", "plugin:event|emit_to"]},
        {"windows": ["login", "main"], "commands": ["plugin:autostart|enable"]},
        {"windows": ["login", "main"], "commands": ["plugin:window|minimize", "plugin:window|is_minimized"]},
        {"windows": ["main"], "commands": ["plugin:window|maximize", "plugin:window|unmaximize",
                                           "plugin:window|is_maximized", "plugin:window|start_dragging"]}
      ]})"));
    return std::move(caps).value();
}

// App owns the host, and the host pointer is a borrowed view of it. The runtime plays little part,
// since the handlers here answer on the test thread.
struct AppFixture : ::testing::Test {
    FakeWindowHost* host = nullptr;
    std::unique_ptr<App> app;

    void SetUp() override {
        auto h = std::make_unique<FakeWindowHost>();
        host = h.get();
        app = std::make_unique<App>(std::move(h), std::make_shared<Runtime>(1, 1), test_capabilities());
        // Answers true at once, so a failed reply to this command can come only from the
        // capability check.
        app->register_plugin("autostart", {{"enable", [](Invoke& c) { c.responder.resolve(true); }}});
        for (const char* label : {"main", "login", "login-setting"}) {
            WindowSpec spec;
            spec.label = label;
            ASSERT_TRUE(host->create_window(spec));
        }
    }
};

}  // namespace

// The events of both windows are interleaved on purpose: each page must see its own ones in emit
// order, whatever was sent to the others between them.
TEST_F(AppFixture, EventsReachOnlyListeningWindowsInOrder) {
    host->page_message("main", listen_text("ws_push"));
    host->page_message("login", listen_text("db-changed"));
    app->emit("ws_push", {{"n", 1}});
    app->emit("db-changed", {{"key", "k"}});
    app->emit("ws_push", {{"n", 2}});
    // Naming a target does not replace listening; an addressed window that has not subscribed gets
    // nothing.
    app->emit_to("login", "ws_push", 3);  // login does not listen to it
    host->drain();

    auto main_events = events(*host, "main");
    ASSERT_EQ(main_events.size(), 2u);
    EXPECT_EQ(main_events[0].second["n"], 1);
    EXPECT_EQ(main_events[1].second["n"], 2);
    EXPECT_EQ(host->window("main")->scripts.size(), 1u);  // one batch for the burst
    auto login_events = events(*host, "login");
    ASSERT_EQ(login_events.size(), 1u);
    EXPECT_EQ(login_events[0].first, "db-changed");
    EXPECT_TRUE(events(*host, "login-setting").empty());
}

TEST_F(AppFixture, PageEmitGoesThroughTheCapabilityCheck) {
    // Here "login" is an event name, while the calls below come from the window with the same
    // label.
    host->page_message("main", listen_text("login"));
    host->page_message("login", invoke_text(1, "plugin:event|emit", {{"event", "login"}, {"payload", {{"a", 1}}}}));
    host->page_message("login", invoke_text(2, "plugin:event|emit_to",
                                            {{"target", "main"}, {"event", "login"}, {"payload", 2}}));
    host->drain();
    auto got = events(*host, "main");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, nlohmann::json({{"a", 1}}));
    EXPECT_EQ(got[1].second, 2);
    // The replies go to the calling window, while the events land in the listening one.
    auto r = replies(*host, "login");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].ok && r[1].ok);
}

TEST_F(AppFixture, CapabilityRefusalsAndOrigins) {
    // Knows one exact name and returns false for others, which the app turns into a "not found"
    // reply.
    app->set_invoke_handler([](Invoke& call) {
        if (call.command != "check_db_ready") return false;
        call.responder.resolve(false);
        return true;
    });
    host->page_message("login-setting", invoke_text(1, "plugin:autostart|enable", {}));
    host->page_message("main", invoke_text(2, "plugin:autostart|enable", {}));
    host->page_message("main", invoke_text(3, "plugin:http|fetch", {}));
    // This name is in no grant, yet the same call without the foreign origin succeeds below.
    // Commands without the plugin prefix are therefore open to the program's own pages and closed
    // to other origins.
    host->page_message("main", invoke_text(4, "check_db_ready", {}), "https://evil.example/");
    host->page_message("main", invoke_text(5, "check_db_ready", {}));
    host->page_message("main", invoke_text(6, "Check_db_ready", {}));
    host->drain();

    auto ls = replies(*host, "login-setting");
    ASSERT_EQ(ls.size(), 1u);
    EXPECT_FALSE(ls[0].ok);
    EXPECT_EQ(ls[0].value, "Command plugin:autostart|enable not allowed by ACL");

    auto m = replies(*host, "main");
    // The replies belong to ids 2 to 6 in that order, as id 1 went to the other window. Index 2 is
    // the foreign origin, and index 4 the name with the wrong case, which passes the capability
    // check and fails only in the handler.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_TRUE(m[0].ok);
    EXPECT_EQ(m[1].value, "Command plugin:http|fetch not allowed by ACL");
    EXPECT_EQ(m[2].value, "Command check_db_ready not allowed by ACL");
    EXPECT_TRUE(m[3].ok);
    EXPECT_EQ(m[3].value, false);
    EXPECT_FALSE(m[4].ok);
    EXPECT_EQ(m[4].value, "command Check_db_ready not found");
}

TEST_F(AppFixture, ADroppedCallIsStillAnsweredOnce) {
    // Returning true claims the call, so no "not found" reply is made; the error must come from
    // the unanswered responder going away.
    app->set_invoke_handler([](Invoke& call) { return true; });  // handles it and forgets it
    host->page_message("main", invoke_text(9, "anything", {}));
    host->drain();
    auto r = replies(*host, "main");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ok);

    Responder responder(app.get(), "main", 10);
    // The first answer wins: the rejection that follows must neither add a reply nor change the
    // first one.
    responder.resolve(1);
    responder.reject("late");
    host->drain();
    r = replies(*host, "main");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].id, 10u);
    EXPECT_TRUE(r[1].ok);
}

// States are found by C++ type alone, and a type can be registered once. Before that, get returns
// a null pointer, so callers can tell "not yet" from a default value.
TEST(StateRegistry, LateRegistrationAndLookupByType) {
    struct Db {
        int n = 4;
    };
    StateRegistry states;
    EXPECT_EQ(states.get<Db>(), nullptr);
    EXPECT_TRUE(states.manage(std::make_shared<Db>()));
    EXPECT_FALSE(states.manage(std::make_shared<Db>()));
    ASSERT_NE(states.get<Db>(), nullptr);
    EXPECT_EQ(states.get<Db>()->n, 4);
}

// Without a label the operation applies to the calling window, as the second call shows by
// reporting the state set by the first. An unknown label is an ordinary error reply, while a
// window with no grant is turned away before any lookup.
TEST_F(AppFixture, WindowOperationsOfThePage) {
    host->page_message("login", invoke_text(1, "plugin:window|minimize", {{"label", "login"}}));
    host->page_message("login", invoke_text(2, "plugin:window|is_minimized", nlohmann::json::object()));
    host->page_message("login", invoke_text(3, "plugin:window|minimize", {{"label", "gone"}}));
    host->page_message("login-setting", invoke_text(4, "plugin:window|minimize", nlohmann::json::object()));
    host->drain();
    EXPECT_TRUE(host->window("login")->minimized);
    auto r = replies(*host, "login");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_EQ(r[1].value, true);
    EXPECT_EQ(r[2].value, "window not found");
    EXPECT_EQ(replies(*host, "login-setting")[0].value, "Command plugin:window|minimize not allowed by ACL");
}

// The queries at r[1] and r[3] sit between the changes, so they prove that each change has taken
// effect before the next message is handled.
TEST_F(AppFixture, TheFramelessMainWindowMaximisesAndMovesItself) {
    host->page_message("main", invoke_text(1, "plugin:window|maximize", nlohmann::json::object()));
    host->page_message("main", invoke_text(2, "plugin:window|is_maximized", nlohmann::json::object()));
    host->page_message("main", invoke_text(3, "plugin:window|unmaximize", nlohmann::json::object()));
    host->page_message("main", invoke_text(4, "plugin:window|is_maximized", nlohmann::json::object()));
    host->page_message("main", invoke_text(5, "plugin:window|start_dragging", nlohmann::json::object()));
    host->page_message("login", invoke_text(6, "plugin:window|maximize", nlohmann::json::object()));
    host->drain();
    auto r = replies(*host, "main");
    ASSERT_EQ(r.size(), 5u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_EQ(r[1].value, true);
    EXPECT_EQ(r[3].value, false);
    EXPECT_TRUE(r[4].ok);
    // A drag leaves no state behind on the window, so the host's call log is the only evidence of
    // it. The calls to maximize are checked through state instead.
    auto calls = host->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "start_dragging:main"), calls.end());
    EXPECT_FALSE(host->window("login")->maximized);
    EXPECT_EQ(replies(*host, "login")[0].value, "Command plugin:window|maximize not allowed by ACL");
}

// Drag messages carry no id and get no reply. They take effect inside page_message, which is why
// the call log is read without a drain. They also do not depend on the start_dragging grant: login
// lacks it, and its press still moves the window.
TEST_F(AppFixture, DragRegionsMoveTheWindowAndDoubleClicksFollowItsMaximiseFlag) {
    const std::string press = R"({"kind":"drag","double":false})";
    const std::string twice = R"({"kind":"drag","double":true})";
    // Makes a double click on login do nothing, while the same message maximizes main.
    host->window("login")->spec.maximizable = false;
    host->page_message("login", press);
    host->page_message("main", twice);
    host->page_message("login", twice);
    // Only the program's own pages move their windows.
    host->page_message("login-setting", press, "http://127.0.0.1:9/");
    auto calls = host->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "start_dragging:login"), calls.end());
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "start_dragging:login-setting"), calls.end());
    EXPECT_TRUE(host->window("main")->maximized);
    EXPECT_FALSE(host->window("login")->maximized);
    // Empties the log so that the next search sees only what the following press does.
    host->clear_calls();
    host->page_message("main", press);  // maximised: no move
    calls = host->calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "start_dragging:main"), calls.end());
    // On a window already maximized, the double click restores it.
    host->page_message("main", twice);
    EXPECT_FALSE(host->window("main")->maximized);
}

// Builds its own App, because the fixture's capabilities grant no destroy command. The caller,
// main, removes another window and stays alive to receive both answers.
TEST_F(AppFixture, ADestroyedWindowIsGoneAfterTheAnswer) {
    auto caps = Capabilities::from_json(nlohmann::json::parse(
        R"({"grants": [{"windows": ["main"], "commands": ["plugin:window|destroy"]}]})"));
    auto h = std::make_unique<FakeWindowHost>();
    auto* fake = h.get();
    App local(std::move(h), std::make_shared<Runtime>(1, 1), std::move(caps).value());
    for (const char* label : {"main", "update"}) {
        WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(fake->create_window(spec));
    }
    // The second label was never created, so it gives the "window not found" error without
    // disturbing the first call.
    fake->page_message("main", invoke_text(1, "plugin:window|destroy", {{"label", "update"}}));
    fake->page_message("main", invoke_text(2, "plugin:window|destroy", {{"label", "nope"}}));
    fake->drain();
    EXPECT_FALSE(fake->exists("update"));
    auto r = replies(*fake, "main");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].ok);
    EXPECT_EQ(r[1].value, "window not found");
}

TEST_F(AppFixture, LongBurstsArriveInOrderInSeveralSlices) {
    host->page_message("main", listen_text("ws_push"));
    // All events are queued before the drain, so how they are cut into scripts depends on the app
    // and not on the timing of the emits.
    for (int i = 0; i < 1000; ++i) app->emit("ws_push", i);
    host->drain();
    auto got = events(*host, "main");
    ASSERT_EQ(got.size(), 1000u);
    // Comparing each index with its payload catches loss, duplication and reordering at slice
    // borders in one go.
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i].second, i);
    EXPECT_GT(host->window("main")->scripts.size(), 1u);  // the page runs between slices
}

// Covers the limit on scripts in flight. While the fake page holds its scripts unfinished, two may
// be out; later work queues up, and consecutive events are merged into one script until a reply
// comes between them.
TEST_F(AppFixture, WhatArrivesWhileThePageRunsTwoSlicesWaitsAndKeepsItsOrderWithReplies) {
    host->page_message("main", listen_text("ws_push"));
    // From here on sent scripts count as still running, until finish_scripts reports them done.
    host->hold_scripts(true);
    app->emit("ws_push", 0);
    host->drain();
    ASSERT_EQ(host->window("main")->scripts.size(), 1u);
    // The next slice goes out while the page still runs the first.
    app->emit("ws_push", 1);
    host->drain();
    ASSERT_EQ(host->window("main")->scripts.size(), 2u);

    // Two slices out: nothing more goes out until one has run.
    for (int i = 2; i <= 100; ++i) app->emit("ws_push", i);
    // Nobody listens to this event; the call is there for its reply, which has to split the queued
    // events into 2-100 and 101.
    host->page_message("main", invoke_text(7, "plugin:event|emit", {{"event", "other"}, {"payload", nullptr}}));
    app->emit("ws_push", 101);
    host->drain();
    EXPECT_EQ(host->window("main")->scripts.size(), 2u);

    host->hold_scripts(false);
    // Finishing the scripts frees the slots, and the drain after it sends the three that were
    // waiting.
    host->finish_scripts();
    host->drain();
    const auto& scripts = host->window("main")->scripts;
    ASSERT_EQ(scripts.size(), 5u);  // event 0, event 1, events 2-100, the reply, event 101
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(scripts[3].rfind("window.__mabrint__._reply(7,true", 0), 0u);
    auto got = events(*host, "main");
    ASSERT_EQ(got.size(), 102u);
    for (int i = 0; i <= 101; ++i) EXPECT_EQ(got[i].second, i);
}

// Long replies, as JSON the engine reads or as text for JSON.parse (one naming
// "__proto__"), each run in its place among the events.
TEST_F(AppFixture, LongRepliesGoInTheirPlaceAmongTheEvents) {
    nlohmann::json big = nlohmann::json::array();
    for (int i = 0; i < 12000; ++i) big.push_back({{"id", i}, {"name", "测试"}});
    // Guards the test itself: if the threshold grew past this size, the reply would go the short
    // way and prove nothing.
    ASSERT_GE(big.dump().size(), bridge::kReplyAsTextFrom);
    // The same data plus one object with a "__proto__" key. In a JavaScript object literal that
    // key sets the prototype, whereas JSON.parse makes it an ordinary property, so this reply has
    // to travel as text.
    nlohmann::json with_proto = big;
    with_proto.push_back(nlohmann::json::parse(R"({"__proto__":{"x":1}})"));
    // Captures the two arrays by reference, which is fine because all calls are handled before the
    // test returns.
    app->set_invoke_handler([&](Invoke& c) {
        c.responder.resolve(c.command == "read_big" ? big : with_proto);
        return true;
    });
    host->page_message("main", listen_text("ws_push"));
    app->emit("ws_push", 1);
    host->page_message("main", invoke_text(9, "read_big", nlohmann::json::object()));
    app->emit("ws_push", 2);
    host->page_message("main", invoke_text(10, "read_proto", nlohmann::json::object()));
    app->emit("ws_push", 3);
    host->drain();

    const auto& scripts = host->window("main")->scripts;
    // Event, reply, event, reply, event: the replies sit at 1 and 3, and neither may be merged
    // with the events around it.
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_EQ(scripts[1].rfind("window.__mabrint__._replyWhole([9,true,[", 0), 0u);
    EXPECT_EQ(scripts[3].rfind("(function (text) {window.__mabrint__._reply(10,true,text);})(\"", 0), 0u);
    // The unsigned char in the loop is needed: where char is signed, bytes from 0x80 up would be
    // negative and pass the comparison.
    for (int k : {1, 3})
        for (unsigned char byte : scripts[k]) ASSERT_LT(byte, 0x80);  // ASCII: Chinese goes as escapes
    auto got = replies(*host, "main");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 9u);
    EXPECT_TRUE(got[0].ok);
    EXPECT_EQ(got[0].value, big);
    EXPECT_EQ(got[1].id, 10u);
    EXPECT_EQ(got[1].value, with_proto);
    auto pushed = events(*host, "main");
    ASSERT_EQ(pushed.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(pushed[k].second, k + 1);
}

// Every payload reaches the windows that listen to its event, in order, as it
// was (bad UTF-8 replaced); an answer keeps its place between the runs of
// events.
TEST_F(AppFixture, EventPayloadsReachTheListeningPagesIntactAndInOrderAroundAnAnswer) {
    using nlohmann::json;
    struct Case {
        const char* target;  // "": every window
        const char* event;
        json payload;
        // An empty optional is different from JSON null here, so a case whose payload is null
        // still expects null.
        std::optional<json> expected;  // none: the payload itself
    } cases[] = {
        {"", "ws_push", json::parse(R"({"__proto__":{"x":1},"cmd":"order"})"), std::nullopt},
        {"", "db-changed", {{"key", "行情\xE2\x80\xA8" "a\xE2\x80\xA9"}}, std::nullopt},
        {"main", "ws_push", {{"name", "普通交易"}, {"emoji", "\xF0\x9F\x98\x80"}}, std::nullopt},
        {"login", "ws_push", 1, std::nullopt},  // login does not listen to it
        {"", "not-listened", 2, std::nullopt},
        {"", "ws_push", std::string("x\xFFy"), std::string("x\xEF\xBF\xBDy")},
        {"login", "db-changed", mabrint::raw_json("{\"k\": [1, \"\xE6\xB5\x8B\"]}"), json::parse(R"({"k":[1,"测"]})")},
        {"", "db-changed", nullptr, std::nullopt},
    };
    host->page_message("main", listen_text("ws_push"));
    host->page_message("main", listen_text("db-changed"));
    host->page_message("login", listen_text("db-changed"));
    app->set_invoke_handler([](Invoke& c) {
        c.responder.resolve("done");
        return true;
    });
    // The answer is requested just before case 3, so cases 0 to 2 are queued ahead of it. For main
    // that makes three events before the answer and two after it, from cases 5 and 7.
    const std::size_t answer_after = 3;
    std::map<std::string, std::vector<std::pair<std::string, json>>> expected;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        if (i == answer_after) host->page_message("main", invoke_text(5, "work", json::object()));
        if (*c.target)
            app->emit_to(c.target, c.event, c.payload);
        else
            app->emit(c.event, c.payload);
        // Builds the expectation with the app's own listens(), so a broken subscription would
        // shrink both sides alike; the fixed counts of 5 and 3 further down catch that.
        for (const char* label : {"main", "login", "login-setting"})
            if ((!*c.target || std::string(c.target) == label) && app->listens(label, c.event))
                expected[label].emplace_back(c.event, c.expected.value_or(c.payload));
    }
    host->drain();

    for (const char* label : {"main", "login", "login-setting"}) {
        // For login-setting, operator[] creates an empty list, so this also checks that a window
        // listening to nothing received nothing.
        EXPECT_EQ(events(*host, label), expected[label]) << label;
        for (const auto& script : host->window(label)->scripts)
            EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << label;  // a line separator ends script text
    }
    // Main gets cases 0, 1, 2, 5 and 7; login gets 1, 6 and 7.
    EXPECT_EQ(expected["main"].size(), 5u);
    EXPECT_EQ(expected["login"].size(), 3u);
    const auto& scripts = host->window("main")->scripts;
    ASSERT_EQ(scripts.size(), 3u);  // events, the answer, events
    EXPECT_EQ(scripts[1], bridge::reply_script(5, true, "done"));
    EXPECT_EQ(events(*host, "main").size(), 5u);
    // Cuts the record back to the first script and decodes it again, which shows where the events
    // were split and not just how many there were.
    host->window("main")->scripts.resize(1);
    EXPECT_EQ(events(*host, "main").size(), 3u);  // the three before the answer
}
