#pragma once
// The asynchronous runtime: worker threads running one io_context for
// asynchronous commands and connection tasks, a separate pool for work that
// blocks (file digests, process lists, HTTP downloads), and one for the local
// store's commands, which queue for one database lock and must not take the
// workers that connection tasks need.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace mabrint::desktop {

class Runtime {
public:
    explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 4, unsigned store_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor executor() { return io_.get_executor(); }
    boost::asio::io_context& io_context() { return io_; }
    boost::asio::thread_pool& blocking_pool() { return blocking_; }
    boost::asio::thread_pool& store_pool() { return store_; }
    // The store's writes run here one after another, in the order they were
    // handed over, so the last save of a key is the one that stays.
    using StoreWrites = boost::asio::strand<boost::asio::thread_pool::executor_type>;
    StoreWrites& store_writes() { return store_writes_; }

    // Stops the workers and waits for them; idempotent.
    void stop();

private:
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
    std::vector<std::thread> workers_;
    boost::asio::thread_pool blocking_;
    boost::asio::thread_pool store_;
    StoreWrites store_writes_{store_.get_executor()};
    bool stopped_ = false;
};

}  // namespace mabrint::desktop
