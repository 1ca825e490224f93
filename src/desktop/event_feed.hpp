#pragma once
// A window's feed of chosen events, pulled by its page (the push worker) over
// the page scheme instead of run as scripts on the page's thread. A burst of
// link events then costs the page's thread nothing, and what the page asks of
// the program does not wait behind thousands of queued events.
//
// The page opens it with the events it wants and gets a token; it then pulls
// "/feed/<token>/<from>" (waits for events) or "/feed/<token>/<from>/now"
// (answers at once). `from` is the number of the first event not yet taken:
// everything below it is dropped, so a failed pull asks again and loses
// nothing. An answer is {"first":N,"events":[[name,payload],...]}, the
// events numbered from N.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/scheme_response.hpp"

namespace mabrint::desktop {

inline constexpr const char* kFeedPathPrefix = "/feed/";

// 32 hex digits from the system's random source: a page must have opened the
// feed to read it.
std::string random_feed_token();

class EventFeed {
public:
    using Finish = std::function<void(SchemeResponse)>;
    using Post = std::function<void(std::function<void()>)>;
    struct Event {
        std::string name;
        std::string payload;  // JSON text
    };

    // `post` runs work on the main thread, where pulls are answered.
    explicit EventFeed(Post post, std::function<std::string()> make_token);

    // Hands the events a closing feed still held, with their window, back to
    // the ordinary way. Called under the feed's lock, so that no event offered
    // meanwhile overtakes them.
    using HandBack = std::function<void(const std::string& label, std::deque<Event>& events)>;

    // Any thread. Opens the feed for `label`'s page; an earlier feed is closed
    // first.
    std::string open(const std::string& label, std::set<std::string> events, const HandBack& hand_back);
    // Any thread. Closes the feed if `token` is its own; false if not. The
    // events numbered below `taken` reached the page and are not handed back.
    bool close(const std::string& token, const HandBack& hand_back, std::uint64_t taken = 0);
    // Main thread: the window is gone; its feed goes with it, events and all.
    void forget(const std::string& label);

    // Any thread. Takes the event if the feed is open for it.
    bool offer(const std::string& target, const std::string& name, const std::string& payload);

    // Main thread. A pull of the page scheme; `finish` is called once, on the
    // main thread, now or when events come.
    void pull(const std::string& path, Finish finish);

private:
    struct Parked {
        Finish finish;
    };
    SchemeResponse answer_locked();
    // Drops the events numbered below `number`: the page has them.
    void drop_below_locked(std::uint64_t number);
    // Closes the feed, its events dropped; the waiting pull, if any, to be answered.
    std::optional<Parked> shut_locked();
    void wake();
    // A waiting pull of a closed feed is answered on the main thread.
    void closed(Finish finish);

    Post post_;
    std::function<std::string()> make_token_;
    std::mutex mutex_;
    bool open_ = false;
    std::string label_;
    std::string token_;
    std::set<std::string> names_;
    std::deque<Event> events_;
    std::uint64_t first_ = 0;  // the number of events_.front()
    std::optional<Parked> parked_;
    bool wake_posted_ = false;
};

}  // namespace mabrint::desktop
