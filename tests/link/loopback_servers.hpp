#pragma once
// Small servers on 127.0.0.1 that the link's tests talk to: a WebSocket
// server whose per-connection behaviour each test scripts as a coroutine, and
// an HTTP server that answers every request with one canned response.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace mabrint::link::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct ServerFrame {
    bool text = false;
    std::string payload;
};

class ServerConn {
public:
    explicit ServerConn(tcp::socket socket) : ws(std::move(socket)) {}

    // Empty when the client went away.
    asio::awaitable<std::optional<ServerFrame>> read() {
        beast::flat_buffer buffer;
        auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return std::nullopt;
        co_return ServerFrame{ws.got_text(), beast::buffers_to_string(buffer.cdata())};
    }
    asio::awaitable<void> send(std::string payload, bool text = false) {
        ws.text(text);
        co_await ws.async_write(asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
    }
    // Several unmasked binary frames (payloads under 126 bytes) in one TCP
    // write, so they reach the client's buffer together.
    asio::awaitable<void> send_together(const std::vector<std::string>& payloads) {
        std::string wire;
        for (const auto& p : payloads) {
            wire += '\x82';
            wire += static_cast<char>(p.size());
            wire += p;
        }
        co_await asio::async_write(beast::get_lowest_layer(ws).socket(), asio::buffer(wire),
                                   asio::as_tuple(asio::use_awaitable));
    }
    asio::awaitable<void> ping() { co_await ws.async_ping({}, asio::as_tuple(asio::use_awaitable)); }
    asio::awaitable<void> pong() { co_await ws.async_pong({}, asio::as_tuple(asio::use_awaitable)); }
    asio::awaitable<void> close(websocket::close_reason reason) {
        co_await ws.async_close(reason, asio::as_tuple(asio::use_awaitable));
    }
    // Ends the TCP stream without a close frame.
    void end_stream() {
        boost::system::error_code ec;
        beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    // Aborts the TCP connection (RST).
    void reset() {
        boost::system::error_code ec;
        auto& socket = beast::get_lowest_layer(ws).socket();
        socket.set_option(asio::socket_base::linger(true, 0), ec);
        socket.close(ec);
    }

    websocket::stream<beast::tcp_stream> ws;
};

// Accepts on 127.0.0.1 and hands each connection to serve() on one
// background thread; stopping the thread drops every connection.
class LoopbackServer {
public:
    LoopbackServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
    virtual ~LoopbackServer() = default;
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    int accepted() const { return accepted_.load(); }

protected:
    // Called last by the derived constructor, so serve() is ready.
    void start() {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // Called first by the derived destructor, before its members go.
    void stop() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }
    virtual asio::awaitable<void> serve(tcp::socket socket) = 0;

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            ++accepted_;
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<int> accepted_{0};
};

using ServerScript = std::function<asio::awaitable<void>(ServerConn&)>;

// Serves each accepted connection with the script on one background thread.
class TestWsServer : public LoopbackServer {
public:
    explicit TestWsServer(ServerScript script) : script_(std::move(script)) { start(); }
    ~TestWsServer() override { stop(); }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/"; }

    // Thread-safe record of what the connections received.
    void record(const ServerFrame& frame) {
        std::lock_guard lock(mutex_);
        received_.push_back(frame);
        cv_.notify_all();
    }
    std::vector<ServerFrame> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    bool wait_received(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return received_.size() >= count; });
    }

private:
    asio::awaitable<void> serve(tcp::socket socket) override {
        ServerConn conn(std::move(socket));
        auto [ec] = co_await conn.ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        co_await script_(conn);
    }

    ServerScript script_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ServerFrame> received_;
};

// Answers every HTTP request on a connection with the same bytes, then closes.
class CannedHttpServer : public LoopbackServer {
public:
    explicit CannedHttpServer(std::string response) : response_(std::move(response)) { start(); }
    ~CannedHttpServer() override { stop(); }

    std::string url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(port()) + "/";
    }

private:
    asio::awaitable<void> serve(tcp::socket socket) override {
        std::string request;
        auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n",
                                                       asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        co_await asio::async_write(socket, asio::buffer(response_), asio::as_tuple(asio::use_awaitable));
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
    }

    std::string response_;
};

inline std::string http_response(const std::string& status_line, const std::string& headers, const std::string& body,
                                 bool with_length = true) {
    std::string out = "HTTP/1.1 " + status_line + "\r\n" + headers;
    if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + body;
    return out;
}

}  // namespace mabrint::link::testing
