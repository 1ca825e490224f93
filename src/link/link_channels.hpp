#pragma once
// The small synchronisation pieces of the link: the outgoing message channel
// of a connection, the one-shot reply of a request and abortable task handles.
// A waiter parks its completion handler; whoever wakes it posts that handler
// (never runs it inline, since wakers may hold slot locks).
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace mabrint::link {

// A parked completion handler with the executor it must resume on.
struct Wakeup {
    template <class Handler>
    explicit Wakeup(Handler handler)
        : executor(boost::asio::get_associated_executor(handler)),
          resume([shared = std::make_shared<Handler>(std::move(handler))] { std::move (*shared)(); }) {}

    boost::asio::any_io_executor executor;
    std::function<void()> resume;
};

inline void post_wakeup(std::optional<Wakeup>& parked) {
    if (!parked) return;
    Wakeup wakeup = std::move(*parked);
    parked.reset();
    boost::asio::post(wakeup.executor, std::move(wakeup.resume));
}

// Whether a queued message may still be written. A request whose wait has
// ended withdraws its message; the writer claims one before writing it; the
// first of the two decides, so a withdrawn message never leaves and a claimed
// one may have reached the server.
class FrameTicket {
public:
    // False when the writer had already taken it.
    bool withdraw() { return settle(State::withdrawn); }
    // True when the writer may write it.
    bool claim() { return settle(State::claimed); }

private:
    enum class State { queued, claimed, withdrawn };
    bool settle(State to) {
        State expected = State::queued;
        return state_.compare_exchange_strong(expected, to);
    }
    std::atomic<State> state_{State::queued};
};

struct OutgoingFrame {
    std::string body;
    std::shared_ptr<FrameTicket> ticket;  // none: always written
};

// Unbounded FIFO from requests to the writer task. It closes for the writer
// when the last sender goes and for senders when the receiver goes.
struct OutgoingChannel {
    std::mutex mutex;
    std::deque<OutgoingFrame> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool interrupted = false;      // the writer was aborted
    std::optional<Wakeup> writer;  // parked while the queue is empty

    // Under the mutex.
    void wake_writer() { post_wakeup(writer); }
    void interrupt() {
        std::lock_guard lock(mutex);
        interrupted = true;
        wake_writer();
    }

    // Completes at once when there is something to do, else when there is.
    template <class Token>
    auto async_wait_for_work(Token&& token) {
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                std::lock_guard lock(mutex);
                writer.emplace(std::move(handler));
                if (!queue.empty() || senders == 0 || interrupted) wake_writer();
            },
            token);
    }
};

class ChannelSender {
public:
    explicit ChannelSender(std::shared_ptr<OutgoingChannel> channel);
    ChannelSender(ChannelSender&& other) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept;
    ChannelSender(const ChannelSender&) = delete;
    ChannelSender& operator=(const ChannelSender&) = delete;
    ~ChannelSender();

    // Fails with "channel closed" once the writer has ended.
    Status send(std::string message, std::shared_ptr<FrameTicket> ticket = nullptr);

private:
    void release();
    std::shared_ptr<OutgoingChannel> channel_;
};

class ChannelReceiver {
public:
    explicit ChannelReceiver(std::shared_ptr<OutgoingChannel> channel) : channel_(std::move(channel)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(ChannelReceiver&&) = delete;
    ~ChannelReceiver();
    const std::shared_ptr<OutgoingChannel>& channel() const { return channel_; }

private:
    std::shared_ptr<OutgoingChannel> channel_;
};

// What a request waits for: an answer, an error text, being dropped unsent,
// or its own deadline, whichever comes first.
struct ReplyState {
    enum class End { none, answered, dropped, expired };

    // Empty means dropped without an answer. Only the first end counts.
    void settle(std::optional<Result<nlohmann::json>> outcome);
    void expire();

    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void()>(
            [this](auto handler) {
                std::lock_guard lock(mutex);
                waiter.emplace(std::move(handler));
                if (end != End::none) post_wakeup(waiter);
            },
            token);
    }

    std::mutex mutex;
    End end = End::none;
    std::optional<Result<nlohmann::json>> outcome;
    std::optional<Wakeup> waiter;
};

// The sending end of one request's reply; dropping it unsent fails the
// request with "请求失败".
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<ReplyState> state) : state_(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender();

    void send(Result<nlohmann::json> outcome);
    bool belongs_to(const ReplyState* state) const { return state_.get() == state; }

private:
    std::shared_ptr<ReplyState> state_;
};

// Abort marks the task at once (so nothing it still holds is acted on) and
// wakes its current wait.
struct TaskControl {
    explicit TaskControl(std::function<void()> interrupt) : interrupt(std::move(interrupt)) {}
    void abort() {
        if (!aborted.exchange(true) && interrupt) interrupt();
    }
    bool is_aborted() const { return aborted.load(std::memory_order_acquire); }

    std::atomic<bool> aborted{false};
    std::function<void()> interrupt;
};
using TaskHandle = std::shared_ptr<TaskControl>;

}  // namespace mabrint::link
