// Round trips and pushes of the trading-server link against a loopback echo
// server, each beside a bare Beast client doing the same work in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "link/sm4_cipher.hpp"
#include "link/websocket_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using mabrint::link::CipherKey;

// Three threads take part: the echo server runs on its own, the client coroutines run on a worker,
// and main starts them and blocks on futures. main warms up both clients, then times plain round
// trips, SM4 round trips, many requests in flight and finally a flood of pushes. The server's
// keyed flag and the link client's key must change together, and only while no request is under
// way, because both sides have to agree on each message. The bare client takes its keyed choice as
// an argument instead.
constexpr CipherKey bench_key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The server sends this many, and both receivers stop at exactly this count, so one lost push
// would leave them waiting.
constexpr int push_count = 200000;

// Echoes {id, cmd, data} of each request (through SM4 when keyed); a request
// with cmd "blast" is answered by push_count pushes instead.
class EchoServer {
public:
    // Port 0 lets the system choose a free port, which url() and port() read back. The accept loop
    // is spawned before the thread starts, so run() finds work and does not return at once.
    EchoServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        asio::co_spawn(io_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }
    // stop() makes run() return even with connections open, and the join must come before the
    // members that thread uses are destroyed.
    ~EchoServer() {
        io_.stop();
        thread_.join();
    }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/"; }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Written by main and read on the server thread, twice per echoed request: once to decrypt,
    // once to encrypt the reply.
    std::atomic<bool> keyed{false};

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
        }
    }
    // Handles one connection, one request at a time: the next is read only after the reply is
    // written, so requests in flight queue up here. A failed read, such as after a close, ends the
    // coroutine.
    asio::awaitable<void> serve(tcp::socket socket) {
        websocket::stream<beast::tcp_stream> ws(std::move(socket));
        ws.binary(true);
        auto [aec] = co_await ws.async_accept(asio::as_tuple(asio::use_awaitable));
        if (aec) co_return;
        beast::flat_buffer buffer;
        for (;;) {
            // async_read appends, so without this the previous message would still stand before
            // the new one.
            buffer.clear();
            auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            std::string body = beast::buffers_to_string(buffer.cdata());
            if (keyed) body = mabrint::link::decrypt_message(body, bench_key).value();
            const json request = json::parse(body);
            if (request["cmd"] == "blast") {
                co_await blast(ws);
                continue;
            }
            std::string reply = reply_text(request);
            if (keyed) reply = mabrint::link::encrypt_message(reply, bench_key).value();
            co_await ws.async_write(asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
        }
    }
    // The request must hold all three keys: it is const, so [] cannot insert a missing one.
    static std::string reply_text(const json& request) {
        return json{{"id", request["id"]}, {"cmd", request["cmd"]}, {"data", request["data"]}}.dump();
    }
    // Pushes carry no id and go out as plain JSON whatever keyed says. Each write is awaited
    // because a Beast stream allows only one write at a time.
    static asio::awaitable<void> blast(websocket::stream<beast::tcp_stream>& ws) {
        for (int i = 0; i < push_count; ++i) {
            const std::string push = R"({"cmd":"push","data":{"price":10.5,"seq":)" + std::to_string(i) + "}}";
            co_await ws.async_write(asio::buffer(push), asio::as_tuple(asio::use_awaitable));
        }
    }

    // Declared before the acceptor, which is built on it and must be destroyed first.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

struct Stats {
    double p50_us = 0, p99_us = 0, per_second = 0;
};

// One latency per round trip, plus the time spent in the timed loops. Adding rounds sums only
// their own seconds, so the other client's turns between them do not lower the rate.
struct Samples {
    std::vector<double> micros;
    double seconds = 0;
    void add(const Samples& more) {
        micros.insert(micros.end(), more.micros.begin(), more.micros.end());
        seconds += more.seconds;
    }
};

// Works on its own copy, since sorting reorders it, and needs at least one sample. With 20000
// samples, p50 is element 10000 and p99 element 19800.
Stats summarise(Samples samples) {
    auto& micros = samples.micros;
    std::sort(micros.begin(), micros.end());
    Stats s;
    s.p50_us = micros[micros.size() / 2];
    s.p99_us = micros[micros.size() * 99 / 100];
    s.per_second = static_cast<double>(micros.size()) / samples.seconds;
    return s;
}

const json sample_data = json::parse(R"({"account":"A12345","code":"600000","price":10.52,"qty":300,"side":"B"})");

// The baseline: one coroutine writing an envelope and reading the answer.
asio::awaitable<Samples> bare_round_trips(std::string host, std::uint16_t port, int count, bool keyed) {
    auto ex = co_await asio::this_coro::executor;
    websocket::stream<beast::tcp_stream> ws(ex);
    co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                                       asio::use_awaitable);
    co_await ws.async_handshake(host, "/", asio::use_awaitable);
    ws.binary(true);
    beast::flat_buffer buffer;
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    // Started after the connection and handshake, so they stay out of the figures.
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        std::string body = R"({"id":)" + std::to_string(i + 1) + R"(,"cmd":"q","data":)" + sample_data.dump() + "}";
        if (keyed) body = mabrint::link::encrypt_message(body, bench_key).value();
        co_await ws.async_write(asio::buffer(body), asio::use_awaitable);
        buffer.clear();
        co_await ws.async_read(buffer, asio::use_awaitable);
        std::string reply = beast::buffers_to_string(buffer.cdata());
        if (keyed) reply = mabrint::link::decrypt_message(reply, bench_key).value();
        const json answer = json::parse(reply);
        // With one request in flight the next message must be its answer; ids run from 1, so i = 0
        // expects 1.
        if (answer["id"] != i + 1) throw std::runtime_error("bare client: wrong id");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Taking the error as a value keeps a failed close from throwing away the samples already
    // measured.
    co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    co_return Samples{std::move(micros), seconds};
}

// Awaits each answer before sending the next request, like the baseline, but over the connection
// the client already has. A failure is thrown and reaches main through the future in run_on.
asio::awaitable<Samples> link_round_trips(mabrint::link::WebSocketClient& client, int count) {
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        auto r = co_await mabrint::link::ws_request(client, "q", sample_data, 1);
        if (!r) throw std::runtime_error("link: " + r.error());
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    co_return Samples{std::move(micros), seconds};
}

// Many requests in flight at once: what the matching by id costs under load.
double link_in_flight(asio::io_context& io, mabrint::link::WebSocketClient& client, int count, int width) {
    // fetch_add returns the old value, so the workers share out 0 to count - 1 and each number
    // yields one request, whichever worker takes it.
    std::atomic<int> next{0};
    std::atomic<int> finished{0};
    std::promise<void> done;
    auto worker = [&]() -> asio::awaitable<void> {
        while (next.fetch_add(1) < count) {
            auto r = co_await mabrint::link::ws_request(client, "q", sample_data, 1);
            if (!r) throw std::runtime_error("link: " + r.error());
        }
        // Only the last worker to finish sees width here, so the promise is set once; a second
        // set_value would throw.
        if (finished.fetch_add(1) + 1 == width) done.set_value();
    };
    const auto start = Clock::now();
    for (int i = 0; i < width; ++i) asio::co_spawn(io, worker(), asio::detached);
    // The workers use this function's locals by reference, so it must not return before they
    // finish.
    done.get_future().wait();
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a coroutine on io and blocks until it ends, returning its result or rethrowing its
// exception. Calling it from the thread that runs io would deadlock, as that thread would wait for
// itself.
template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> work) {
    auto f = asio::co_spawn(io, std::move(work), asio::use_future);
    return f.get();
}

asio::awaitable<double> bare_pushes(std::string host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    websocket::stream<beast::tcp_stream> ws(ex);
    co_await beast::get_lowest_layer(ws).async_connect(tcp::endpoint(asio::ip::make_address(host), port),
                                                       asio::use_awaitable);
    co_await ws.async_handshake(host, "/", asio::use_awaitable);
    ws.binary(true);
    const std::string trigger = R"({"id":1,"cmd":"blast","data":{}})";
    // The clock starts before the trigger is sent, as it does for the link in main, so both rates
    // include its delivery.
    const auto start = Clock::now();
    co_await ws.async_write(asio::buffer(trigger), asio::use_awaitable);
    beast::flat_buffer buffer;
    long checksum = 0;
    for (int i = 0; i < push_count; ++i) {
        buffer.clear();
        co_await ws.async_read(buffer, asio::use_awaitable);
        checksum += json::parse(beast::buffers_to_string(buffer.cdata()))["data"]["seq"].get<long>();
    }
    const double rate = push_count / std::chrono::duration<double>(Clock::now() - start).count();
    // The sequence numbers 0 to n - 1 add up to n(n - 1) / 2: four pushes give 0 + 1 + 2 + 3 = 6.
    // For push_count the sum is 19999900000, too large for 32 bits, hence the cast before
    // multiplying.
    if (checksum != static_cast<long>(push_count) * (push_count - 1) / 2) throw std::runtime_error("lost pushes");
    co_await ws.async_close(websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    co_return rate;
}

// The ratio divides the medians, so 60 us against 40 us prints 1.50. The goal is only printed;
// missing it does not change the exit code.
void print_pair(const char* what, const Stats& ours, const Stats& bare) {
    std::printf("%-22s link p50 %7.1f us  p99 %7.1f us  %8.0f req/s | bare p50 %7.1f us  p99 %7.1f us  %8.0f req/s | "
                "p50 ratio %.2f (goal <= 1.50)\n",
                what, ours.p50_us, ours.p99_us, ours.per_second, bare.p50_us, bare.p99_us, bare.per_second,
                ours.p50_us / bare.p50_us);
}

}  // namespace

int main() {
    constexpr int round_trips = 20000;
    constexpr int rounds = 10;
    EchoServer server;

    // Client side on one worker thread: the figures are per core.
    asio::io_context io;
    // Without the guard run() would return as soon as it had nothing to do, and later coroutines
    // would never start.
    auto work = asio::make_work_guard(io);
    std::thread worker([&] { io.run(); });

    std::atomic<long> pushes{0};
    std::promise<void> all_pushed;
    // Counts ws_push events and wakes main at the last expected one; the equality holds for one
    // event only, so the promise is set once.
    auto emitter = [&](const std::string& name, const json& payload) {
        if (name == "ws_push" && pushes.fetch_add(1) + 1 == push_count) all_pushed.set_value();
    };

    {
        // Lives in an inner block so that it is destroyed while io still exists and runs.
        mabrint::link::WebSocketClient client(io.get_executor());
        auto connect = [&]() -> asio::awaitable<std::optional<mabrint::Result<std::uint64_t>>> {
            co_return co_await mabrint::link::ws_connect(client, emitter, server.url(), 1);
        };
        if (!run_on(io, connect())->ok()) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }

        // Warm both paths first, then alternate short rounds so that load
        // from elsewhere on the machine falls on both alike.
        run_on(io, link_round_trips(client, 2000));
        run_on(io, bare_round_trips("127.0.0.1", server.port(), 2000, false));
        // The argument sets encryption for the bare client alone; the server and the link client
        // must already be in the same mode. Each side makes 10 rounds of 2000 trips, and the bare
        // client opens a new connection for each round.
        const auto side_by_side = [&](bool keyed) {
            Samples ours, bare;
            for (int round = 0; round < rounds; ++round) {
                bare.add(run_on(io, bare_round_trips("127.0.0.1", server.port(), round_trips / rounds, keyed)));
                ours.add(run_on(io, link_round_trips(client, round_trips / rounds)));
            }
            return std::pair{summarise(std::move(ours)), summarise(std::move(bare))};
        };
        const auto [link_plain, bare_plain] = side_by_side(false);
        print_pair("round trip, plain", link_plain, bare_plain);

        // The previous round trips have all finished, so no message is caught between the two
        // modes while the server and then the link switch to the same key.
        server.keyed = true;
        (void)mabrint::link::ws_set_cipher_key(client, std::vector<std::uint8_t>(bench_key.begin(), bench_key.end()), 1);
        const auto [link_sm4, bare_sm4] = side_by_side(true);
        print_pair("round trip, SM4", link_sm4, bare_sm4);
        std::printf("%-22s link %8.0f req/s with 64 requests in flight (SM4)\n", "in flight",
                    link_in_flight(io, client, round_trips, 64));
        (void)mabrint::link::ws_clear_cipher_key(client, 1);
        // Back to plain on both sides before the pushes, which the server never encrypts.
        server.keyed = false;

        const double bare_rate = run_on(io, bare_pushes("127.0.0.1", server.port()));
        const auto start = Clock::now();
        auto blast = [&]() -> asio::awaitable<std::optional<mabrint::Result<json>>> {
            co_return co_await mabrint::link::ws_request(client, "blast", json::object(), 1);
        };
        // Started without waiting for its result, because the server sends no reply to this
        // request's id; the end of the run is told by the push count instead.
        auto trigger = asio::co_spawn(io, blast(), asio::use_future);
        all_pushed.get_future().wait();
        const double link_rate = push_count / std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%-22s link %8.0f pushes/s as events | bare read+parse %8.0f pushes/s | ratio %.2f "
                    "(goal >= 50000/s)\n",
                    "pushes, one core", link_rate, bare_rate, link_rate / bare_rate);
        (void)mabrint::link::ws_disconnect_all(client);
        // The coroutine uses blast and client, so it must end before this block does. wait()
        // leaves its result unread.
        trigger.wait();
    }
    work.reset();
    // stop() also ends run() if handlers are still pending, so the join below can finish.
    io.stop();
    worker.join();
    return 0;
}
