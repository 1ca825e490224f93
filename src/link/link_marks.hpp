#pragma once
// Timing of the link's reader for the push benchmark, on only while the
// environment names a file in MABRINT_LINK_MARKS: per connection, how long
// each step of taking frames in took and when its order and deal pushes
// (101, 102) were handed on. A thread of its own writes every connection's
// figures to that file as JSON lines a few times a second. Off, the reader
// pays one test of a null pointer per frame.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mabrint::link {

class ReaderMarks {
public:
    using Clock = std::chrono::steady_clock;

    enum Step : std::size_t {
        // Beast's reading of a message (async_read) begun while the socket
        // already held unread bytes: the reader's own cost, no waiting
        read,
        // the same begun with nothing to read yet: waiting for the server
        // (or for the rest of a message), which a reader keeping up spends
        read_waiting,
        // the copy out of the read buffer and the decryption
        decrypt,
        // from the reader's hand-over until the parsing side takes it up
        queued,
        // the UTF-8 check and the envelope's parse
        parse,
        // building the event and handing it to the emitter (the program's
        // event queue, the bench's counter)
        hand_off,
        step_count,
    };

    // None when marks are off.
    static std::shared_ptr<ReaderMarks> open(std::int64_t cluster, std::uint64_t generation);

    // Each step has one writer thread (the reader's or the parsing side's);
    // the file's thread reads them, so each is a relaxed atomic.
    // Adds the time since `from` to the step; returns now.
    Clock::time_point add(Step s, Clock::time_point from) {
        const auto now = Clock::now();
        add(totals_ns_[s], std::chrono::duration_cast<std::chrono::nanoseconds>(now - from).count());
        return now;
    }
    // `unread` is what the socket held as the read began.
    Clock::time_point read_starts(int unread) {
        waiting_ = unread <= 0;
        if (unread > most_unread_.load(std::memory_order_relaxed)) most_unread_.store(unread, std::memory_order_relaxed);
        return Clock::now();
    }
    Clock::time_point read_done(Clock::time_point from) {
        add(frames_, 1);
        return add(waiting_ ? read_waiting : read, from);
    }
    void push_handed_off(std::string_view cmd);

    std::int64_t cluster() const { return cluster_; }
    std::uint64_t generation() const { return generation_; }
    // One JSON line of the figures so far.
    std::string line() const;

    ReaderMarks(std::int64_t cluster, std::uint64_t generation) : cluster_(cluster), generation_(generation) {}

private:
    static void add(std::atomic<std::int64_t>& to, std::int64_t by) {
        to.store(to.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
    }
    std::int64_t cluster_;
    std::uint64_t generation_;
    bool waiting_ = false;
    std::atomic<int> most_unread_{0};
    std::array<std::atomic<std::int64_t>, step_count> totals_ns_{};
    std::atomic<std::int64_t> frames_{0};
    std::atomic<std::int64_t> order_pushes_{0};
    // wall-clock ms of the first and latest order or deal push handed on
    std::atomic<double> first_order_push_ms_{0};
    std::atomic<double> last_order_push_ms_{0};
};

}  // namespace mabrint::link
