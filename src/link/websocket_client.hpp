#pragma once
// The trading-server link: one WebSocket connection per cluster number, each
// served by a writer, a reader (reading and decrypting, with a strand of its
// own behind it that parses, answers requests and hands on events, in the
// order read) and a request-timeout sweeper on the async runtime; requests
// wait for the answer with their id.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "base/result.hpp"
#include "link/link_channels.hpp"
#include "link/sm4_cipher.hpp"
#include "link/slot.hpp"

namespace mabrint::link {

// Largest message the reader takes in one piece; a day's query answer can
// run to tens of MiB, and a larger one ends the connection as a protocol error.
inline constexpr std::size_t max_incoming_message_bytes = 64 * 1024 * 1024;

struct LinkTimings {
    // Fixed in the product; tests shorten them.
    std::chrono::steady_clock::duration request_timeout = std::chrono::seconds(10);
    std::chrono::steady_clock::duration sweep_interval = std::chrono::seconds(5);
    // Resolving, connecting and the WebSocket handshake together: the page
    // gives up on a connect after 10 s, so the native side does too.
    std::chrono::steady_clock::duration connect_timeout = std::chrono::seconds(10);
};

struct PendingRequest {
    ReplySender reply;
    std::chrono::steady_clock::time_point sent_at;
};
using PendingMap = std::map<std::uint32_t, PendingRequest>;

// Copies share every slot with the map's entry.
struct ClusterConnection {
    static ClusterConnection make();

    std::shared_ptr<Slot<bool>> connected;
    std::shared_ptr<Slot<std::optional<ChannelSender>>> sender;
    std::shared_ptr<Slot<std::uint32_t>> next_request_id;
    std::shared_ptr<Slot<std::uint64_t>> generation;
    std::shared_ptr<Slot<PendingMap>> pending;
    std::shared_ptr<Slot<std::optional<CipherKey>>> cipher_key;
    std::shared_ptr<Slot<std::optional<std::string>>> session;
    std::shared_ptr<Slot<std::optional<TaskHandle>>> writer_handle;
    std::shared_ptr<Slot<std::optional<TaskHandle>>> reader_handle;
    std::shared_ptr<Slot<std::optional<TaskHandle>>> timeout_handle;
    // The connect still under way, if any: a disconnect abandons it, so it
    // never turns into a connection nobody asked for any more.
    std::shared_ptr<Slot<std::optional<TaskHandle>>> attempt_handle;
    // Serialises the two short, wait-free phases of overlapping connects of
    // one cluster, so the later connect always owns the entry.
    std::shared_ptr<std::mutex> connect_phase;

    // Abandons a connect under way, marks not connected, closes the channel,
    // aborts the three tasks and fails every waiting request; returns whether
    // it was connected. Waits for the other side of a connect that is just
    // taking the entry, so that connection is stopped too.
    bool disconnect() const;
    // The same, for a caller that already holds `connect_phase`.
    bool disconnect_in_phase() const;
};

class WebSocketClient {
public:
    explicit WebSocketClient(boost::asio::any_io_executor executor, LinkTimings timings = {});
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Resets the cluster's entry (stopping its old connection first),
    // connects and starts the tasks; returns the new generation.
    boost::asio::awaitable<Result<std::uint64_t>> connect(EventEmitter emitter, std::string url, std::int64_t cluster);

    // True when some entry, connected or not, holds a non-empty session.
    bool has_any_session() const;

    // The entry of a cluster, or "Cluster {} not connected".
    Result<ClusterConnection> find(std::int64_t cluster) const;
    Result<std::vector<ClusterConnection>> all_connections() const;
    // Reads one slot of a cluster's entry while the map stays locked.
    template <class F>
    auto read_entry(std::int64_t cluster, F&& read) const;

    const boost::asio::any_io_executor& executor() const { return executor_; }
    const LinkTimings& timings() const { return timings_; }

private:
    boost::asio::any_io_executor executor_;
    LinkTimings timings_;
    mutable Slot<std::map<std::int64_t, ClusterConnection>> connections_;
};

template <class F>
auto WebSocketClient::read_entry(std::int64_t cluster, F&& read) const {
    auto map = connections_.lock();
    using R = decltype(read(static_cast<const ClusterConnection*>(nullptr)));
    if (!map) return R(make_error(poisoned_lock_text));
    const auto it = (*map)->find(cluster);
    return read(it == (*map)->end() ? nullptr : &it->second);
}

// The commands of the link, named as the page calls them.
boost::asio::awaitable<Result<std::uint64_t>> ws_connect(WebSocketClient& client, EventEmitter emitter,
                                                         std::string url, std::int64_t cluster);
boost::asio::awaitable<Result<nlohmann::json>> ws_request(WebSocketClient& client, std::string cmd,
                                                          nlohmann::json data, std::int64_t cluster);
Result<nlohmann::json> ws_disconnect(WebSocketClient& client, std::int64_t cluster);
Result<nlohmann::json> ws_disconnect_all(WebSocketClient& client);
Result<bool> ws_is_connected(const WebSocketClient& client, std::int64_t cluster);
Result<std::uint64_t> ws_get_pending_requests_count(const WebSocketClient& client, std::int64_t cluster);
Result<nlohmann::json> ws_set_cipher_key(WebSocketClient& client, const std::vector<std::uint8_t>& key_bytes,
                                         std::int64_t cluster);
Result<nlohmann::json> ws_clear_cipher_key(WebSocketClient& client, std::int64_t cluster);
Result<nlohmann::json> ws_set_session(WebSocketClient& client, std::string session, std::int64_t cluster);
Result<nlohmann::json> ws_clear_session(WebSocketClient& client, std::int64_t cluster);
// Eight bytes from the OS-seeded generator as 16 lower-case hex digits.
std::string ws_generate_random();

}  // namespace mabrint::link
