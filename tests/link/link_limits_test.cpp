// What the link sends and takes as whole messages, and how long a connect
// may take.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "link/websocket_client.hpp"
#include "link_test_support.hpp"
#include "loopback_servers.hpp"

namespace mabrint::link::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

struct SeenMessage {
    int frames = 0;
    std::size_t bytes = 0;
};

// Accepts the handshake, then reads the raw frames off the socket, so each
// message's frames are counted as they came on the wire.
class FrameCountingServer : public LoopbackServer {
public:
    FrameCountingServer() { start(); }
    ~FrameCountingServer() override { stop(); }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/"; }
    std::vector<SeenMessage> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    bool wait_seen(std::size_t n) {
        return wait_until([&] { return seen().size() >= n; }, 10s);
    }

private:
    asio::awaitable<void> serve(tcp::socket socket) override {
        websocket::stream<tcp::socket> ws(std::move(socket));
        auto [accept_ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (accept_ec) co_return;
        auto& raw = ws.next_layer();
        SeenMessage message;
        for (;;) {
            std::uint8_t head[2];
            auto [ec, n] = co_await asio::async_read(raw, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            std::uint64_t length = head[1] & 0x7F;
            if (length >= 126) {
                std::uint8_t wide[8];
                const std::size_t width = length == 126 ? 2 : 8;
                auto [lec, ln] = co_await asio::async_read(raw, asio::buffer(wide, width), asio::as_tuple(asio::use_awaitable));
                if (lec) co_return;
                length = 0;
                for (std::size_t i = 0; i < width; ++i) length = (length << 8) | wide[i];
            }
            // The mask key (clients always mask) and the payload.
            std::string rest((head[1] & 0x80 ? 4 : 0) + length, '\0');
            auto [pec, pn] = co_await asio::async_read(raw, asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
            if (pec) co_return;
            ++message.frames;
            message.bytes += length;
            if (head[0] & 0x80) {  // FIN: the message is complete
                std::lock_guard lock(mutex_);
                seen_.push_back(std::exchange(message, SeenMessage{}));
            }
        }
    }

    std::mutex mutex_;
    std::vector<SeenMessage> seen_;
};

// The whole envelope {"id":N,"cmd":"03","data":"x…"} is exactly `size` bytes.
json padding_for(std::size_t size, std::uint32_t id) {
    const std::size_t frame = json{{"id", id}, {"cmd", "03"}, {"data", ""}}.dump().size();
    return std::string(size - frame, 'x');
}

// Built outside the server coroutines: GCC 12 rejects braced JSON literals
// inside a coroutine body.
std::string reply_text(const json& id, const std::string& data) {
    return json{{"id", id}, {"cmd", "03"}, {"data", data}}.dump();
}

class LinkLimitsTest : public LinkTest {};

TEST_F(LinkLimitsTest, EveryRequestLeavesAsOneFrame) {
    FrameCountingServer server;
    ASSERT_TRUE(connect(server.url()).ok());
    const std::size_t sizes[] = {4096, 4097, 1024 * 1024};
    std::vector<std::future<std::optional<Result<json>>>> waiting;
    std::uint32_t id = 1;
    for (const auto size : sizes) waiting.push_back(request("03", padding_for(size, id++)));
    ASSERT_TRUE(server.wait_seen(std::size(sizes)));
    // Requests are written as they are queued, not necessarily in call order.
    auto seen = server.seen();
    std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.bytes < b.bytes; });
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(seen[i].frames, 1) << sizes[i] << " bytes";
        EXPECT_EQ(seen[i].bytes, sizes[i]);
    }
}

TEST_F(LinkLimitsTest, LargeRepliesArriveWholeUpToTheStatedLimit) {
    // The server writes in its own default frames; the client joins them.
    const std::string big(20 * 1024 * 1024, 'y');
    TestWsServer server([&big](ServerConn& conn) -> asio::awaitable<void> {
        auto frame = co_await conn.read();
        if (!frame) co_return;
        const auto id = json::parse(frame->payload)["id"];
        co_await conn.send(reply_text(id, big));
        // Then one message over the limit, which ends the connection.
        co_await conn.send(std::string(max_incoming_message_bytes + 1, ' '));
        while (co_await conn.read()) {
        }
    });
    ASSERT_TRUE(connect(server.url()).ok());
    auto reply = request("03", json::object());
    auto answer = finish(reply);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(answer.value().get_ref<const std::string&>().size(), big.size());
    EXPECT_TRUE(events_.wait_for([](const std::vector<Event>& e) {
        return !e.empty() && e.back().name == "ws_disconnected" && e.back().payload["reason"] == "请检查网络连接";
    }, 10s));
}

// Takes TCP connections and answers the handshake after `delay`, or never;
// counts the connections still open on its side.
class SlowHandshakeServer : public LoopbackServer {
public:
    explicit SlowHandshakeServer(std::optional<std::chrono::milliseconds> delay) : delay_(delay) { start(); }
    ~SlowHandshakeServer() override { stop(); }

    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/"; }
    int open() const { return open_.load(); }

private:
    asio::awaitable<void> serve(tcp::socket socket) override {
        ++open_;
        websocket::stream<tcp::socket> ws(std::move(socket));
        if (delay_) {
            asio::steady_timer wait(co_await asio::this_coro::executor, *delay_);
            co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
            auto [ec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
            if (!ec) {
                beast::flat_buffer buffer;
                while (!std::get<0>(co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable)))) buffer.clear();
            }
        } else {
            // Reads the request and whatever follows until the client goes.
            char sink[512];
            while (!std::get<0>(co_await ws.next_layer().async_read_some(asio::buffer(sink),
                                                                         asio::as_tuple(asio::use_awaitable)))) {
            }
        }
        --open_;
    }

    std::optional<std::chrono::milliseconds> delay_;
    std::atomic<int> open_{0};
};

class ConnectTimeLimitTest : public LinkTest {
protected:
    ConnectTimeLimitTest() : LinkTest(LinkTimings{10s, 5s, 400ms}) {}
};

TEST_F(ConnectTimeLimitTest, AHandshakeNeverAnsweredFailsInTimeAndLeavesNothingOpen) {
    SlowHandshakeServer server(std::nullopt);
    const auto began = std::chrono::steady_clock::now();
    const auto r = connect(server.url());
    const auto took = std::chrono::steady_clock::now() - began;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "连接超时：WebSocket 连接未在时限内建立");
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
    EXPECT_FALSE(ws_is_connected(*client_, 1).value());
    EXPECT_EQ(server.accepted(), 1);
    EXPECT_TRUE(wait_until([&] { return server.open() == 0; })) << "the client kept its socket";
}

TEST_F(ConnectTimeLimitTest, AHandshakeAnsweredLateNeverBecomesAConnection) {
    // Answered after the limit: the client has given up and closed.
    SlowHandshakeServer late(1200ms);
    const auto r = connect(late.url());
    EXPECT_EQ(r.error(), "连接超时：WebSocket 连接未在时限内建立");
    // The server's late upgrade finds the client gone and ends.
    EXPECT_TRUE(wait_until([&] { return late.open() == 0; }, 5s));
    EXPECT_FALSE(ws_is_connected(*client_, 1).value());
}

class AbandonedConnectTest : public LinkTest {};

TEST_F(AbandonedConnectTest, ADisconnectDuringTheHandshakeAbandonsIt) {
    // Within the limit, but the page has disconnected the cluster meanwhile.
    SlowHandshakeServer slow(600ms);
    auto attempt = start(ws_connect(*client_, events_.emitter(), slow.url(), 1));
    ASSERT_TRUE(wait_until([&] { return slow.open() == 1; }));
    EXPECT_EQ(ws_disconnect(*client_, 1).error(), "No active WebSocket connection for cluster 1");
    ASSERT_EQ(attempt.wait_for(5s), std::future_status::ready);
    const auto r = std::move(*attempt.get());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "WebSocket connection closed");
    EXPECT_TRUE(wait_until([&] { return slow.open() == 0; }, 5s));
    EXPECT_FALSE(ws_is_connected(*client_, 1).value());

    // The same entry connects normally afterwards.
    TestWsServer fine([](ServerConn& conn) -> asio::awaitable<void> {
        while (co_await conn.read()) {
        }
    });
    EXPECT_TRUE(connect(fine.url()).ok());
    EXPECT_TRUE(ws_is_connected(*client_, 1).value());
}

}  // namespace
}  // namespace mabrint::link::testing
