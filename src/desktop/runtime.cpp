/*
 * Starts the io_context's workers on construction and, on stop or destruction, ends them before
 * the two thread pools.
 */
#include "desktop/runtime.hpp"

#include <algorithm>

namespace mabrint::desktop {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads, unsigned store_threads)
    : io_(),
      guard_(boost::asio::make_work_guard(io_)),
      blocking_(std::max(1u, blocking_threads)),
      store_(std::max(1u, store_threads)) {
    // hardware_concurrency may return 0 when unknown; the clamp makes that 2.
    if (worker_threads == 0) worker_threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    if (stopped_) return;
    stopped_ = true;
    guard_.reset();
    // Makes run return without draining queued handlers, so the joins wait only for those already
    // running.
    io_.stop();
    for (auto& t : workers_)
        if (t.joinable()) t.join();
    blocking_.stop();
    blocking_.join();
    store_.stop();
    store_.join();
}

}  // namespace mabrint::desktop
