#pragma once
// Hands blocking work to a thread pool and resumes the awaiting coroutine on
// its own executor with the work's result. Work that throws or never runs
// (the pool stopped first) still completes the caller, with the texts
// "task {} panicked with message \"{}\"", "task {} panicked" or
// "task {} was cancelled".
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/result.hpp"

namespace mabrint::host {

inline std::uint64_t next_blocking_task_id() {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

namespace detail {

template <class T, class Handler>
class BlockingCompletion {
public:
    BlockingCompletion(Handler handler, std::uint64_t id)
        : work_(boost::asio::make_work_guard(boost::asio::get_associated_executor(handler))),
          handler_(std::move(handler)),
          id_(id) {}
    BlockingCompletion(const BlockingCompletion&) = delete;
    BlockingCompletion& operator=(const BlockingCompletion&) = delete;

    // Dropped without a result: the pool let go of the work unrun.
    ~BlockingCompletion() {
        if (handler_) complete(make_error("task " + std::to_string(id_) + " was cancelled"));
    }

    std::uint64_t id() const { return id_; }

    void complete(Result<T> result) {
        Handler handler = std::move(*handler_);
        handler_.reset();
        auto executor = work_.get_executor();
        boost::asio::post(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
        });
        work_.reset();
    }

private:
    boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work_;
    std::optional<Handler> handler_;
    std::uint64_t id_;
};

}  // namespace detail

// `work` is a callable returning Result<T>; it runs on the executor (a pool
// or a strand of one), handed over before the caller first suspends.
template <class T, class Executor, class Work>
boost::asio::awaitable<Result<T>> run_blocking_on(Executor executor, Work work) {
    auto initiation = [executor](auto handler, Work work) {
        using Completion = detail::BlockingCompletion<T, decltype(handler)>;
        auto completion = std::make_shared<Completion>(std::move(handler), next_blocking_task_id());
        boost::asio::post(executor, [completion, work = std::move(work)]() mutable {
            const std::string task = "task " + std::to_string(completion->id());
            std::optional<Result<T>> result;
            try {
                result.emplace(work());
            } catch (const std::exception& e) {
                result.emplace(make_error(task + " panicked with message \"" + e.what() + "\""));
            } catch (...) {
                result.emplace(make_error(task + " panicked"));
            }
            completion->complete(std::move(*result));
        });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result<T>)>(
        std::move(initiation), boost::asio::use_awaitable, std::move(work));
}

template <class T, class Work>
boost::asio::awaitable<Result<T>> run_blocking(boost::asio::thread_pool& pool, Work work) {
    return run_blocking_on<T>(pool.get_executor(), std::move(work));
}

}  // namespace mabrint::host
