/*
 * Buffers named events for one window at a time and answers the page's pulls over them as JSON.
 * `offer` appends matching events; `pull` answers from the buffer or, with nothing to send, parks
 * its completion until `wake` answers it on the main thread. Sent events stay buffered until a
 * later pull or `close` reports a higher position, so an answer can be repeated. The mutex guards
 * the feed's state, and completions and posts run only after it is released, while `hand_back`
 * runs inside it.
 */
#include "desktop/event_feed.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include <openssl/rand.h>

namespace mabrint::desktop {

namespace {

SchemeResponse failure(int status, std::string text) {
    SchemeResponse res;
    res.status = status;
    res.mime = "text/plain";
    res.body = std::move(text);
    return res;
}

struct PullPath {
    std::string token;
    std::uint64_t from = 0;
    bool now = false;
};

// For example "/feed/ab12/7/now" gives token "ab12", from 7 and now true, while "/feed/ab12/7"
// leaves now false. An empty token, an empty number or any tail other than "/now" makes the whole
// path malformed.
std::optional<PullPath> parse_pull(std::string_view path) {
    std::string_view prefix = kFeedPathPrefix;
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    path.remove_prefix(prefix.size());
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    PullPath out;
    out.token = std::string(path.substr(0, slash));
    path.remove_prefix(slash + 1);
    std::string_view number = path;
    if (const auto tail = path.find('/'); tail != std::string_view::npos) {
        if (path.substr(tail) != "/now") return std::nullopt;
        number = path.substr(0, tail);
        out.now = true;
    }
    if (number.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out.from);
    // Requiring the parse to stop at the very end refuses "7x"; a sign, or a number too large for
    // 64 bits, fails through the error code.
    if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
    return out;
}

}  // namespace

// Each byte gives its high half first, so 0xa7 becomes "a7". If the random source fails it throws
// rather than return a predictable token.
std::string random_feed_token() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) throw std::runtime_error("no random bytes");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

void EventFeed::closed(Finish finish) {
    post_([finish = std::move(finish)] { finish(failure(404, "feed closed")); });
}

EventFeed::EventFeed(Post post, std::function<std::string()> make_token)
    : post_(std::move(post)), make_token_(std::move(make_token)) {}

std::string EventFeed::open(const std::string& label, std::set<std::string> events, const HandBack& hand_back) {
    std::optional<Parked> gone;
    // Made before the lock and before any change, so a token maker that throws leaves the earlier
    // feed as it was.
    std::string token = make_token_();
    {
        std::lock_guard lock(mutex_);
        if (open_ && !events_.empty()) hand_back(label_, events_);
        gone = shut_locked();
        // Numbering restarts with the new token. `wake_posted_` is left alone: a wake still queued
        // from the earlier feed will run and check the state for itself.
        first_ = 0;
        open_ = true;
        label_ = label;
        token_ = token;
        names_ = std::move(events);
    }
    if (gone) closed(std::move(gone->finish));
    return token;
}

bool EventFeed::close(const std::string& token, const HandBack& hand_back, std::uint64_t taken) {
    std::optional<Parked> gone;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || token != token_) return false;
        // Must come before the hand-back, or events the page already has would be delivered twice.
        // With events 5, 6 and 7 held and `taken` 7, only 7 is handed back.
        drop_below_locked(taken);
        if (!events_.empty()) hand_back(label_, events_);
        gone = shut_locked();
    }
    if (gone) closed(std::move(gone->finish));
    return true;
}

void EventFeed::drop_below_locked(std::uint64_t number) {
    if (number <= first_) return;
    // Clamped to what is held: with events 10 to 13, number 12 drops two and `first_` becomes 12,
    // while number 99 drops four and `first_` becomes 14.
    const auto drop = std::min<std::uint64_t>(number - first_, events_.size());
    events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(drop));
    first_ += drop;
}

std::optional<EventFeed::Parked> EventFeed::shut_locked() {
    events_.clear();
    open_ = false;
    token_.clear();
    names_.clear();
    std::optional<Parked> gone = std::move(parked_);
    // A moved-from optional still counts as holding a value, so without the reset the feed would
    // seem to have a waiting pull.
    parked_.reset();
    return gone;
}

void EventFeed::forget(const std::string& label) {
    std::optional<Parked> gone;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || label != label_) return;
        gone = shut_locked();
    }
    if (gone) closed(std::move(gone->finish));
}

bool EventFeed::offer(const std::string& target, const std::string& name, const std::string& payload) {
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        // An empty target matches whichever window has the feed open.
        if (!open_ || (!target.empty() && target != label_) || names_.count(name) == 0) return false;
        events_.push_back({name, payload});
        // One wake serves a whole burst: later events see the flag and just join the queue.
        if (parked_ && !wake_posted_) wake_posted_ = post = true;
    }
    if (post) post_([this] { wake(); });
    return true;
}

void EventFeed::wake() {
    std::optional<Parked> ready;
    SchemeResponse res;
    {
        std::lock_guard lock(mutex_);
        // Cleared before the early return too; otherwise no later event could post a wake again.
        wake_posted_ = false;
        if (!parked_ || events_.empty()) return;
        ready = std::move(parked_);
        parked_.reset();
        res = answer_locked();
    }
    ready->finish(std::move(res));
}

SchemeResponse EventFeed::answer_locked() {
    SchemeResponse res;
    res.mime = "application/json";
    res.headers.emplace_back("Cache-Control", "no-store");
    // Only a reservation estimate; the string grows if the text is longer. Each event needs 6
    // characters of punctuation, covered by the 8.
    std::size_t size = 32;
    for (const auto& e : events_) size += e.name.size() + e.payload.size() + 8;
    std::string& body = res.body;
    body.reserve(size);
    body += "{\"first\":";
    body += std::to_string(first_);
    body += ",\"events\":[";
    bool first = true;
    // Event names are the program's own identifiers: no escaping needed.
    for (const auto& e : events_) {
        if (!first) body += ',';
        first = false;
        body += "[\"";
        body += e.name;
        body += "\",";
        // The payload goes in unquoted, so it has to be valid JSON already. Event "a" with payload
        // 1 at position 5 gives {"first":5,"events":[["a",1]]}.
        body += e.payload;
        body += ']';
    }
    body += "]}";
    return res;
}

void EventFeed::pull(const std::string& path, Finish finish) {
    const auto request = parse_pull(path);
    if (!request) return finish(failure(400, "malformed feed request"));
    std::optional<Parked> replaced;
    SchemeResponse res;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || request->token != token_) {
            res = failure(404, "feed closed");
        } else if (request->from > first_ + events_.size()) {
            res = failure(400, "feed position out of range");
        } else {
            // What the page asks past was taken: dropped for good. A pull from
            // below (overtaken by a later one) is answered from what is left;
            // the page skips by number what it already has.
            drop_below_locked(request->from);
            if (!events_.empty() || request->now) {
                res = answer_locked();
            } else {
                // One pull waits at a time; an earlier one answers empty.
                if (parked_) {
                    replaced = std::move(parked_);
                    parked_.reset();
                }
                parked_ = Parked{std::move(finish)};
                // Marks the completion as handed over, so the last line does not call it; a
                // moved-from function is not guaranteed to be empty.
                finish = nullptr;
                if (replaced) res = answer_locked();
            }
        }
    }
    // Here `res` belongs to the replaced pull, and the new one stays parked.
    if (replaced) return replaced->finish(std::move(res));
    if (finish) finish(std::move(res));
}

}  // namespace mabrint::desktop
