/*
 * Checks a feed that queues chosen events for one window until its page pulls them by path,
 * "/feed/" plus a token and a number. Events are numbered from 0 as they enter, and the number in
 * a pull tells the feed that everything below it has arrived and may be dropped. The fixture tests
 * drive the feed directly and replace the main thread with a queue they empty by hand, so they can
 * look at the state between an offer and the wake it posts. What is left at closing or reopening
 * goes to a hand-back callback. The last test follows the same path through the application, where
 * events outside the feed reach the page as scripts.
 */
#include "desktop/event_feed.hpp"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/app.hpp"
#include "fake_page.hpp"

using namespace mabrint;
using namespace mabrint::desktop;
using mabrint::testing::events;
using mabrint::testing::listen_text;

namespace {

// The feed with its main-thread work held until run() and its answers kept.
struct FeedFixture : ::testing::Test {
    // Stands before `feed`, whose callback pushes into it: members are destroyed in reverse order,
    // so the queue outlives the feed.
    std::deque<std::function<void()>> main;
    // Makes tokens predictable: the first open gives "t1", the next "t2".
    int tokens = 0;
    EventFeed feed{[this](std::function<void()> work) { main.push_back(std::move(work)); },
                   [this] { return "t" + std::to_string(++tokens); }};
    // One entry per hand-back call, so its size counts calls, not events.
    std::vector<std::pair<std::string, std::vector<EventFeed::Event>>> handed_back;
    // The deque is only lent for the call, so its events are copied for checks made afterwards.
    EventFeed::HandBack hand_back = [this](const std::string& label, std::deque<EventFeed::Event>& events) {
        handed_back.emplace_back(label, std::vector<EventFeed::Event>(events.begin(), events.end()));
    };

    void run() {
        // Each item leaves the queue before it runs, so work may post more work; the loop then
        // runs that too.
        while (!main.empty()) {
            auto work = std::move(main.front());
            main.pop_front();
            work();
        }
    }

    // Pulls `path`; the answer once it came.
    std::shared_ptr<std::optional<SchemeResponse>> pull(const std::string& path) {
        // The answer may come long after this returns, so the callback shares ownership of the
        // slot. An empty slot means the pull is still waiting.
        auto got = std::make_shared<std::optional<SchemeResponse>>();
        feed.pull(path, [got](SchemeResponse res) {
            ASSERT_FALSE(got->has_value()) << "answered twice";
            *got = std::move(res);
        });
        return got;
    }

    // Turns a body's [event, payload] pairs into strings such as "ws_push:1". `first`, if given,
    // receives the number the feed reports for the first event in the answer.
    static std::vector<std::string> payloads(const SchemeResponse& res, std::uint64_t* first = nullptr) {
        auto doc = nlohmann::json::parse(res.body);
        if (first) *first = doc["first"].get<std::uint64_t>();
        std::vector<std::string> out;
        for (auto& e : doc["events"]) out.push_back(e[0].get<std::string>() + ":" + e[1].dump());
        return out;
    }
};

}  // namespace

TEST_F(FeedFixture, TakesOnlyItsWindowsChosenEventsWhileOpen) {
    EXPECT_FALSE(feed.offer("", "ws_push", "1"));
    const auto token = feed.open("main", {"ws_push", "ws_heartbeat"}, hand_back);
    EXPECT_TRUE(feed.offer("", "ws_push", "1"));
    EXPECT_TRUE(feed.offer("main", "ws_heartbeat", "2"));
    // Here the event name is a chosen one but the window is not; on the next line the empty label
    // passes and the name is refused.
    EXPECT_FALSE(feed.offer("login", "ws_push", "3"));
    EXPECT_FALSE(feed.offer("", "db-changed", "4"));
    auto got = pull("/feed/" + token + "/0");
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->status, 200);
    EXPECT_EQ((*got)->mime, "application/json");
    EXPECT_EQ(payloads(**got), (std::vector<std::string>{"ws_push:1", "ws_heartbeat:2"}));
}

TEST_F(FeedFixture, RefusesPullsItCannotAnswer) {
    const auto token = feed.open("main", {"ws_push"}, hand_back);
    feed.offer("", "ws_push", "1");
    struct Case {
        std::string path;
        int status;
    };
    // An unknown token gives 404, a malformed path or number 400. With one event offered, the
    // highest number a page can ask for is 1, so 2 would confirm an event that never existed.
    for (const auto& c : std::vector<Case>{{"/feed/other/0", 404},
                                           {"/feed/" + token, 400},
                                           {"/feed/" + token + "/", 400},
                                           {"/feed/" + token + "/x1", 400},
                                           {"/feed/" + token + "/1/later", 400},
                                           {"/feed/" + token + "/-1", 400},
                                           {"/feed/" + token + "/2", 400},
                                           {"/feed//0", 400}}) {
        auto got = pull(c.path);
        ASSERT_TRUE(got->has_value()) << c.path;
        EXPECT_EQ((*got)->status, c.status) << c.path;
    }
    // none of them took the event
    auto got = pull("/feed/" + token + "/0");
    EXPECT_EQ(payloads(**got), std::vector<std::string>{"ws_push:1"});
}

TEST_F(FeedFixture, APullDropsWhatWasTakenAndAnOvertakenOneIsAnsweredFromWhatIsLeft) {
    const auto token = feed.open("main", {"ws_push"}, hand_back);
    // Each payload equals its event's number, so the two can be compared below.
    for (int i = 0; i < 4; ++i) feed.offer("", "ws_push", std::to_string(i));
    std::uint64_t first = 99;
    auto a = pull("/feed/" + token + "/0");
    EXPECT_EQ(payloads(**a, &first).size(), 4u);
    EXPECT_EQ(first, 0u);
    // a failed answer is asked for again: nothing below the pull's number is gone
    a = pull("/feed/" + token + "/0");
    EXPECT_EQ(payloads(**a).size(), 4u);
    // Asking for 3 confirms events 0 to 2, which leaves only event 3.
    auto b = pull("/feed/" + token + "/3/now");
    EXPECT_EQ(payloads(**b, &first), std::vector<std::string>{"ws_push:3"});
    EXPECT_EQ(first, 3u);
    // This pull asks for 1 after 3 was confirmed. Events 1 and 2 are gone, so `first` has to say 3
    // for the page to see where the answer really starts.
    auto late = pull("/feed/" + token + "/1");
    EXPECT_EQ(payloads(**late, &first), std::vector<std::string>{"ws_push:3"});
    EXPECT_EQ(first, 3u);
}

TEST_F(FeedFixture, AWaitingPullIsAnsweredOnTheMainThreadWhenEventsCome) {
    const auto token = feed.open("main", {"ws_push"}, hand_back);
    // With "/now" an empty feed answers at once; without it the pull waits.
    auto now = pull("/feed/" + token + "/0/now");
    EXPECT_TRUE(payloads(**now).empty());
    auto waiting = pull("/feed/" + token + "/0");
    EXPECT_FALSE(waiting->has_value());
    // a second pull answers the first, empty, and waits in its place
    auto second = pull("/feed/" + token + "/0");
    ASSERT_TRUE(waiting->has_value());
    EXPECT_TRUE(payloads(**waiting).empty());
    feed.offer("", "ws_push", "1");
    feed.offer("", "ws_push", "2");
    // Offering only posts the wake; the answer itself is given when the main thread runs it.
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(main.size(), 1u);  // one wake for the run of events
    run();
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ(payloads(**second), (std::vector<std::string>{"ws_push:1", "ws_push:2"}));
}

TEST_F(FeedFixture, ClosingHandsBackWhatWasNotTakenAndEndsTheWaitingPull) {
    const auto token = feed.open("main", {"ws_push"}, hand_back);
    for (int i = 0; i < 3; ++i) feed.offer("", "ws_push", std::to_string(i));
    auto taken = pull("/feed/" + token + "/0");
    // Confirms events 0 to 2 and waits, since nothing is left to send.
    auto waiting = pull("/feed/" + token + "/3");
    EXPECT_FALSE(waiting->has_value());
    feed.offer("", "ws_push", "3");
    feed.offer("", "ws_push", "4");
    // A wrong token must leave the feed open and hand nothing back; the single entry checked below
    // shows that.
    EXPECT_FALSE(feed.close("other", hand_back));
    EXPECT_TRUE(feed.close(token, hand_back));
    ASSERT_EQ(handed_back.size(), 1u);
    EXPECT_EQ(handed_back[0].first, "main");
    ASSERT_EQ(handed_back[0].second.size(), 2u);
    EXPECT_EQ(handed_back[0].second[0].payload, "3");
    EXPECT_EQ(handed_back[0].second[1].payload, "4");
    // The wake posted by the offers is still queued and now runs after the feed has closed.
    run();
    ASSERT_TRUE(waiting->has_value());
    EXPECT_EQ((*waiting)->status, 404);
    EXPECT_FALSE(feed.offer("", "ws_push", "5"));
    EXPECT_EQ((*pull("/feed/" + token + "/5"))->status, 404);
    EXPECT_FALSE(feed.close(token, hand_back));
}

TEST_F(FeedFixture, ClosingAfterAFailedPullHandsBackOnlyWhatThePageDidNotHave) {
    const auto token = feed.open("main", {"ws_push"}, hand_back);
    for (int i = 0; i < 4; ++i) feed.offer("", "ws_push", std::to_string(i));
    (void)pull("/feed/" + token + "/1");  // the page had event 0 ...
    // ... and events 1 and 2 from an answer whose next pull never came
    EXPECT_TRUE(feed.close(token, hand_back, 3));
    // The 3 given to close counts like a pull's number: events 1 and 2 are dropped as received,
    // and handing them back would deliver them twice.
    ASSERT_EQ(handed_back.size(), 1u);
    ASSERT_EQ(handed_back[0].second.size(), 1u);
    EXPECT_EQ(handed_back[0].second[0].payload, "3");
}

TEST_F(FeedFixture, AFeedOpenedAgainHandsBackTheOldOnesEventsAndAGoneWindowDropsIt) {
    const auto first = feed.open("main", {"ws_push"}, hand_back);
    feed.offer("", "ws_push", "1");
    const auto second = feed.open("main", {"ws_push"}, hand_back);
    EXPECT_NE(first, second);
    ASSERT_EQ(handed_back.size(), 1u);
    EXPECT_EQ(handed_back[0].second.at(0).payload, "1");
    EXPECT_EQ((*pull("/feed/" + first + "/0"))->status, 404);
    feed.offer("", "ws_push", "2");
    // Forgetting another window leaves this feed and its event alone.
    feed.forget("login");
    EXPECT_EQ(payloads(**pull("/feed/" + second + "/0")), std::vector<std::string>{"ws_push:2"});
    feed.forget("main");
    EXPECT_FALSE(feed.offer("", "ws_push", "3"));
    // Event 2 was pulled but never confirmed, yet it is not handed back, as its window is gone.
    EXPECT_EQ(handed_back.size(), 1u);
}

TEST(FeedTokens, AreLongAndDiffer) {
    const auto a = random_feed_token();
    const auto b = random_feed_token();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

// Through the application: while the feed is open the link's events for the
// page wait in it; closed, what it held goes out as events, ahead of the next.
TEST(AppFeed, EventsGoToTheOpenFeedAndComeBackInOrderWhenItCloses) {
    auto h = std::make_unique<FakeWindowHost>();
    // The application takes ownership of the host, so this pointer is good only while `app` lives.
    auto* host = h.get();
    App app(std::move(h), std::make_shared<Runtime>(1, 1),
            Capabilities::from_json(nlohmann::json::parse(R"({"grants": []})")).value());
    for (const char* label : {"main", "login"}) {
        WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(host->create_window(spec));
    }
    host->page_message("main", listen_text("ws_push"));
    host->page_message("main", listen_text("db-changed"));
    // Emitted before the feed opens, so it goes out as an ordinary event.
    app.emit("ws_push", {{"n", 0}});
    const auto token = app.open_feed("main", {"ws_push"});
    app.emit("ws_push", {{"n", 1}});
    app.emit("db-changed", {{"key", "k"}});
    app.emit("ws_push", {{"n", 2}});
    host->drain();
    auto got = events(*host, "main");
    // These are n 0 and db-changed, which the feed was not opened for; n 1 and n 2 stay in the
    // feed.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second["n"], 0);
    EXPECT_EQ(got[1].first, "db-changed");

    std::optional<SchemeResponse> answer;
    app.pull_feed("/feed/" + token + "/0/now", [&](SchemeResponse res) { answer = std::move(res); });
    ASSERT_TRUE(answer);
    auto doc = nlohmann::json::parse(answer->body);
    ASSERT_EQ(doc["events"].size(), 2u);
    EXPECT_EQ(doc["events"][1], nlohmann::json::parse(R"(["ws_push",{"n":2}])"));

    app.pull_feed("/feed/" + token + "/1/now", [](SchemeResponse) {});  // the first one taken
    EXPECT_FALSE(app.close_feed("not-the-token"));
    EXPECT_TRUE(app.close_feed(token));
    app.emit("ws_push", {{"n", 3}});
    host->drain();
    got = events(*host, "main");
    // n 1 is absent because the pull for number 1 confirmed it. n 2 was still unconfirmed at
    // closing, so it goes out ahead of n 3.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].second["n"], 2);
    EXPECT_EQ(got[3].second["n"], 3);
}
