/*
 * A blocking test client on top of an asynchronous WebSocket. Test threads call plain methods,
 * which post their work to one network thread, where a reader and a writer coroutine own the
 * socket. Incoming frames are decrypted if a key is agreed, then sorted into replies by id or into
 * a queue of pushes, and waiting callers are woken through a shared mutex and condition variable.
 * Connect must come first, then the two-step handshake, then login, whose session is added to
 * later requests. A separate counting mode just tallies frames.
 */
#include "sim_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace mabrint::sim::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Makes one blocking exchange on a fresh connection, using HTTP/1.1. Failures to connect, write or
// read throw. A null body sends no content at all, which is different from sending the JSON text
// null.
HttpResult http_call(std::uint16_t port, const std::string& method, const std::string& target, const json& body) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    req.set(http::field::host, "127.0.0.1");
    if (!body.is_null()) {
        req.set(http::field::content_type, "application/json");
        req.body() = body.dump();
    }
    // Sets the length header from the body, so it has to follow the assignment of the body.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    // The answer is already complete, so an error from shutting down, for instance because the
    // peer closed first, is ignored.
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
    // caller can still look at the status.
    return {res.result_int(), json::parse(res.body(), nullptr, false)};
}

// Holds the network side. Once connect has started the thread, the outbox, the flags and the
// socket are touched from handlers on that thread, which is why they have no lock. Results for
// test threads go through the client's mutex instead.
struct SimClient::Io {
    asio::io_context ioc{1};
    websocket::stream<beast::tcp_stream> ws{ioc};
    std::deque<std::string> outbox;
    // Used as a signal, not as a clock: the writer sleeps on it and cancelling it wakes the
    // writer.
    asio::steady_timer wake{ioc};
    std::thread thread;
    bool open = true;
    bool closing = false;

    asio::awaitable<void> reader(SimClient& c) {
        beast::flat_buffer buffer;
        for (;;) {
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) {
                // Clearing the flag before waking the writer lets its loop end; otherwise it would
                // go back to sleep.
                open = false;
                wake.cancel();
                // A close this side started is reported by its own completion.
                if (closing && ec != websocket::error::closed) co_return;
                finish(c, ec == websocket::error::closed);
                co_return;
            }
            // Counting drops the frame before decrypting or parsing, so replies are not delivered
            // in this mode and request would time out.
            if (c.count_only_) {
                buffer.consume(buffer.size());
                c.count_frame();
                continue;
            }
            std::string bytes = beast::buffers_to_string(buffer.data());
            // The buffer must be emptied after each frame, or the next read would append to the
            // old bytes.
            buffer.consume(buffer.size());
            c.on_frame(std::move(bytes));
        }
    }

    // Records how the connection ended. The reader and the close handler may both get here, so the
    // first outcome is kept. Without a close frame the code and reason stay at their defaults.
    void finish(SimClient& c, bool close_frame) {
        CloseOutcome out;
        if (close_frame) {
            out.close_frame = true;
            out.code = ws.reason().code;
            out.reason = std::string(ws.reason().reason.data(), ws.reason().reason.size());
        }
        std::lock_guard lk(c.mu_);
        if (!c.closed_) c.closed_ = out;
        c.cv_.notify_all();
    }

    // Sends one message at a time, as the stream allows a single write in flight. A cancel that
    // arrives during a write is not lost, because the outbox is checked again before sleeping.
    asio::awaitable<void> writer() {
        while (open) {
            if (outbox.empty()) {
                wake.expires_at(asio::steady_timer::time_point::max());
                co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            // Moved into a local so that the bytes stay alive and unchanged while the write is
            // suspended.
            std::string msg = std::move(outbox.front());
            outbox.pop_front();
            auto [ec, n] = co_await ws.async_write(asio::buffer(msg), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
        }
    }
};

SimClient::SimClient() : io_(std::make_unique<Io>()) {}

// The thread exists only after a successful connect. The socket is closed on the network thread,
// which is then stopped and joined before the members it uses are destroyed.
SimClient::~SimClient() {
    if (io_->thread.joinable()) {
        asio::post(io_->ioc, [io = io_.get()] {
            beast::error_code ec;
            beast::get_lowest_layer(io->ws).socket().close(ec);
            io->ioc.stop();
        });
        io_->thread.join();
    }
}

// Connects and upgrades synchronously, which is possible because the network thread is not running
// yet. The callback and both coroutines are set up before it starts, so no frame is missed.
Status SimClient::connect(std::uint16_t port) {
    beast::error_code ec;
    beast::get_lowest_layer(io_->ws).connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return make_error("connect: " + ec.message());
    io_->ws.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
    if (ec) return make_error("handshake: " + ec.message());
    io_->ws.binary(true);
    io_->ws.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::ping) return;
        std::lock_guard lk(mu_);
        ++pings_;
        cv_.notify_all();
    });
    io_->wake.expires_at(asio::steady_timer::time_point::max());
    // An exception that escapes a coroutine is printed here, since no caller is waiting to receive
    // it.
    auto report = [](std::exception_ptr e) {
        if (!e) return;
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "sim client task failed: %s\n", ex.what());
        }
    };
    asio::co_spawn(io_->ioc, io_->reader(*this), report);
    asio::co_spawn(io_->ioc, io_->writer(), report);
    io_->thread = std::thread([io = io_.get()] { io->ioc.run(); });
    return {};
}

void SimClient::count_frame() {
    // Only the frame that reaches the awaited number takes the lock.
    if (counted_.fetch_add(1, std::memory_order_relaxed) + 1 == count_target_.load(std::memory_order_relaxed)) {
        std::lock_guard lk(mu_);
        cv_.notify_all();
    }
}

void SimClient::on_frame(std::string bytes) {
    json msg;
    if (read_cipher_) {
        auto plain = read_cipher_->decrypt(bytes);
        msg = plain ? json::parse(*plain, nullptr, false) : json(nullptr);
    } else {
        msg = json::parse(bytes, nullptr, false);
    }
    // A frame that cannot be read becomes a push named <unreadable> with its length, so a test can
    // see that something arrived.
    if (!msg.is_object()) msg = {{"cmd", "<unreadable>"}, {"length", bytes.size()}};
    std::lock_guard lk(mu_);
    // A message without an unsigned id counts as a push.
    if (msg.contains("id") && msg["id"].is_number_unsigned()) {
        auto id = msg["id"].get<std::uint64_t>();
        replies_[id] = std::move(msg);
    } else {
        pushes_.push_back(std::move(msg));
        // A burst of pushes would otherwise wake a thread waiting for a reply
        // once per push, only for it to sleep again.
        if (push_waiters_ == 0) return;
    }
    cv_.notify_all();
}

// Sets the closing flag on the network thread before the close begins, so the reader leaves an
// aborted read unreported and the completion handler records the outcome.
void SimClient::close(std::uint16_t code) {
    asio::post(io_->ioc, [this, io = io_.get(), code] {
        io->closing = true;
        io->ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)),
                           [this, io](beast::error_code ec) { io->finish(*this, !ec); });
    });
}

// Puts the bytes on the wire as given, with no session, id or encryption, even after a handshake.
void SimClient::send_raw(std::string bytes) {
    asio::post(io_->ioc, [this, bytes = std::move(bytes)]() mutable {
        io_->outbox.push_back(std::move(bytes));
        io_->wake.cancel();
    });
}

// Sends a command and blocks until the reply with the same id arrives, the connection closes or
// time runs out. A reply that comes after the timeout stays stored under its own id and cannot be
// taken for a later one.
Result<json> SimClient::request(const std::string& cmd, json data, std::chrono::milliseconds timeout) {
    if (has_session_ && data.is_object()) data["session"] = session_;
    std::uint64_t id = next_id_++;
    last_id_ = id;
    std::string text = json{{"id", id}, {"cmd", cmd}, {"data", data}}.dump();
    asio::post(io_->ioc, [this, text = std::move(text)]() mutable {
        // Encryption is decided on the network thread, where the ciphers are also installed.
        io_->outbox.push_back(write_cipher_ ? write_cipher_->encrypt(text) : std::move(text));
        io_->wake.cancel();
    });
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, timeout, [&] { return replies_.count(id) > 0 || closed_.has_value(); }))
        return make_error("no reply to " + cmd + " in time");
    // Replies are checked before the closed state, so one that arrived just ahead of the close is
    // still returned.
    if (!replies_.count(id)) return make_error("connection closed");
    json reply = std::move(replies_[id]);
    replies_.erase(id);
    // An empty errorMsg means success; a non-empty one becomes the error, even if data is present.
    if (reply.contains("errorMsg") && reply["errorMsg"].is_string() && !reply["errorMsg"].get<std::string>().empty())
        return make_error(reply["errorMsg"].get<std::string>());
    return reply.contains("data") ? reply["data"] : json(nullptr);
}

// Agrees on a key in two requests, both sent in clear. The client's random bytes go out sealed
// with the server's public key, and getting them back shows that the server holds the private key.
// Both randoms and the shared text then give the key text.
Status SimClient::handshake(const RsaKey& server_public_key, const std::string& shared_text) {
    Bytes client_random = random_bytes(8);
    auto sealed = server_public_key.oaep_encrypt(client_random);
    if (!sealed) return make_error(sealed.error());
    auto first = request("01", {{"clientRandom", base64_encode(*sealed)}});
    if (!first) return make_error(first.error());
    auto echoed = base64_decode(first->value("serverRandom", ""));
    auto server_random = base64_decode(first->value("cipherRandom", ""));
    if (!echoed || *echoed != client_random) return make_error("随机数不匹配");
    if (!server_random) return make_error("cipherRandom is not Base64");
    std::string key_text = derive_key_text(*server_random, shared_text, client_random);
    auto sealed_text = server_public_key.oaep_encrypt(Bytes(key_text.begin(), key_text.end()));
    if (!sealed_text) return make_error(sealed_text.error());
    auto second = request("02", {{"clientDecode", base64_encode(*sealed_text)}});
    if (!second) return make_error(second.error());
    const json& r = *second;
    // Null, false, zero and an empty text all count as a refusal.
    if (r.is_null() || r == false || (r.is_number() && r.get<double>() == 0) || (r.is_string() && r.get<std::string>().empty()))
        return make_error("二次握手失败");
    Sm4Key key = session_key_from_text(key_text);
    // The reader and the send handlers use the ciphers on this thread, so they are installed
    // there. A later request posts its handler behind this one and is therefore encrypted.
    asio::post(io_->ioc, [this, key] {
        read_cipher_ = std::make_unique<Sm4Cipher>(key);
        write_cipher_ = std::make_unique<Sm4Cipher>(key);
    });
    return {};
}

// Performs the handshake first, so credentials travel encrypted. The session is stored only if the
// reply has one; a refused login leaves the client without it.
Result<json> SimClient::login(const std::string& username, const std::string& password) {
    if (auto hs = handshake(demo_public_key(), demo_shared_text()); !hs) return make_error(hs.error());
    auto reply = request("03", {{"username", username}, {"password", password}, {"clientId", 0},
                                {"clientMd5", std::string(32, 'a')}, {"securitiesId", 1}, {"pubKey", "k"},
                                {"devInfo", {{"termType", "PC"}}}});
    if (reply && reply->contains("session")) {
        session_ = (*reply)["session"].get<std::string>();
        has_session_ = true;
    }
    return reply;
}

// Takes the oldest matching push out of the queue and leaves the others, so pushes of different
// kinds can be awaited in any order. The predicate runs with the mutex held and must not call back
// into the client. A closed connection does not shorten the wait.
std::optional<json> SimClient::wait_push(const std::string& cmd, const std::function<bool(const json&)>& pred,
                                         std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    std::optional<json> found;
    // Counted under the lock before waiting, because on_frame skips the wake-up for pushes while
    // this is zero.
    ++push_waiters_;
    cv_.wait_for(lk, timeout, [&] {
        for (auto it = pushes_.begin(); it != pushes_.end(); ++it) {
            if ((*it)["cmd"] != cmd || (pred && !pred(*it))) continue;
            found = std::move(*it);
            pushes_.erase(it);
            return true;
        }
        return false;
    });
    --push_waiters_;
    return found;
}

std::size_t SimClient::pushes_queued() {
    std::lock_guard lk(mu_);
    return pushes_.size();
}

void SimClient::clear_pushes() {
    std::lock_guard lk(mu_);
    pushes_.clear();
}

int SimClient::pings() {
    std::lock_guard lk(mu_);
    return pings_;
}

bool SimClient::wait_pings(int at_least, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, timeout, [&] { return pings_ >= at_least; });
}

// Returns an empty result if the connection is still open when time runs out.
std::optional<CloseOutcome> SimClient::wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, timeout, [&] { return closed_.has_value(); });
    return closed_;
}

std::uint64_t SimClient::frames_counted() { return counted_.load(); }

bool SimClient::wait_frames(std::uint64_t at_least, std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    // The target must be set before waiting, as count_frame wakes the waiter only on reaching it.
    // A close ends the wait early, but the result is true only if enough frames came.
    count_target_ = at_least;
    return cv_.wait_for(lk, timeout, [&] { return counted_.load() >= at_least || closed_.has_value(); }) &&
           counted_.load() >= at_least;
}

// Loaded once on first use and shared by later calls. An unusable key aborts the run, since no
// login could work without it.
const RsaKey& demo_public_key() {
    static const RsaKey key = [] {
        auto pem = read_text_file(MABRINT_SIM_DIR "/keys/demo-rsa-public.pem");
        auto k = RsaKey::public_from_pem(pem ? *pem : std::string());
        if (!k) std::abort();
        return std::move(*k);
    }();
    return key;
}

const std::string& demo_shared_text() {
    static const std::string text = [] {
        auto t = load_shared_text(MABRINT_SIM_DIR "/keys/demo-shared-text.txt");
        if (!t) std::abort();
        return *t;
    }();
    return text;
}

}  // namespace mabrint::sim::testing
