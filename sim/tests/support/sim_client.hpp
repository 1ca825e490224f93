#pragma once
// A small terminal stand-in for tests: a Beast WebSocket client that speaks
// the envelope protocol, runs the handshake as the page does it, and keeps
// replies, pushes, pings and the close outcome for the test to wait on.
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "crypto.hpp"
#include "base/result.hpp"

namespace mabrint::sim::testing {

using namespace std::chrono_literals;

struct HttpResult {
    unsigned status = 0;
    nlohmann::json body;
};

// One HTTP/1.1 request to 127.0.0.1:port; the body is sent as JSON when not null.
HttpResult http_call(std::uint16_t port, const std::string& method, const std::string& target,
                     const nlohmann::json& body = nullptr);

struct CloseOutcome {
    bool close_frame = false;  // false: the stream ended without one
    std::uint16_t code = 0;
    std::string reason;
};

class SimClient {
public:
    SimClient();
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    Status connect(std::uint16_t port);
    // The page's two-step handshake; on success the key is set both ways.
    Status handshake(const RsaKey& server_public_key, const std::string& shared_text);
    // Handshake with the demo material, then LOGIN; keeps the session for later requests.
    Result<nlohmann::json> login(const std::string& username, const std::string& password);

    // Sends {id, cmd, data} (with the session added to object data once set)
    // and waits for the message answering that id: its data, or its errorMsg.
    Result<nlohmann::json> request(const std::string& cmd, nlohmann::json data = nlohmann::json::object(),
                                   std::chrono::milliseconds timeout = 5s);
    // Starts the closing handshake from this side; wait_closed() tells how it ended.
    void close(std::uint16_t code);
    // Sends the bytes as one binary frame, unencrypted and unchanged.
    void send_raw(std::string bytes);
    void set_session(std::string session) {
        session_ = std::move(session);
        has_session_ = true;
    }

    // Waits for the next push (a message no request waits for) matching `cmd`
    // and `pred`; earlier pushes that do not match stay queued.
    std::optional<nlohmann::json> wait_push(const std::string& cmd,
                                            const std::function<bool(const nlohmann::json&)>& pred = nullptr,
                                            std::chrono::milliseconds timeout = 5s);
    std::size_t pushes_queued();
    void clear_pushes();

    int pings();
    bool wait_pings(int at_least, std::chrono::milliseconds timeout = 5s);
    std::optional<CloseOutcome> wait_closed(std::chrono::milliseconds timeout = 5s);

    // Counting mode for the benchmark: binary frames are only counted.
    void count_only(bool on) { count_only_ = on; }
    std::uint64_t frames_counted();
    bool wait_frames(std::uint64_t at_least, std::chrono::milliseconds timeout);

    std::optional<std::uint64_t> last_request_id() const { return last_id_; }

private:
    struct Io;
    void on_frame(std::string bytes);
    void count_frame();
    std::unique_ptr<Io> io_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::uint64_t, nlohmann::json> replies_;
    std::deque<nlohmann::json> pushes_;
    int push_waiters_ = 0;  // threads in wait_push
    int pings_ = 0;
    std::optional<CloseOutcome> closed_;
    std::atomic<std::uint64_t> counted_{0};
    std::atomic<std::uint64_t> count_target_{0};  // wake the waiter only once this many came
    std::atomic<bool> count_only_{false};
    std::unique_ptr<Sm4Cipher> read_cipher_;   // touched on the I/O thread only
    std::unique_ptr<Sm4Cipher> write_cipher_;  // touched on the I/O thread only
    std::uint64_t next_id_ = 1;
    std::optional<std::uint64_t> last_id_;
    std::string session_;
    bool has_session_ = false;
    friend struct Io;
};

// The demo handshake material under sim/keys.
const RsaKey& demo_public_key();
const std::string& demo_shared_text();

}  // namespace mabrint::sim::testing
