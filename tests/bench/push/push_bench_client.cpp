// The native half of scripts/bench-push. Logs in to cluster 1 of a running
// simulator as a placer (a plain test client) and, with --link, also through
// the terminal's own link as the page would; prints {"ready":true}, waits for
// "go" on stdin, then places the orders in batches. Each filled order makes
// the simulator push 101 (accepted), 102 (the fill) and 101 (filled) to every
// connection of the account. With --link it waits until the link has
// received all of them and prints when; without it, it only places them
// (the page is the receiver then).
//   mabrint_push_bench_client PORT USER PASSWORD ORDERS [--link]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "link/websocket_client.hpp"
#include "support/sim_client.hpp"

namespace {

namespace asio = boost::asio;
using nlohmann::json;
using namespace mabrint::sim;
using namespace mabrint::sim::testing;

constexpr std::int64_t kCluster = 1;
constexpr int kBatch = 500;
// A buy that fills whole at the first ask level of 601398 in the demo scenario.
const json kOrder = {{"code", "601398"}, {"market", 1}, {"price", 61800}, {"quantity", 100},
                     {"priceType", 2}, {"side", 1}};

double epoch_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int fail(const std::string& text) {
    std::fprintf(stderr, "push bench client: %s\n", text.c_str());
    return 1;
}

// The terminal's link on its own I/O threads, counting order and deal pushes.
class LinkReceiver {
public:
    explicit LinkReceiver(std::uint64_t expected) : expected_(expected) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~LinkReceiver() {
        (void)mabrint::link::ws_disconnect_all(client_);
        work_.reset();
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }

    // The page's handshake: RSA-OAEP client random, the derived key text
    // sealed back, the SM4 key on the link, then LOGIN and its session.
    mabrint::Status connect_and_login(std::uint16_t port, const std::string& user, const std::string& password) {
        auto gen = await(mabrint::link::ws_connect(client_, emitter(), "ws://127.0.0.1:" + std::to_string(port), kCluster));
        if (!gen.ok()) return mabrint::make_error(gen.error());
        Bytes client_random = random_bytes(8);
        auto sealed_random = demo_public_key().oaep_encrypt(client_random);
        if (!sealed_random.ok()) return mabrint::make_error(sealed_random.error());
        auto first = request("01", {{"clientRandom", base64_encode(*sealed_random)}});
        if (!first.ok()) return mabrint::make_error(first.error());
        auto server_random = base64_decode((*first)["cipherRandom"].get<std::string>());
        if (!server_random.ok()) return mabrint::make_error(server_random.error());
        std::string key_text = derive_key_text(*server_random, demo_shared_text(), client_random);
        auto sealed_key = demo_public_key().oaep_encrypt(Bytes(key_text.begin(), key_text.end()));
        if (!sealed_key.ok()) return mabrint::make_error(sealed_key.error());
        auto second = request("02", {{"clientDecode", base64_encode(*sealed_key)}});
        if (!second.ok()) return mabrint::make_error(second.error());
        if (*second != true) return mabrint::make_error("the handshake was refused");
        Sm4Key key = session_key_from_text(key_text);
        auto keyed = mabrint::link::ws_set_cipher_key(client_, std::vector<std::uint8_t>(key.begin(), key.end()), kCluster);
        if (!keyed.ok()) return mabrint::make_error(keyed.error());
        auto login = request("03", {{"username", user}, {"password", password}, {"clientId", 0}});
        if (!login.ok()) return mabrint::make_error(login.error());
        auto session = mabrint::link::ws_set_session(client_, (*login)["session"].get<std::string>(), kCluster);
        if (!session.ok()) return mabrint::make_error(session.error());
        return {};
    }

    // The wall-clock time at which the last expected push arrived, or 0.
    double wait_all(std::chrono::seconds timeout) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, timeout, [&] { return done_at_ > 0; });
        return done_at_;
    }
    std::uint64_t received() const { return count_.load(); }
    double first_at() const { return first_at_.load(); }

private:
    mabrint::EventEmitter emitter() {
        return [this](const std::string& name, const json& payload) {
            if (name != "ws_push") return;
            // Read the payload as a page listener would.
            json p = mabrint::parsed_json(payload);
            const auto& cmd = p["cmd"];
            if (cmd != "101" && cmd != "102") return;
            // Stamped before the count moves, so it is set once the last push is counted.
            if (count_.load() == 0) {
                double none = 0;
                first_at_.compare_exchange_strong(none, epoch_ms());
            }
            if (count_.fetch_add(1) + 1 == expected_) {
                std::lock_guard lk(mu_);
                done_at_ = epoch_ms();
                cv_.notify_all();
            }
        };
    }
    template <class T>
    mabrint::Result<T> await(asio::awaitable<mabrint::Result<T>> op) {
        std::promise<mabrint::Result<T>> done;
        auto outcome = done.get_future();
        asio::co_spawn(
            ioc_,
            [&done, op = std::move(op)]() mutable -> asio::awaitable<void> { done.set_value(co_await std::move(op)); },
            asio::detached);
        return outcome.get();
    }
    mabrint::Result<json> request(const std::string& cmd, json data) {
        return await(mabrint::link::ws_request(client_, cmd, std::move(data), kCluster));
    }

    std::uint64_t expected_;
    std::atomic<std::uint64_t> count_{0};
    std::atomic<double> first_at_{0};
    std::mutex mu_;
    std::condition_variable cv_;
    double done_at_ = 0;
    asio::io_context ioc_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(ioc_);
    mabrint::link::WebSocketClient client_{ioc_.get_executor()};
    std::vector<std::thread> threads_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return fail("usage: mabrint_push_bench_client PORT USER PASSWORD ORDERS [--link]");
    const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    const std::string user = argv[2];
    const std::string password = argv[3];
    const int orders = std::stoi(argv[4]);
    const bool with_link = argc > 5 && std::string(argv[5]) == "--link";
    if (orders <= 0) return fail("ORDERS must be positive");
    const std::uint64_t expected = static_cast<std::uint64_t>(orders) * 3;

    SimClient placer;
    if (auto s = placer.connect(port); !s.ok()) return fail("placer: " + s.error());
    if (auto s = placer.login(user, password); !s.ok()) return fail("placer login: " + s.error());
    std::unique_ptr<LinkReceiver> link;
    if (with_link) {
        link = std::make_unique<LinkReceiver>(expected);
        if (auto s = link->connect_and_login(port, user, password); !s.ok()) return fail("link: " + s.error());
    }
    std::printf("{\"ready\":true}\n");
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line) || line != "go") return fail("expected go on stdin");

    const double sent_at = epoch_ms();
    for (int done = 0; done < orders;) {
        const int n = std::min(kBatch, orders - done);
        json list = json::array();
        for (int i = 0; i < n; ++i) list.push_back(kOrder);
        auto reply = placer.request("11", {{"orders", std::move(list)}}, std::chrono::seconds(60));
        if (!reply.ok()) return fail("placing orders: " + reply.error());
        done += n;
    }
    const double placed_at = epoch_ms();
    json out = {{"sentAtMs", sent_at}, {"placedAtMs", placed_at}, {"expected", expected}};
    if (link) {
        const double done_at = link->wait_all(std::chrono::seconds(300));
        if (done_at <= 0) return fail("the link received " + std::to_string(link->received()) + " of " +
                                      std::to_string(expected) + " pushes");
        out["firstAtMs"] = link->first_at();
        out["doneAtMs"] = done_at;
        out["received"] = link->received();
    }
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    // Stay connected until told to go, so the receiver of this run is not
    // torn down while the simulator still writes.
    std::getline(std::cin, line);
    return 0;
}
