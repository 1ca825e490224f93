#pragma once
// The small synchronisation pieces of the link: the outgoing message channel
// of a connection, the one-shot reply of a request and abortable task handles.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <nlohmann/json.hpp>

#include "desktop/api/result.hpp"

namespace mabrint::link {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// Unbounded FIFO from requests to the writer task. It closes for the writer
// when the last sender goes and for senders when the receiver goes. The
// writer waits on a timer of its own strand; senders cancel it to wake it.
struct OutgoingChannel : std::enable_shared_from_this<OutgoingChannel> {
    explicit OutgoingChannel(Strand strand) : strand(strand), wake_timer(strand) {}

    // Under the mutex. Only ever posts, so it is safe to call with the lock held.
    void wake_writer();

    Strand strand;
    boost::asio::steady_timer wake_timer;  // touched on the strand only
    std::mutex mutex;
    std::deque<std::string> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool writer_waiting = false;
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
    Status send(std::string message);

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

// What a request waits for: an answer, an error text, or nothing (the entry
// was dropped unsent). The waiter sleeps on a timer of its own strand, which
// settling cancels.
struct ReplyState : std::enable_shared_from_this<ReplyState> {
    explicit ReplyState(Strand strand) : strand(strand) {}

    // The first settlement wins; empty means dropped without an answer.
    void settle(std::optional<Result<nlohmann::json>> outcome);

    Strand strand;
    boost::asio::steady_timer* waiter = nullptr;  // touched on the strand only
    std::mutex mutex;
    std::optional<Result<nlohmann::json>> outcome;
    bool dropped = false;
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
// posts the wake-up that makes its current wait end.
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
