// The native half of scripts/bench-push. Logs in to cluster 1 of a running
// simulator as a placer (a plain test client) and, with --link, also through
// the terminal's own link as the page would, and with --bare as a bare client
// (the baseline of the link); prints {"ready":true}, waits for "go" on stdin,
// then places the orders in batches. Each filled order makes the simulator
// push 101 (accepted), 102 (the fill) and 101 (filled) to every connection of
// the account. It waits until the link and the bare client have received all
// of them and prints when and what their reader steps took; with neither it
// only places them (the page is the receiver then). The link connects before
// the bare client with --link-first, after it otherwise.
//   mabrint_push_bench_client PORT USER PASSWORD ORDERS [--link] [--bare] [--link-first]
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

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "link/sm4_cipher.hpp"
#include "link/websocket_client.hpp"
#include "support/sim_client.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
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

// The page's handshake over either client's request: RSA-OAEP client
// random, the derived key text sealed back; the SM4 session key it agrees.
template <class Request>
mabrint::Result<Sm4Key> handshake(Request&& request) {
    Bytes client_random = random_bytes(8);
    auto sealed_random = demo_public_key().oaep_encrypt(client_random);
    if (!sealed_random.ok()) return mabrint::make_error(sealed_random.error());
    mabrint::Result<json> first = request("01", {{"clientRandom", base64_encode(*sealed_random)}});
    if (!first.ok()) return mabrint::make_error(first.error());
    auto server_random = base64_decode((*first)["cipherRandom"].get<std::string>());
    if (!server_random.ok()) return mabrint::make_error(server_random.error());
    std::string key_text = derive_key_text(*server_random, demo_shared_text(), client_random);
    auto sealed_key = demo_public_key().oaep_encrypt(Bytes(key_text.begin(), key_text.end()));
    if (!sealed_key.ok()) return mabrint::make_error(sealed_key.error());
    mabrint::Result<json> second = request("02", {{"clientDecode", base64_encode(*sealed_key)}});
    if (!second.ok()) return mabrint::make_error(second.error());
    if (*second != true) return mabrint::make_error("the handshake was refused");
    return session_key_from_text(key_text);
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
        auto key = handshake([this](const char* cmd, json data) { return request(cmd, std::move(data)); });
        if (!key.ok()) return mabrint::make_error(key.error());
        auto keyed = mabrint::link::ws_set_cipher_key(client_, std::vector<std::uint8_t>(key->begin(), key->end()), kCluster);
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

// The baseline: a plain Beast WebSocket read on a thread of its own, the
// link's SM4 decryption and nlohmann's parser, counting the order and deal
// pushes and doing nothing else with them.
class BareReceiver {
public:
    explicit BareReceiver(std::uint64_t expected) : expected_(expected) {}
    ~BareReceiver() {
        // Ends a read under way: the socket's own shutdown is safe from here.
        if (reader_.joinable()) {
            ::shutdown(beast::get_lowest_layer(ws_).socket().native_handle(), SHUT_RDWR);
            reader_.join();
        }
    }

    mabrint::Status connect_and_login(std::uint16_t port, const std::string& user, const std::string& password) {
        beast::error_code ec;
        beast::get_lowest_layer(ws_).connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
        if (!ec) ws_.handshake("127.0.0.1:" + std::to_string(port), "/", ec);
        if (ec) return mabrint::make_error("connect: " + ec.message());
        ws_.binary(true);
        ws_.auto_fragment(false);
        auto key = handshake([this](const char* cmd, json data) { return request(cmd, std::move(data)); });
        if (!key.ok()) return mabrint::make_error(key.error());
        key_.emplace();
        std::copy(key->begin(), key->end(), key_->begin());
        auto login = request("03", {{"username", user}, {"password", password}, {"clientId", 0}});
        if (!login.ok()) return mabrint::make_error(login.error());
        reader_ = std::thread([this] { read_pushes(); });
        return {};
    }

    double wait_all(std::chrono::seconds timeout) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, timeout, [&] { return done_at_ > 0; });
        return done_at_;
    }
    std::uint64_t received() const { return count_.load(); }
    // The reader's steps until the last push; read once wait_all has returned.
    json marks() const {
        return {{"firstOrderPushAtMs", first_at_}, {"frames", frames_}, {"readMs", read_ms_},
                {"readWaitingMs", read_waiting_ms_}, {"mostUnreadBytes", most_unread_},
                {"decryptMs", decrypt_ms_}, {"parseMs", parse_ms_}};
    }

private:
    // One request of the handshake or the login, answered before any push comes.
    mabrint::Result<json> request(const std::string& cmd, json data) {
        const std::uint32_t id = next_id_++;
        std::string body = json{{"id", id}, {"cmd", cmd}, {"data", std::move(data)}}.dump();
        if (key_) {
            auto sealed = mabrint::link::encrypt_message(body, *key_);
            if (!sealed) return mabrint::make_error(sealed.error());
            body = std::move(*sealed);
        }
        beast::error_code ec;
        ws_.write(asio::buffer(body), ec);
        for (;;) {
            beast::flat_buffer buffer;
            if (!ec) ws_.read(buffer, ec);
            if (ec) return mabrint::make_error(cmd + ": " + ec.message());
            std::string text = beast::buffers_to_string(buffer.data());
            if (key_) {
                auto plain = mabrint::link::decrypt_message(text, *key_);
                if (!plain) return mabrint::make_error(plain.error());
                text = std::move(*plain);
            }
            json reply = json::parse(text, nullptr, false);
            if (!reply.is_object() || reply.value("id", json()) != id) continue;
            if (reply.contains("errorMsg")) return mabrint::make_error(reply["errorMsg"].dump());
            return reply.value("data", json());
        }
    }

    void read_pushes() {
        using Clock = std::chrono::steady_clock;
        const auto ms = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::milli>(to - from).count();
        };
        beast::flat_buffer buffer;
        for (;;) {
            buffer.clear();
            beast::error_code ec;
            // as the link's marks: a read begun with bytes waiting costs the reader alone
            int unread = 0;
            if (::ioctl(beast::get_lowest_layer(ws_).socket().native_handle(), FIONREAD, &unread) != 0) unread = 0;
            const auto t0 = Clock::now();
            ws_.read(buffer, ec);
            if (ec) return;
            const auto t1 = Clock::now();
            const auto bytes = buffer.cdata();
            auto plain = mabrint::link::decrypt_message(
                std::string_view(static_cast<const char*>(bytes.data()), bytes.size()), *key_);
            const auto t2 = Clock::now();
            if (!plain) continue;
            json message = json::parse(*plain, nullptr, false);
            const auto t3 = Clock::now();
            if (count_.load() < expected_) {
                frames_ += 1;
                (unread > 0 ? read_ms_ : read_waiting_ms_) += ms(t0, t1);
                most_unread_ = std::max(most_unread_, unread);
                decrypt_ms_ += ms(t1, t2);
                parse_ms_ += ms(t2, t3);
            }
            const auto cmd = message.is_object() ? message.find("cmd") : message.end();
            if (cmd == message.end() || (*cmd != "101" && *cmd != "102")) continue;
            if (count_.load() == 0) first_at_ = epoch_ms();
            if (count_.fetch_add(1) + 1 == expected_) {
                std::lock_guard lk(mu_);
                done_at_ = epoch_ms();
                cv_.notify_all();
            }
        }
    }

    std::uint64_t expected_;
    asio::io_context ioc_;
    websocket::stream<beast::tcp_stream> ws_{ioc_};
    std::optional<mabrint::link::CipherKey> key_;
    std::uint32_t next_id_ = 1;
    std::thread reader_;
    std::atomic<std::uint64_t> count_{0};
    double first_at_ = 0;
    std::uint64_t frames_ = 0;
    double read_ms_ = 0, read_waiting_ms_ = 0, decrypt_ms_ = 0, parse_ms_ = 0;
    int most_unread_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;
    double done_at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return fail("usage: mabrint_push_bench_client PORT USER PASSWORD ORDERS [--link] [--bare] [--link-first]");
    const auto port = static_cast<std::uint16_t>(std::stoi(argv[1]));
    const std::string user = argv[2];
    const std::string password = argv[3];
    const int orders = std::stoi(argv[4]);
    bool with_link = false, with_bare = false, link_first = false;
    for (int i = 5; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--link") with_link = true;
        else if (flag == "--bare") with_bare = true;
        else if (flag == "--link-first") link_first = true;
        else return fail("unknown option " + flag);
    }
    if (orders <= 0) return fail("ORDERS must be positive");
    const std::uint64_t expected = static_cast<std::uint64_t>(orders) * 3;

    SimClient placer;
    if (auto s = placer.connect(port); !s.ok()) return fail("placer: " + s.error());
    if (auto s = placer.login(user, password); !s.ok()) return fail("placer login: " + s.error());
    std::unique_ptr<LinkReceiver> link;
    std::unique_ptr<BareReceiver> bare;
    // The simulator writes to the account's connections in the order they came.
    for (const bool link_turn : {link_first, !link_first}) {
        if (link_turn && with_link) {
            link = std::make_unique<LinkReceiver>(expected);
            if (auto s = link->connect_and_login(port, user, password); !s.ok()) return fail("link: " + s.error());
        }
        if (!link_turn && with_bare) {
            bare = std::make_unique<BareReceiver>(expected);
            if (auto s = bare->connect_and_login(port, user, password); !s.ok()) return fail("bare client: " + s.error());
        }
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
    if (bare) {
        const double done_at = bare->wait_all(std::chrono::seconds(300));
        if (done_at <= 0) return fail("the bare client received " + std::to_string(bare->received()) + " of " +
                                      std::to_string(expected) + " pushes");
        out["bare"] = bare->marks();
        out["bare"]["doneAtMs"] = done_at;
        out["bare"]["received"] = bare->received();
    }
    std::printf("%s\n", out.dump().c_str());
    std::fflush(stdout);
    // Stay connected until told to go, so the receiver of this run is not
    // torn down while the simulator still writes.
    std::getline(std::cin, line);
    return 0;
}
