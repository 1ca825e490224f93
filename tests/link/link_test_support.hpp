/*
 * Lets a plain, blocking test body drive coroutine code. start() spawns an awaitable on the
 * io_context and returns a future, run() waits for that future, and connect() and request() wrap
 * these two for the fixture's client. Events are emitted into EventLog, whose mutex and condition
 * variable let the test thread sleep until its predicate holds, while wait_until() polls for state
 * that sends no signal. Teardown must release the client before the threads are stopped and
 * joined.
 */
#pragma once
// Client side of the link's tests: a runtime with worker threads, a client on
// it, and an event log the tests wait on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "link/websocket_client.hpp"

namespace mabrint::link::testing {

struct Event {
    std::string name;
    nlohmann::json payload;
};

class EventLog {
public:
    // The returned function captures this, so the log must outlive everything that may still emit.
    EventEmitter emitter() {
        return [this](const std::string& name, const nlohmann::json& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back({name, parsed_json(payload)});
            cv_.notify_all();
        };
    }
    // The predicate runs with mutex_ held, so it must not call events() or lines(), which would
    // lock it again. It sees the whole log from the beginning, so an event that came before the
    // call counts too. Returns false if the limit passes first.
    bool wait_for(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return done(events_); });
    }
    bool wait_count(std::size_t n) {
        return wait_for([n](const std::vector<Event>& e) { return e.size() >= n; });
    }
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Each event as "name payload" for whole-list comparisons.
    std::vector<std::string> lines() {
        // events() returns a copy, so the dumping below runs without the lock.
        std::vector<std::string> out;
        for (const auto& e : events()) out.push_back(e.name + " " + e.payload.dump());
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

// Results have no empty state, which futures need.
template <class T>
boost::asio::awaitable<std::optional<T>> boxed(boost::asio::awaitable<T> work) {
    co_return co_await std::move(work);
}

class LinkTest : public ::testing::Test {
protected:
    // The work guard exists before the threads start; without it run() would return at once on an
    // empty io_context and later coroutines would never execute.
    explicit LinkTest(LinkTimings timings = {}) : work_(io_.get_executor()) {
        for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
        client_ = std::make_unique<WebSocketClient>(io_.get_executor(), timings);
    }
    ~LinkTest() override {
        client_.reset();  // aborts every connection's tasks
        work_.reset();
        io_.stop();
        // Joined before any member is destroyed, so no worker can touch events_ or io_ during
        // their destruction. Destroying a std::thread that is still joinable would terminate the
        // process.
        for (auto& t : threads_) t.join();
    }

    template <class T>
    std::future<std::optional<T>> start(boost::asio::awaitable<T> work) {
        return boost::asio::co_spawn(io_, boxed(std::move(work)), boost::asio::use_future);
    }
    template <class T>
    T run(boost::asio::awaitable<T> work) {
        auto f = start(std::move(work));
        if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the operation did not finish";
            // There is no T to return, so a hang ends the whole test program, not just this test.
            std::abort();
        }
        // get() rethrows an exception that escaped the coroutine; otherwise the optional holds a
        // value.
        return std::move(*f.get());
    }

    Result<std::uint64_t> connect(const std::string& url, std::int64_t cluster = 1) {
        return run(ws_connect(*client_, events_.emitter(), url, cluster));
    }
    // Returns without waiting, so several requests can be in flight; with three workers they may
    // start in a different order from the calls.
    std::future<std::optional<Result<nlohmann::json>>> request(const std::string& cmd, nlohmann::json data,
                                                std::int64_t cluster = 1) {
        return start(ws_request(*client_, cmd, std::move(data), cluster));
    }
    static Result<nlohmann::json> finish(std::future<std::optional<Result<nlohmann::json>>>& f,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        // A timeout becomes an ordinary error result and leaves the future valid for another call.
        // After a real answer get() has consumed it, so it must not be passed in again.
        if (f.wait_for(limit) != std::future_status::ready) return make_error("<still waiting>");
        return std::move(*f.get());
    }
    std::uint64_t pending(std::int64_t cluster = 1) { return ws_get_pending_requests_count(*client_, cluster).value(); }
    // Defined below the class because it needs wait_until().
    bool wait_pending(std::uint64_t n, std::int64_t cluster = 1);

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::unique_ptr<WebSocketClient> client_;
    EventLog events_;
};

// Polls a condition until it holds or a generous deadline passes.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tested before the deadline, so one that already holds succeeds even
        // with a limit of zero.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::string outcome_text(const Result<nlohmann::json>& r) { return r.ok() ? r.value().dump() : "error: " + r.error(); }

inline bool LinkTest::wait_pending(std::uint64_t n, std::int64_t cluster) {
    // Waits for exactly n, so a count that only passes through n between two polls can be missed.
    return wait_until([&] { return pending(cluster) == n; });
}

}  // namespace mabrint::link::testing
