/*
 * Checks run_blocking, which runs work on a thread pool and hands the outcome back to the
 * coroutine that awaits it. A Runtime drives an io_context on one thread of its own, while the
 * test thread starts coroutines there and waits for their results through futures. The cases cover
 * a returned value or error, a thrown exception, and work that is dropped before it ran. Waits for
 * a result end after 30 seconds, so a lost completion fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "host/blocking_task.hpp"

using namespace mabrint;
using namespace mabrint::host;

namespace {

// An io_context on its own thread standing in for the async runtime.
class Runtime {
public:
    // Members are initialised in the order of their declaration, so the guard already counts as
    // work when the thread calls run(). Without it run() would return at once, and coroutines
    // spawned later would not start.
    Runtime() : guard_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~Runtime() {
        guard_.reset();
        // Makes run() return even if handlers are still queued; the join then ensures that the
        // thread has left io_ before it is destroyed.
        io_.stop();
        thread_.join();
    }
    boost::asio::io_context& io() { return io_; }
    std::thread::id thread_id() const { return thread_.get_id(); }

    // Runs `work` on `pool` from a coroutine of this runtime; the result and
    // the thread the coroutine resumed on.
    template <class Work>
    std::pair<Result<int>, std::thread::id> await(boost::asio::thread_pool& pool, Work work) {
        std::promise<std::pair<Result<int>, std::thread::id>> done;
        auto future = done.get_future();
        boost::asio::co_spawn(
            io_,
            [&pool, work, &done]() -> boost::asio::awaitable<void> {
                auto result = co_await run_blocking<int>(pool, work);
                done.set_value({std::move(result), std::this_thread::get_id()});
            },
            boost::asio::detached);
        // On a timeout the thread id is a default one, which equals that of no running thread, so
        // a comparison with the runtime's thread fails too.
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return {make_error("no completion"), {}};
        return future.get();
    }

private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::thread thread_;
};

TEST(HostBlockingTask, ValueComesBackOnTheRuntimeThread) {
    Runtime runtime;
    boost::asio::thread_pool pool(2);
    std::thread::id worker;
    // worker is written on a pool thread and read only after await has returned; passing the
    // result through the future orders the two.
    auto [result, resumed_on] = runtime.await(pool, [&worker]() -> Result<int> {
        worker = std::this_thread::get_id();
        return 42;
    });
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, 42);
    EXPECT_EQ(resumed_on, runtime.thread_id());
    EXPECT_NE(worker, runtime.thread_id());

    // An error returned by the work arrives unchanged, without the "task N" wording used for
    // exceptions.
    auto [failed, _] = runtime.await(pool, []() -> Result<int> { return make_error("process list is empty"); });
    EXPECT_EQ(failed.error(), "process list is empty");
    pool.join();
}

TEST(HostBlockingTask, ThrowingWorkReportsAPanic) {
    Runtime runtime;
    boost::asio::thread_pool pool(1);
    auto [with_message, a] = runtime.await(pool, []() -> Result<int> { throw std::runtime_error("boom"); });
    // The text of a std::exception is quoted in the message, while a thrown int has none, so that
    // message ends after "panicked". The task number is not fixed, hence the digit pattern.
    EXPECT_TRUE(std::regex_match(with_message.error(), std::regex("task [0-9]+ panicked with message \"boom\"")))
        << with_message.error();
    auto [without, b] = runtime.await(pool, []() -> Result<int> { throw 7; });
    EXPECT_TRUE(std::regex_match(without.error(), std::regex("task [0-9]+ panicked"))) << without.error();
    pool.join();
}

TEST(HostBlockingTask, WorkDroppedByAStoppedPoolIsCancelled) {
    Runtime runtime;
    // Held in an optional so that the pool can be destroyed in the middle of the test.
    std::optional<boost::asio::thread_pool> pool(std::in_place, 1);
    // Stopped before the work is posted, so the pool can take the work in but has no thread left
    // to run it.
    pool->stop();
    pool->join();
    bool ran = false;
    std::promise<Result<int>> done;
    auto future = done.get_future();
    boost::asio::co_spawn(
        runtime.io(),
        [&]() -> boost::asio::awaitable<void> {
            done.set_value(co_await run_blocking<int>(*pool, [&ran]() -> Result<int> {
                ran = true;
                return 1;
            }));
        },
        boost::asio::detached);
    // Wait until the work sits in the stopped pool, then drop the pool.
    std::promise<void> posted;
    // The runtime has a single thread and this handler is queued behind the start of the
    // coroutine, so it reports once the coroutine has had its turn.
    boost::asio::post(runtime.io(), [&posted] { posted.set_value(); });
    posted.get_future().wait();
    // Destroying the pool destroys the queued work without running it. That is what completes the
    // waiting coroutine, with the "cancelled" error.
    pool.reset();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = future.get();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(std::regex_match(result.error(), std::regex("task [0-9]+ was cancelled"))) << result.error();
}

}  // namespace
