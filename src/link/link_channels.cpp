/*
 * Implements the ends of the outgoing channel and of a one-shot reply. Senders and the receiver
 * record their lifetimes in the shared channel under its mutex, and that is how each side learns
 * that the other has gone. A reply takes its first outcome and ignores later ones.
 */
#include "link/link_channels.hpp"

namespace mabrint::link {

ChannelSender::ChannelSender(std::shared_ptr<OutgoingChannel> channel) : channel_(std::move(channel)) {
    std::lock_guard lock(channel_->mutex);
    ++channel_->senders;
}

ChannelSender& ChannelSender::operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
        // Gives up this sender's place in the old channel. The moved-in sender was counted when it
        // was constructed, so the count is not raised again.
        release();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

ChannelSender::~ChannelSender() { release(); }

void ChannelSender::release() {
    if (!channel_) return;
    // Ours may be the last reference: the mutex must not die while held.
    const std::shared_ptr<OutgoingChannel> channel = std::move(channel_);
    std::lock_guard lock(channel->mutex);
    if (--channel->senders == 0) channel->wake_writer();  // closed: let the writer drain and end
}

Status ChannelSender::send(std::string message, std::shared_ptr<FrameTicket> ticket) {
    std::lock_guard lock(channel_->mutex);
    // Checked under the lock the receiver's destructor takes, so no frame can be queued after that
    // destructor has cleared the queue.
    if (!channel_->receiver_alive) return make_error("Send message failed: channel closed");
    channel_->queue.push_back(OutgoingFrame{std::move(message), std::move(ticket)});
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
    std::lock_guard lock(mutex);
    if (end != End::none) return;
    if (result) {
        end = End::answered;
        outcome = std::move(result);
    } else {
        end = End::dropped;
    }
    post_wakeup(waiter);
}

void ReplyState::expire() {
    std::lock_guard lock(mutex);
    if (end != End::none) return;
    end = End::expired;
    post_wakeup(waiter);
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
    // Letting go of the state keeps the destructor from settling it a second time.
    state_.reset();
}

}  // namespace mabrint::link
