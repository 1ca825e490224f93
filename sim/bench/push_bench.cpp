// How many small pushes per second the simulator serves on loopback, beside
// a bare Beast WebSocket server writing the same frames in a loop. The
// client is the same counting client in both runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "support/running_sim.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace mabrint::sim;
using namespace mabrint::sim::testing;

namespace {

// A small funds push, the most frequent kind.
const json kPushData = {{"asset", {{{"buyingPower", 123456.78}, {"totalAsset", 234567.89}}}}};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Pushes per second through the simulator: logged in, encrypted, injected by count.
double run_simulator(RunningSim& sim, std::uint64_t n) {
    SimClient c;
    if (!c.connect(sim.ports.cluster1).ok() || !c.login("100001", "demo123").ok()) return 0;
    c.count_only(true);
    auto t0 = std::chrono::steady_clock::now();
    auto r = sim.control("POST", "/control/push",
                         {{"cluster", 1}, {"cmd", "151"}, {"data", kPushData}, {"count", n}});
    if (r.status != 200 || !c.wait_frames(n, std::chrono::seconds(120))) return 0;
    return static_cast<double>(n) / seconds_since(t0);
}

// A bare server: after the first frame from the client it writes `n` copies
// of one pre-built frame of the same size as the simulator's encrypted push.
class RawServer {
public:
    RawServer(std::uint64_t n, std::string frame) : n_(n), frame_(std::move(frame)) {
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        acceptor_.listen();
        port = acceptor_.local_endpoint().port();
        asio::co_spawn(ioc_, serve(), asio::detached);
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~RawServer() {
        asio::post(ioc_, [this] { ioc_.stop(); });
        thread_.join();
    }
    std::uint16_t port = 0;

private:
    asio::awaitable<void> serve() {
        auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        websocket::stream<beast::tcp_stream> ws(std::move(socket));
        co_await ws.async_accept(asio::use_awaitable);
        ws.binary(true);
        beast::flat_buffer buf;
        co_await ws.async_read(buf, asio::use_awaitable);
        for (std::uint64_t i = 0; i < n_; ++i) co_await ws.async_write(asio::buffer(frame_), asio::use_awaitable);
        co_await ws.async_read(buf, asio::as_tuple(asio::use_awaitable));  // until the client leaves
    }

    asio::io_context ioc_{1};
    tcp::acceptor acceptor_{ioc_};
    std::uint64_t n_;
    std::string frame_;
    std::thread thread_;
};

double run_raw(std::uint64_t n, std::size_t frame_size) {
    RawServer server(n, std::string(frame_size, 'x'));
    SimClient c;
    if (!c.connect(server.port).ok()) return 0;
    c.count_only(true);
    auto t0 = std::chrono::steady_clock::now();
    c.send_raw("go");
    if (!c.wait_frames(n, std::chrono::seconds(120))) return 0;
    return static_cast<double>(n) / seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t n = argc > 1 ? std::stoull(argv[1]) : 200000;
    int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
    // The size of one encrypted push as the simulator writes it.
    std::size_t plain = std::string("{\"cmd\":\"151\",\"data\":" + kPushData.dump() + "}").size();
    std::size_t frame_size = (plain / 16 + 1) * 16;

    RunningSim sim;
    double best_sim = 0, best_raw = 0;
    for (int i = 0; i < rounds; ++i) {
        best_raw = std::max(best_raw, run_raw(n, frame_size));
        best_sim = std::max(best_sim, run_simulator(sim, n));
    }
    if (best_sim == 0 || best_raw == 0) {
        std::printf("push benchmark failed to complete\n");
        return 1;
    }
    std::printf("pushes per run: %llu, payload %zu bytes, best of %d\n", static_cast<unsigned long long>(n),
                frame_size, rounds);
    std::printf("simulator (SM4, queued, one thread): %12.0f pushes/s\n", best_sim);
    std::printf("raw Beast server (pre-built frames): %12.0f pushes/s\n", best_raw);
    std::printf("ratio simulator/raw: %.2f\n", best_sim / best_raw);
    std::printf("goal >= 100000 pushes/s: %s\n", best_sim >= 100000 ? "met" : "NOT met");
    return 0;
}
