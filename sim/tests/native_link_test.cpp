// The simulator against the terminal's own link: handshake through
// ws_request, the key handed to ws_set_cipher_key, then encrypted requests,
// pushes, heartbeats and the disconnect reason as the link reports them.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio.hpp>

#include "link/websocket_client.hpp"
#include "support/running_sim.hpp"

namespace mabrint::sim::testing {
namespace {

namespace asio = boost::asio;
using nlohmann::json;

// Collects the link's events, which arrive on the io threads, for a test thread that waits for one
// of them. Events are kept and not consumed: two waits for the same name and condition return the
// same, oldest event, so a test that expects a later one needs a condition that tells them apart.
class Events {
public:
    // The returned function holds a pointer to this object, so the object must outlive the link's
    // use of it.
    EventEmitter emitter() {
        return [this](const std::string& name, const json& payload) {
            std::lock_guard lk(mu_);
            events_.push_back({{"name", name}, {"payload", mabrint::parsed_json(payload)}});
            cv_.notify_all();
        };
    }
    std::optional<json> wait(const std::string& name, const std::function<bool(const json&)>& pred = nullptr) {
        std::unique_lock lk(mu_);
        std::optional<json> found;
        // The condition is tested before the first sleep, so an event that came before the call
        // counts too. After five seconds without a match the result is empty.
        cv_.wait_for(lk, std::chrono::seconds(5), [&] {
            for (const auto& e : events_)
                if (e["name"] == name && (!pred || pred(e["payload"]))) {
                    found = e["payload"];
                    return true;
                }
            return false;
        });
        return found;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json> events_;
};

// Runs the terminal's own link against a simulator in the same process. Two io threads drive the
// link while the test thread blocks in await, and what the link emits lands in events.
// connect_and_login must come before encrypted requests on a cluster, and the link object serves
// both clusters side by side.
class SimNativeLink : public ::testing::Test {
protected:
    SimNativeLink() : sim(fast_pings()) {
        // Started in the constructor's body, when the members the threads use have been built.
        for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
    }
    ~SimNativeLink() override {
        (void)link::ws_disconnect_all(client);
        // Order matters here: the connections are closed while the io threads still run, then the
        // guard is released and the context stopped, and the threads are joined before the members
        // they use are destroyed.
        work.reset();
        ioc.stop();
        for (auto& t : threads) t.join();
    }
    static SimOptions fast_pings() {
        SimOptions o;
        // Short enough that a heartbeat arrives well within the five seconds an event is waited
        // for.
        o.ping_interval = std::chrono::milliseconds(100);
        return o;
    }

    // Turns a coroutine into a blocking call: it is started on the io context, and the test thread
    // waits for the result through a promise.
    template <class T>
    Result<T> await(asio::awaitable<Result<T>> op) {
        // The coroutine refers to this local promise. That holds because the function does not
        // return before the value is set. Call it from the test thread, since it would block an io
        // thread.
        std::promise<Result<T>> done;
        auto outcome = done.get_future();
        asio::co_spawn(
            ioc,
            [&done, op = std::move(op)]() mutable -> asio::awaitable<void> { done.set_value(co_await std::move(op)); },
            asio::detached);
        return outcome.get();
    }
    Result<json> request(const std::string& cmd, json data = json::object(), std::int64_t cluster = 1) {
        return await(link::ws_request(client, cmd, std::move(data), cluster));
    }

    // The page's handshake, its key set on the link, then LOGIN and the session.
    void connect_and_login(std::int64_t cluster, std::uint16_t port) {
        auto gen = await(link::ws_connect(client, events.emitter(), "ws://127.0.0.1:" + std::to_string(port), cluster));
        ASSERT_TRUE(gen.ok()) << gen.error();
        // The random bytes go out encrypted with the public key and must come back unchanged in
        // serverRandom, which only a holder of the private key can manage.
        Bytes client_random = random_bytes(8);
        auto first = request("01", {{"clientRandom", base64_encode(demo_public_key().oaep_encrypt(client_random).value())}}, cluster);
        ASSERT_TRUE(first.ok()) << first.error();
        ASSERT_EQ(base64_decode((*first)["serverRandom"].get<std::string>()).value(), client_random);
        Bytes server_random = base64_decode((*first)["cipherRandom"].get<std::string>()).value();
        // Both sides derive the same text from the server's random, the shared text and the
        // client's random, in this order.
        std::string key_text = derive_key_text(server_random, demo_shared_text(), client_random);
        Bytes sealed = demo_public_key().oaep_encrypt(Bytes(key_text.begin(), key_text.end())).value();
        auto second = request("02", {{"clientDecode", base64_encode(sealed)}}, cluster);
        ASSERT_TRUE(second.ok()) << second.error();
        ASSERT_EQ(*second, true);
        Sm4Key key = session_key_from_text(key_text);
        // Set only after the second reply: both handshake requests and their replies travel
        // unencrypted, and a key set earlier would make the link encrypt the second one.
        ASSERT_TRUE(link::ws_set_cipher_key(client, std::vector<std::uint8_t>(key.begin(), key.end()), cluster).ok());
        auto login = request("03", {{"username", "100001"}, {"password", "demo123"}, {"clientId", 0}}, cluster);
        ASSERT_TRUE(login.ok()) << login.error();
        // From here on the link adds the session to requests by itself, so the tests do not pass
        // it. A failed ASSERT in this helper leaves only the helper, not the test that called it.
        ASSERT_TRUE(link::ws_set_session(client, (*login)["session"].get<std::string>(), cluster).ok());
    }

    RunningSim sim;
    asio::io_context ioc;
    // Keeps run() from returning while no operation is pending, as is the case before the first
    // connection.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
    // Declared after the io context whose executor it uses, and therefore destroyed before it.
    link::WebSocketClient client{ioc.get_executor()};
    Events events;
    std::vector<std::thread> threads;
};

TEST_F(SimNativeLink, HandshakeLoginAndEncryptedRoundTripsOnBothClusters) {
    connect_and_login(1, sim.ports.cluster1);
    connect_and_login(2, sim.ports.cluster2);
    // The link inserted the session; the simulator checked it and pushed funds.
    auto reply = request("15", json::object(), 2);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The cluster is part of the condition because both connections report into the same events.
    auto push = events.wait("ws_push", [](const json& p) { return p["cmd"] == "151" && p["cluster"] == 2; });
    ASSERT_TRUE(push.has_value());
    EXPECT_EQ((*push)["data"]["asset"][0]["buyingPower"], 300000.5);

    auto order = request("10", {{"code", "600000"}, {"market", 1}, {"price", 85500}, {"quantity", 100},
                                {"priceType", 2}, {"side", 1}});
    ASSERT_TRUE(order.ok()) << order.error();
    auto filled = events.wait("ws_push", [&](const json& p) {
        // Matches both the xid and the filled status, since the order is also pushed when it is
        // accepted. At 8.55 the buy meets the best ask and fills.
        return p["cmd"] == "101" && p["data"]["xid"] == (*order)["xid"] && p["data"]["status"] == 1;
    });
    ASSERT_TRUE(filled.has_value());
    EXPECT_EQ((*filled)["cluster"], 1);

    // The server's error text comes back as the request's failure.
    auto refused = request("05", {{"orderSeq", "x"}, {"dealSeq", 0}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "请求参数错误: orderSeq, dealSeq");

    // Everything the link sent after the key was encrypted and read back whole.
    auto log = sim.control("GET", "/control/received?cluster=1").body["entries"];
    // A frame the simulator could not decrypt would be logged with another kind.
    for (const auto& e : log) EXPECT_EQ(e["kind"], "request");
}

TEST_F(SimNativeLink, PushErrorsHeartbeatsAndTheCloseReasonReachTheLink) {
    connect_and_login(1, sim.ports.cluster1);
    ASSERT_EQ(sim.control("POST", "/control/push-error", {{"cluster", 1}, {"cmd", "10"}, {"errorMsg", "柜台繁忙"}}).status, 200u);
    auto err = events.wait("ws_push_error");
    ASSERT_TRUE(err.has_value());
    // Compares the whole payload, so a field added to the event fails here as well.
    EXPECT_EQ(*err, (json{{"cluster", 1}, {"cmd", "10"}, {"errorMsg", "柜台繁忙"}}));

    EXPECT_TRUE(events.wait("ws_heartbeat", [](const json& p) { return p["kind"] == "ping"; }).has_value());

    ASSERT_EQ(sim.control("POST", "/control/close", {{"cluster", 1}, {"code", 4001}, {"reason", "bye"}}).status, 200u);
    auto gone = events.wait("ws_disconnected");
    ASSERT_TRUE(gone.has_value());
    // The link builds this text from its own wording, the close reason and the close code.
    EXPECT_EQ((*gone)["reason"], "连接断开，请重新登录（bye (4001)）");
}

TEST_F(SimNativeLink, ForcedErrorReplyAndDropReachTheLink) {
    connect_and_login(1, sim.ports.cluster1);
    ASSERT_EQ(sim.control("POST", "/control/next-reply", {{"cluster", 1}, {"cmd", "15"}, {"errorMsg", "系统维护中"}}).status, 200u);
    auto r = request("15");
    ASSERT_FALSE(r.ok());
    // The forced text replaces the normal answer, and the link reports it as a failed request like
    // any other refusal.
    EXPECT_EQ(r.error(), "系统维护中");

    ASSERT_EQ(sim.control("POST", "/control/drop", {{"cluster", 1}}).status, 200u);
    auto gone = events.wait("ws_disconnected");
    ASSERT_TRUE(gone.has_value());
    // Without a close frame: the stream ends or reading fails.
    EXPECT_TRUE((*gone)["reason"] == "连接断开，请重新登录" || (*gone)["reason"] == "请检查网络连接") << *gone;
}

// The link stops waiting after 400 ms while the upgrade is answered after 1200 ms, so the answer
// reaches a client that has already given up. Neither side may keep a connection from it.
TEST_F(SimNativeLink, AHandshakeAnsweredPastTheLimitLeavesNoConnection) {
    link::LinkTimings quick;
    quick.connect_timeout = std::chrono::milliseconds(400);
    // A client of its own with a short limit. The fixture's destructor disconnects only the shared
    // client, so this test has to disconnect this one itself.
    link::WebSocketClient impatient(ioc.get_executor(), quick);
    ASSERT_EQ(sim.control("POST", "/control/handshake-delay", {{"cluster", 2}, {"delayMs", 1200}}).status, 200u);
    auto late = await(link::ws_connect(impatient, events.emitter(), "ws://127.0.0.1:" + std::to_string(sim.ports.cluster2), 2));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error(), "连接超时：WebSocket 连接未在时限内建立");
    // Once the late answer was due, the simulator holds nothing for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The simulator still holds the delayed upgrade when the link gives up, so its list is polled,
    // for five seconds at most, until it is empty.
    while (!sim.control("GET", "/control/connections").body.empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim.control("GET", "/control/connections").body, json::array());
    EXPECT_FALSE(link::ws_is_connected(impatient, 2).value());
    // The delay was for one upgrade only.
    EXPECT_TRUE(await(link::ws_connect(impatient, events.emitter(), "ws://127.0.0.1:" + std::to_string(sim.ports.cluster2), 2)).ok());
    (void)link::ws_disconnect_all(impatient);
}

}  // namespace
}  // namespace mabrint::sim::testing
