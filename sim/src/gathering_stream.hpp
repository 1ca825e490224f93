#pragma once
// The layer under each WebSocket connection: reads pass straight through,
// writes are gathered into one buffer that a flush task sends with as few
// system calls as the socket allows. A burst of pushes then costs one send,
// not one per frame, which is what keeps the simulator off the critical path
// of the link benchmark. Every byte the connection writes (frames, control
// frames, the handshake answer) goes through here, so order is kept.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace mabrint::sim {

class GatheringStream {
public:
    using executor_type = boost::beast::tcp_stream::executor_type;

    explicit GatheringStream(boost::asio::ip::tcp::socket socket)
        : next_(std::move(socket)), wake_(next_.get_executor()) {
        wake_.expires_at(boost::asio::steady_timer::time_point::max());
    }

    executor_type get_executor() { return next_.get_executor(); }
    boost::beast::tcp_stream& next_layer() { return next_; }

    // Each read waits until the socket has bytes and reads are not paused,
    // so a pause takes effect at once, even for a read already under way:
    // nothing more leaves the socket's buffer until the reads resume.
    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto h, const MutableBuffers& b) {
                auto executor = boost::asio::get_associated_executor(h, get_executor());
                boost::asio::co_spawn(
                    get_executor(), gated_read(b),
                    [h = std::move(h), executor](std::exception_ptr, std::pair<boost::beast::error_code, std::size_t> r) mutable {
                        boost::asio::dispatch(executor, [h = std::move(h), r]() mutable { std::move(h)(r.first, r.second); });
                    });
            },
            handler, buffers);
    }

    void pause_reads(bool paused) {
        reads_paused_ = paused;
        if (!paused) resume_.cancel();
    }

    // Takes the bytes at once; the write completes as soon as they are held.
    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return boost::asio::async_initiate<Handler, void(boost::beast::error_code, std::size_t)>(
            [this](auto h, const ConstBuffers& b) {
                std::size_t n = 0;
                if (!failed_) {
                    n = boost::asio::buffer_size(b);
                    std::size_t old = pending_.size();
                    pending_.resize(old + n);
                    boost::asio::buffer_copy(boost::asio::buffer(pending_.data() + old, n), b);
                    if (pending_.size() > figures_.most_pending) figures_.most_pending = pending_.size();
                    if (should_flush()) wake_.cancel();
                }
                boost::beast::error_code ec = failed_;
                boost::asio::post(get_executor(),
                                  [h = std::move(h), ec, n]() mutable { std::move(h)(ec, n); });
            },
            handler, buffers);
    }

    // Sends what was gathered until the socket fails or closes. Runs as a
    // task of its own for the life of the connection.
    boost::asio::awaitable<void> flush_loop() {
        std::string in_flight;
        for (;;) {
            if (!should_flush()) {
                if (pending_.empty()) notify_drained();
                if (failed_) co_return;
                wake_.expires_at(boost::asio::steady_timer::time_point::max());
                co_await wake_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
                if (stopped_) co_return;
                continue;
            }
            in_flight.clear();
            std::swap(in_flight, pending_);
            writing_ = true;
            const auto started = std::chrono::steady_clock::now();
            auto [ec, n] = co_await boost::asio::async_write(next_.socket(), boost::asio::buffer(in_flight),
                                                             boost::asio::as_tuple(boost::asio::use_awaitable));
            writing_ = false;
            figures_.socket_writes += 1;
            figures_.bytes += n;
            figures_.writing_ms +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            figures_.last_write_done_ms = std::chrono::duration<double, std::milli>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count();
            if (ec) {
                failed_ = ec;
                pending_.clear();
                notify_drained();
                co_return;
            }
        }
    }

    // Calls `done` once everything gathered so far has been sent (or failed).
    void when_drained(std::function<void()> done) {
        if (pending_.empty() && !writing_) {
            boost::asio::post(get_executor(), std::move(done));
            return;
        }
        // A teardown waits on this; it must not wait for a holder that may
        // itself be waiting for the teardown.
        drain_waiters_.push_back(std::move(done));
        wake_.cancel();
    }

    // While held, gathered bytes wait for the release (or for a full
    // buffer) so that a burst of frames leaves in few sends.
    void hold() { ++holds_; }
    void release() {
        if (holds_ > 0 && --holds_ == 0 && !pending_.empty()) wake_.cancel();
    }

    // How the connection's sends went, for the push benchmark's marks.
    struct SendFigures {
        std::uint64_t socket_writes = 0;
        std::uint64_t bytes = 0;
        std::size_t most_pending = 0;
        // in the socket's writes: the connection's reader not keeping up
        double writing_ms = 0;
        double last_write_done_ms = 0;  // wall clock
    };
    const SendFigures& figures() const { return figures_; }

    void stop() {
        stopped_ = true;
        if (!failed_) failed_ = boost::asio::error::operation_aborted;
        wake_.cancel();
        resume_.cancel();
    }

private:
    template <class MutableBuffers>
    boost::asio::awaitable<std::pair<boost::beast::error_code, std::size_t>> gated_read(MutableBuffers buffers) {
        auto& socket = next_.socket();
        for (;;) {
            auto [ec] = co_await socket.async_wait(socket.wait_read, boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) co_return std::pair{ec, std::size_t{0}};
            while (reads_paused_ && !stopped_) {
                resume_.expires_at(boost::asio::steady_timer::time_point::max());
                co_await resume_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            }
            if (stopped_) co_return std::pair{boost::beast::error_code(boost::asio::error::operation_aborted), std::size_t{0}};
            boost::beast::error_code read_ec;
            socket.non_blocking(true, read_ec);
            std::size_t n = socket.read_some(buffers, read_ec);
            if (read_ec == boost::asio::error::would_block || read_ec == boost::asio::error::try_again) continue;
            co_return std::pair{read_ec, n};
        }
    }

    static constexpr std::size_t kFullBuffer = 256 * 1024;
    bool should_flush() const {
        return !pending_.empty() && (holds_ == 0 || pending_.size() >= kFullBuffer || !drain_waiters_.empty());
    }
    void notify_drained() {
        auto waiters = std::move(drain_waiters_);
        drain_waiters_.clear();
        for (auto& w : waiters) boost::asio::post(get_executor(), std::move(w));
    }

    boost::beast::tcp_stream next_;
    boost::asio::steady_timer wake_;
    boost::asio::steady_timer resume_{next_.get_executor()};
    bool reads_paused_ = false;
    std::string pending_;
    boost::beast::error_code failed_;
    bool stopped_ = false;
    bool writing_ = false;
    int holds_ = 0;
    std::vector<std::function<void()>> drain_waiters_;
    SendFigures figures_;
};

// The closing handshake ends with a teardown of the socket; what is still
// gathered (the close frame among it) goes out first.
inline void teardown(boost::beast::role_type role, GatheringStream& stream, boost::beast::error_code& ec) {
    boost::beast::websocket::teardown(role, stream.next_layer().socket(), ec);
}

template <class Handler>
void async_teardown(boost::beast::role_type role, GatheringStream& stream, Handler&& handler) {
    // Held by a shared pointer: the waiter list wants copyable callables.
    auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
    stream.when_drained([role, &stream, h] {
        boost::beast::websocket::async_teardown(role, stream.next_layer().socket(), std::move(*h));
    });
}

}  // namespace mabrint::sim
