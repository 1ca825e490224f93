/*
 * Drives a Dispatcher from page message to reply, with a fake window host in place of real
 * windows. The fixture registers small commands of each kind (synchronous, asynchronous,
 * asynchronous with ordered start), and the tests post invoke texts to the "main" page and read
 * back what was answered. Synchronous bodies run on the test's own thread, asynchronous ones on
 * the runtime, and replies show up once the host is drained. The tests therefore pump the host
 * until enough replies are there, then check order, threads, refusals, states and events.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../desktop/fake_page.hpp"
#include "commands/process_commands.hpp"
#include "commands/readiness.hpp"

using namespace mabrint;
using namespace mabrint::commands;
using mabrint::testing::events;
using mabrint::testing::invoke_text;
using mabrint::testing::listen_text;
using mabrint::testing::replies;

namespace {

// Empty on purpose: needs_db asks only whether a state of this type is managed, and the type is
// what identifies it.
struct Db {};

// App owns the host, and the bare host pointer is valid only as long as app lives. The command
// lambdas capture the fixture itself, so its fields must outlast the calls a test starts.
struct DispatchFixture : ::testing::Test {
    desktop::FakeWindowHost* host = nullptr;
    std::unique_ptr<desktop::App> app;
    std::unique_ptr<Dispatcher> dispatcher;
    std::thread::id main_thread = std::this_thread::get_id();
    // A default-constructed id means that the body has not run, which is how a test proves that
    // refused arguments stopped it.
    std::thread::id sync_thread, async_thread;
    // Guards started, which is written by bodies on runtime threads and read by the test thread.
    std::mutex started_mutex;
    std::vector<std::int64_t> started;

    void SetUp() override {
        auto h = std::make_unique<desktop::FakeWindowHost>();
        // Taken before the move below, after which h is null.
        host = h.get();
        auto caps = desktop::Capabilities::from_json(nlohmann::json::parse(R"({"grants": []})"));
        app = std::make_unique<desktop::App>(std::move(h), std::make_shared<desktop::Runtime>(2, 1),
                                             std::move(caps).value());
        auto table = std::make_shared<CommandTable>();
        register_process_commands(*table);
        // Reads a before b, so when both are bad the refusal names a. The thread is noted only
        // after both reads succeed and stays unset on a refusal.
        table->add_sync("sync_sum", [this](CallContext& c) -> Result<nlohmann::json> {
            auto a = c.args().integer("a");
            auto b = c.args().integer("b");
            sync_thread = std::this_thread::get_id();
            return a + b;
        });
        table->add_async("async_wait", [this](CallContext& c) -> boost::asio::awaitable<Result<nlohmann::json>> {
            auto ms = c.args().integer("ms");
            async_thread = std::this_thread::get_id();
            // Waiting on a timer suspends the coroutine instead of blocking a runtime thread, so
            // several waits can overlap.
            boost::asio::steady_timer timer(c.executor(), std::chrono::milliseconds(ms));
            co_await timer.async_wait(boost::asio::use_awaitable);
            co_return ms;
        });
        table->add_async("needs_db", [](CallContext& c) -> boost::asio::awaitable<Result<nlohmann::json>> {
            // The argument is read before the state is looked up, so a bad key would be reported
            // ahead of a missing database.
            auto key = c.args().text("key");
            c.state<Db>("db");
            co_return key;
        });
        table->add_async_in_order("in_order", [this](CallContext& c) -> boost::asio::awaitable<Result<nlohmann::json>> {
            auto n = c.args().integer("n");
            {
                // The inner block releases the lock before the co_await; a mutex held across a
                // suspension could be unlocked on another thread and would hold up the other
                // bodies.
                std::lock_guard lock(started_mutex);
                started.push_back(n);
            }
            // Later calls start while this one waits.
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(n % 3));
            co_await timer.async_wait(boost::asio::use_awaitable);
            co_return n;
        });
        table->add_sync("fails", [](CallContext&) -> Result<nlohmann::json> { return make_error("window not found"); });
        dispatcher = std::make_unique<Dispatcher>(*app, table);
        // The returned bool tells the app whether the name was known; an unknown one becomes a
        // "not found" reply.
        app->set_invoke_handler([this](desktop::Invoke& call) { return dispatcher->handle(call); });
        desktop::WindowSpec spec;
        spec.label = "main";
        ASSERT_TRUE(host->create_window(spec));
        // Db is left unmanaged, so needs_db is refused until a test registers it.
        app->states().manage(std::make_shared<DbReady>());
        app->states().manage(std::make_shared<LoginReady>());
    }

    // Pumps posted work until `count` replies have arrived (bounded wait).
    std::vector<mabrint::testing::Reply> wait_replies(std::size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            // Posted replies run here, on the test thread. The list read next holds all replies to
            // "main" since the start of the test, so count is a running total and not the number
            // of new ones.
            host->drain();
            auto r = replies(*host, "main");
            // On a timeout the list is shorter than asked for, so callers must assert its size
            // before indexing.
            if (r.size() >= count || std::chrono::steady_clock::now() > deadline) return r;
            std::this_thread::yield();
        }
    }
};

}  // namespace

TEST_F(DispatchFixture, SyncRunsOnMainAsyncOnRuntimeRepliesInFinishOrder) {
    // The short wait still leaves the synchronous call, made next, time to
    // answer first on a loaded machine; a 1 ms wait sometimes ended before it.
    host->page_message("main", invoke_text(1, "async_wait", {{"ms", 600}}));
    host->page_message("main", invoke_text(2, "async_wait", {{"ms", 150}}));
    host->page_message("main", invoke_text(3, "sync_sum", {{"a", 2}, {"b", 3}}));
    // Posted as 1, 2, 3 and answered as 3, 2, 1: the sum needs no wait, then 150 ms runs out
    // before 600 ms.
    auto r = wait_replies(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].id, 3u);  // the synchronous one answers at once
    EXPECT_EQ(r[0].value, 5);
    EXPECT_EQ(r[1].id, 2u);
    EXPECT_EQ(r[2].id, 1u);
    EXPECT_EQ(sync_thread, main_thread);
    EXPECT_NE(async_thread, main_thread);
}

TEST_F(DispatchFixture, InOrderCallsStartInTheOrderTheyArrived) {
    constexpr int kCalls = 300;
    // Reply ids start at 1 while n starts at 0; started records n.
    for (int n = 0; n < kCalls; ++n) host->page_message("main", invoke_text(n + 1, "in_order", {{"n", n}}));
    auto r = wait_replies(kCalls);
    ASSERT_EQ(r.size(), static_cast<std::size_t>(kCalls));
    std::vector<std::int64_t> expected(kCalls);
    for (int n = 0; n < kCalls; ++n) expected[n] = n;
    std::lock_guard lock(started_mutex);
    EXPECT_EQ(started, expected);
}

// The two synchronous calls are refused as they are posted, so they take places 0 and 1 and the
// asynchronous refusal comes last.
TEST_F(DispatchFixture, RefusedArgumentsStopTheBody) {
    host->page_message("main", invoke_text(1, "sync_sum", {{"a", 2.0}, {"b", "x"}}));  // first bad one decides
    host->page_message("main", invoke_text(2, "sync_sum", {{"a", 1}}));
    host->page_message("main", invoke_text(3, "async_wait", nlohmann::json::object()));
    auto r = wait_replies(3);
    ASSERT_EQ(r.size(), 3u);
    for (const auto& reply : r) EXPECT_FALSE(reply.ok);
    std::string first = r[0].value;
    EXPECT_NE(first.find("`a`"), std::string::npos);
    EXPECT_NE(first.find("sync_sum"), std::string::npos);
    EXPECT_NE(r[1].value.get<std::string>().find("`b`"), std::string::npos);
    EXPECT_EQ(sync_thread, std::thread::id());  // the body never ran
    EXPECT_NE(r[2].value.get<std::string>().find("`ms`"), std::string::npos);
}

TEST_F(DispatchFixture, StateNotManagedUntilRegistered) {
    host->page_message("main", invoke_text(1, "needs_db", {{"key", "k"}}));
    auto r = wait_replies(1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].ok);
    EXPECT_NE(r[0].value.get<std::string>().find("`db`"), std::string::npos);
    // Registering the state after the first refusal is enough: it is looked up on each call and
    // not when the command is added. The wait for 2 below counts the earlier refusal as well.
    app->states().manage(std::make_shared<Db>());
    host->page_message("main", invoke_text(2, "needs_db", {{"key", "k"}}));
    r = wait_replies(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[1].ok);
    EXPECT_EQ(r[1].value, "k");
}

TEST_F(DispatchFixture, UnknownNamesAndBodyErrors) {
    // Names match exactly: a trailing space or different case makes another name. The expected
    // text keeps that space, hence the two blanks before "not found".
    host->page_message("main", invoke_text(1, "check_db_ready ", {}));
    host->page_message("main", invoke_text(2, "CHECK_DB_READY", {}));
    host->page_message("main", invoke_text(3, "fails", {}));
    auto r = wait_replies(3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].value, "command check_db_ready  not found");
    EXPECT_FALSE(r[1].ok);
    EXPECT_EQ(r[2].value, "window not found");
}

TEST_F(DispatchFixture, ReadinessFlags) {
    // Listening comes first, because events go only to windows already listening when they are
    // emitted.
    host->page_message("main", listen_text("login-ready"));
    host->page_message("main", invoke_text(1, "check_login_ready", {}));
    host->page_message("main", invoke_text(2, "set_login_ready", {}));
    host->page_message("main", invoke_text(3, "set_login_ready", {}));
    host->page_message("main", invoke_text(4, "check_login_ready", {}));
    host->page_message("main", invoke_text(5, "check_db_ready", {}));
    auto r = wait_replies(5);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].value, false);
    // Setting the flag answers null, and the same flag reads false before and true after. The
    // database flag stays false, so the two are independent.
    EXPECT_TRUE(r[1].value.is_null());
    EXPECT_EQ(r[3].value, true);
    EXPECT_EQ(r[4].value, false);
    auto ev = events(*host, "main");
    ASSERT_EQ(ev.size(), 2u);  // each call emits again
    EXPECT_EQ(ev[0].first, "login-ready");
    EXPECT_TRUE(ev[0].second.is_null());
}

TEST_F(DispatchFixture, CloseAppEndsTheLoopWithZero) {
    host->page_message("main", invoke_text(1, "close_app", {}));
    // One drain is enough, as closing needs no runtime work; the exit code is read from the host
    // and not from a reply.
    host->drain();
    EXPECT_EQ(host->exit_code(), 0);
}
