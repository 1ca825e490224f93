#include "link/link_channels.hpp"

#include <boost/asio/post.hpp>

namespace mabrint::link {

void OutgoingChannel::wake_writer() {
    if (!writer_waiting) return;
    writer_waiting = false;
    boost::asio::post(strand, [self = shared_from_this()] { self->wake_timer.cancel(); });
}

ChannelSender::ChannelSender(std::shared_ptr<OutgoingChannel> channel) : channel_(std::move(channel)) {
    std::lock_guard lock(channel_->mutex);
    ++channel_->senders;
}

ChannelSender& ChannelSender::operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
        release();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

ChannelSender::~ChannelSender() { release(); }

void ChannelSender::release() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    if (--channel_->senders == 0) channel_->wake_writer();  // closed and maybe empty: let it see
    channel_.reset();
}

Status ChannelSender::send(std::string message) {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_alive) return make_error("Send message failed: channel closed");
    channel_->queue.push_back(std::move(message));
    channel_->wake_writer();
    return {};
}

ChannelReceiver::~ChannelReceiver() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_alive = false;
    channel_->queue.clear();
}

void ReplyState::settle(std::optional<Result<nlohmann::json>> result) {
    {
        std::lock_guard lock(mutex);
        if (outcome || dropped) return;
        if (result) {
            outcome = std::move(result);
        } else {
            dropped = true;
        }
    }
    boost::asio::post(strand, [self = shared_from_this()] {
        if (self->waiter) self->waiter->cancel();
    });
}

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
    if (this != &other) {
        if (state_) state_->settle(std::nullopt);
        state_ = std::move(other.state_);
    }
    return *this;
}

ReplySender::~ReplySender() {
    if (state_) state_->settle(std::nullopt);
}

void ReplySender::send(Result<nlohmann::json> outcome) {
    if (!state_) return;
    state_->settle(std::move(outcome));
    state_.reset();
}

}  // namespace mabrint::link
