/*
 * Runs the WebSocket client against servers on the loopback interface and checks what its callers
 * can observe: the outcome of each request, the frames a server recorded and the events emitted. A
 * server's behaviour is a coroutine script, which usually waits for a first request so that the
 * test decides when it acts. Requests give futures that finish waits on, while pending counts the
 * entries still awaiting an answer. State is kept per cluster: a connection, an id counter, a
 * session, a key and a generation that rises with each connect attempt.
 */
#include "link/websocket_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <set>

#include "link/sm4_cipher.hpp"
#include "link_test_support.hpp"
#include "loopback_servers.hpp"

namespace mabrint::link::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Built outside the server coroutines: GCC 12 rejects braced JSON literals
// inside a coroutine body.
std::string reply_text(const json& id, const json& cmd, const json& data) {
    return json{{"id", id}, {"cmd", cmd}, {"data", data}}.dump();
}

// Answers every binary request with its own id, cmd and data, after
// recording it; optionally through SM4.
ServerScript echo_server(TestWsServer*& self, std::optional<CipherKey> key = std::nullopt) {
    // The script is needed to construct the server, before the server's address exists, so the
    // pointer is captured by reference and read when a frame arrives. A test must set it before
    // connecting and declare it ahead of the server, so that it outlives the script.
    return [&self, key](ServerConn& conn) -> asio::awaitable<void> {
        for (;;) {
            auto frame = co_await conn.read();
            if (!frame) co_return;
            // Recorded before decryption, so received() shows the bytes as they came over the
            // wire.
            self->record(*frame);
            std::string body = frame->payload;
            if (key) body = decrypt_message(body, *key).value();
            const json request = json::parse(body);
            std::string reply = reply_text(request["id"], request["cmd"], request["data"]);
            if (key) reply = encrypt_message(reply, *key).value();
            co_await conn.send(reply);
        }
    };
}

// Records requests and never answers.
ServerScript silent_server(TestWsServer*& self) {
    return [&self](ServerConn& conn) -> asio::awaitable<void> {
        while (auto frame = co_await conn.read()) self->record(*frame);
    };
}

class WebSocketClientTest : public LinkTest {};

TEST_F(WebSocketClientTest, RequestsAreNumberedFromOneAndAnswered) {
    TestWsServer* server = nullptr;
    TestWsServer echo(echo_server(server));
    server = &echo;

    // The value of a successful connect is the cluster's generation, which starts at 1.
    ASSERT_EQ(connect(echo.url()).value(), 1u);
    EXPECT_TRUE(ws_is_connected(*client_, 1).value());
    auto first = request("03", json::parse(R"({"b":1,"a":"中"})"));
    EXPECT_EQ(outcome_text(finish(first)), R"({"a":"中","b":1})");
    auto second = request("04", json::array({1, 2.5}));
    EXPECT_EQ(outcome_text(finish(second)), "[1,2.5]");

    const auto received = echo.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(received[0].text);  // always a binary frame
    EXPECT_EQ(received[0].payload, R"({"id":1,"cmd":"03","data":{"a":"中","b":1}})");
    EXPECT_EQ(received[1].payload, R"({"id":2,"cmd":"04","data":[1,2.5]})");
    // An answered request takes its entry with it.
    EXPECT_EQ(pending(), 0u);
    EXPECT_TRUE(events_.events().empty());  // a connect emits nothing, answers neither
}

TEST_F(WebSocketClientTest, RepliesInAnyOrderReachTheirRequests) {
    TestWsServer* server = nullptr;
    TestWsServer reverse([&server](ServerConn& conn) -> asio::awaitable<void> {
        std::vector<json> held;
        // Nothing is answered until all three requests have arrived, so they are certain to be
        // waiting at the same time.
        while (held.size() < 3) {
            auto frame = co_await conn.read();
            if (!frame) co_return;
            held.push_back(json::parse(frame->payload));
        }
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            // The replies carry cmd "r" although the requests used "q": a reply finds its request
            // by id alone.
            co_await conn.send(reply_text((*it)["id"], "r", (*it)["data"]));
        }
        // Reading on keeps the script running until the client goes away.
        while (co_await conn.read()) {
        }
    });
    server = &reverse;
    ASSERT_TRUE(connect(reverse.url()).ok());
    auto a = request("q", "a");
    auto b = request("q", "b");
    auto c = request("q", "c");
    EXPECT_EQ(outcome_text(finish(a)), "\"a\"");
    EXPECT_EQ(outcome_text(finish(b)), "\"b\"");
    EXPECT_EQ(outcome_text(finish(c)), "\"c\"");
}

TEST_F(WebSocketClientTest, ServerAnswersDecideTheOutcome) {
    // Each request's data names the answer the server gives to its id.
    TestWsServer scripted([](ServerConn& conn) -> asio::awaitable<void> {
        while (auto frame = co_await conn.read()) {
            const json request = json::parse(frame->payload);
            std::string answer = request["data"].get<std::string>();
            const std::string id = std::to_string(request["id"].get<std::uint32_t>());
            // Puts the request's real id in place of the first upper-case ID, so for the first
            // request {"id":ID,...} becomes {"id":1,...}. Each case text must contain it, because
            // replace throws when find has found nothing.
            answer.replace(answer.find("ID"), 2, id);
            co_await conn.send(answer);
        }
    });
    // A non-empty errorMsg decides for failure. An empty one is ignored, an errorId alone does not
    // fail the request, and missing data is delivered as null.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"id":ID,"cmd":"x","errorMsg":"资金不足"})", "error: 资金不足"},
        {R"({"id":ID,"cmd":"x","errorMsg":"","data":{"ok":1}})", R"({"ok":1})"},
        {R"({"id":ID,"cmd":"x"})", "null"},
        {R"({"id":ID,"cmd":"x","data":null,"errorId":3})", "null"},
        {R"([ID,"x",[1],null])", "[1]"},
    };
    ASSERT_TRUE(connect(scripted.url()).ok());
    for (const auto& [answer, expected] : cases) {
        auto r = request("x", answer);
        EXPECT_EQ(outcome_text(finish(r)), expected) << answer;
    }
    // An answer that reached its request is not reported as an event as well, not even when it was
    // an error.
    EXPECT_TRUE(events_.events().empty());
}

TEST_F(WebSocketClientTest, UnmatchedMessagesBecomePushEvents) {
    // Sent after one request arrives; "end" marks that all were handled.
    const std::vector<std::string> messages = {
        R"({"cmd":"p1","data":{"z":1,"a":2}})",
        R"({"cmd":"p2"})",                                   // no data: nothing
        R"({"cmd":"p3","errorMsg":"坏了","data":1})",
        R"({"id":99,"cmd":"late","data":"x"})",              // no waiter under 99
        R"({"id":98,"cmd":"late","errorMsg":"e"})",
        R"({"id":5,"errorMsg":"no cmd"})",                   // not a response, still an error
        R"({"cmd":7,"errorMsg":"cmd not text"})",
        R"({"cmd":"x","id":-1,"errorMsg":""})",              // not a response, empty error: nothing
        R"(not json)",
        "\xFF\xFE",                                          // not UTF-8
        R"({"cmd":"end","data":true})",
    };
    TestWsServer pusher([&messages](ServerConn& conn) -> asio::awaitable<void> {
        if (!co_await conn.read()) co_return;
        for (const auto& m : messages) co_await conn.send(m);
        while (co_await conn.read()) {
        }
    });
    ASSERT_TRUE(connect(pusher.url()).ok());
    auto trigger = request("go", json::object());
    ASSERT_TRUE(events_.wait_for([](const auto& e) { return !e.empty() && e.back().payload.value("cmd", "") == "end"; }));
    // Eleven messages give seven events. Silent are p2, the one with an empty errorMsg and id -1,
    // the text that is not JSON and the bytes that are not UTF-8. A non-empty errorMsg wins over
    // data, as p3 shows, and in a message that is no valid response it is reported with an empty
    // cmd, even where a cmd of the wrong type was present.
    EXPECT_EQ(events_.lines(), (std::vector<std::string>{
                                   R"(ws_push {"cluster":1,"cmd":"p1","data":{"a":2,"z":1}})",
                                   R"(ws_push_error {"cluster":1,"cmd":"p3","errorMsg":"坏了"})",
                                   R"(ws_push {"cluster":1,"cmd":"late","data":"x"})",
                                   R"(ws_push_error {"cluster":1,"cmd":"late","errorMsg":"e"})",
                                   R"(ws_push_error {"cluster":1,"cmd":"","errorMsg":"no cmd"})",
                                   R"(ws_push_error {"cluster":1,"cmd":"","errorMsg":"cmd not text"})",
                                   R"(ws_push {"cluster":1,"cmd":"end","data":true})",
                               }));
    EXPECT_EQ(pending(), 1u);  // the trigger itself is never answered
}

TEST_F(WebSocketClientTest, TextFramesAndHeartbeatsBecomeEvents) {
    TestWsServer chatty([](ServerConn& conn) -> asio::awaitable<void> {
        if (!co_await conn.read()) co_return;
        co_await conn.send("abc", true);
        co_await conn.send(R"({"cmd":"not-text","data":1})", true);  // a text frame is never parsed
        co_await conn.ping();
        co_await conn.pong();
        while (co_await conn.read()) {
        }
    });
    // A negative cluster is an ordinary key and comes back unchanged in the events.
    ASSERT_TRUE(connect(chatty.url(), -4).ok());
    auto trigger = request("go", json::object(), -4);
    ASSERT_TRUE(events_.wait_count(4));
    const auto lines = events_.lines();
    EXPECT_EQ(lines[0], R"(ws_message {"cluster":-4,"data":[97,98,99]})");
    // A starts-with test: rfind from position 0 can match nowhere else. The JSON-looking text must
    // arrive as ws_message and not as a push.
    EXPECT_EQ(lines[1].rfind("ws_message ", 0), 0u);
    EXPECT_EQ(lines[2], R"(ws_heartbeat {"cluster":-4,"kind":"ping"})");
    EXPECT_EQ(lines[3], R"(ws_heartbeat {"cluster":-4,"kind":"pong"})");
}

TEST_F(WebSocketClientTest, TheReaderReportsWhyItsConnectionEnded) {
    struct Case {
        std::function<asio::awaitable<void>(ServerConn&)> end;
        const char* reason;
    };
    // The reason tells the endings apart. A close frame with a code gives its text and code, and
    // an empty text leaves just the space before (1001). A close without a code reads as no close
    // frame, a stream that ends without closing has no suffix, and a reset gets the network
    // message.
    const Case cases[] = {
        {[](ServerConn& c) { return c.close({websocket::close_code::normal, "bye"}); }, "连接断开，请重新登录（bye (1000)）"},
        {[](ServerConn& c) { return c.close({websocket::close_code::going_away, ""}); }, "连接断开，请重新登录（ (1001)）"},
        {[](ServerConn& c) { return c.close(websocket::close_reason{}); }, "连接断开，请重新登录（no close frame）"},
        {[](ServerConn& c) -> asio::awaitable<void> { c.end_stream(); co_return; }, "连接断开，请重新登录"},
        {[](ServerConn& c) -> asio::awaitable<void> { c.reset(); co_return; }, "请检查网络连接"},
    };
    std::int64_t cluster = 10;
    for (const auto& c : cases) {
        TestWsServer ending([&c](ServerConn& conn) -> asio::awaitable<void> {
            if (!co_await conn.read()) co_return;
            co_await c.end(conn);
            while (co_await conn.read()) {
            }
        });
        // This first connection is replaced before any request is sent on it, so its script never
        // gets as far as the ending.
        ASSERT_TRUE(connect(ending.url(), cluster).ok());
        const auto second = connect(ending.url(), cluster);  // generation 2 reports
        ASSERT_EQ(second.value(), 2u);
        auto trigger = request("go", json::object(), cluster);
        // The event log runs on through all cases, so the wait also checks the cluster to avoid
        // taking an earlier case's event.
        ASSERT_TRUE(events_.wait_for([cluster](const auto& e) {
            return !e.empty() && e.back().name == "ws_disconnected" && e.back().payload["cluster"] == cluster;
        })) << c.reason;
        const auto last = events_.events().back();
        EXPECT_EQ(last.payload["reason"].get<std::string>(), c.reason);
        EXPECT_EQ(last.payload["generation"].dump(), "2");
        // Ending on its own changes nothing else.
        EXPECT_TRUE(ws_is_connected(*client_, cluster).value());
        // The server's ending neither fails the waiting request nor marks the cluster as
        // disconnected. The request fails when ws_disconnect is called, which is still needed
        // after a ws_disconnected event.
        EXPECT_EQ(pending(cluster), 1u);
        EXPECT_TRUE(ws_disconnect(*client_, cluster).ok());
        EXPECT_EQ(outcome_text(finish(trigger)), "error: WebSocket connection closed");
        // A new cluster starts again at generation 1, which keeps the expected 2 the same for each
        // case.
        ++cluster;
    }
    // One disconnect event per case, none from the replaced first connections.
    std::size_t disconnected = 0;
    for (const auto& e : events_.events()) disconnected += e.name == "ws_disconnected";
    EXPECT_EQ(disconnected, std::size(cases));
}

TEST_F(WebSocketClientTest, DisconnectFailsWaitingRequestsAtOnceAndEmitsNothing) {
    TestWsServer* server = nullptr;
    TestWsServer silent(silent_server(server));
    server = &silent;
    ASSERT_TRUE(connect(silent.url()).ok());
    auto a = request("q", json::object());
    auto b = request("q", json::object());
    // Both requests have now left the client, so the disconnect meets requests that wait for an
    // answer and not for sending.
    ASSERT_TRUE(silent.wait_received(2));
    EXPECT_EQ(pending(), 2u);

    EXPECT_EQ(ws_disconnect(*client_, 1).value().dump(), "null");
    // The short limit shows that the disconnect itself wakes the waiters.
    EXPECT_EQ(outcome_text(finish(a, 2s)), "error: WebSocket connection closed");
    EXPECT_EQ(outcome_text(finish(b, 2s)), "error: WebSocket connection closed");
    EXPECT_FALSE(ws_is_connected(*client_, 1).value());
    EXPECT_EQ(pending(), 0u);

    // The entry outlives its connection, so this error differs from the "Cluster 1 not connected"
    // of a cluster that was never connected.
    const auto again = ws_disconnect(*client_, 1);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "No active WebSocket connection for cluster 1");
    auto after = request("q", json::object());
    EXPECT_EQ(outcome_text(finish(after)), "error: WebSocket not connected");
    // Succeeds even when there is nothing left to disconnect.
    EXPECT_TRUE(ws_disconnect_all(*client_).ok());
    EXPECT_TRUE(events_.events().empty());
}

TEST_F(WebSocketClientTest, ReconnectEndsWaitingRequestsAndRestartsIds) {
    TestWsServer* first_ptr = nullptr;
    TestWsServer first(silent_server(first_ptr));
    first_ptr = &first;
    TestWsServer* second_ptr = nullptr;
    TestWsServer second(echo_server(second_ptr));
    second_ptr = &second;

    ASSERT_EQ(connect(first.url()).value(), 1u);
    ASSERT_TRUE(ws_set_session(*client_, "s", 1).ok());
    // Session and key are set so that the second connect has something to clear. The silent server
    // does not look inside the frames, so it needs no key.
    ASSERT_TRUE(ws_set_cipher_key(*client_, std::vector<std::uint8_t>(16, 7), 1).ok());
    auto waiting = request("q", json::object());
    auto waiting2 = request("q", json::object());
    ASSERT_TRUE(first.wait_received(2));

    ASSERT_EQ(connect(second.url()).value(), 2u);
    EXPECT_EQ(outcome_text(finish(waiting, 2s)), "error: WebSocket connection closed");
    EXPECT_EQ(outcome_text(finish(waiting2, 2s)), "error: WebSocket connection closed");
    // The connect cleared session and key: the request goes out plain, as id 1.
    auto fresh = request("q", json::object({{"a", 1}}));
    EXPECT_EQ(outcome_text(finish(fresh)), R"({"a":1})");
    // One payload proves three resets: a kept key would make it unreadable, a kept session would
    // add a member to data, and a kept counter would give id 3.
    EXPECT_EQ(second.received().at(0).payload, R"({"id":1,"cmd":"q","data":{"a":1}})");
    EXPECT_FALSE(client_->has_any_session());
    EXPECT_TRUE(events_.events().empty());  // the replaced connection reports nothing
}

TEST_F(WebSocketClientTest, ReplacedConnectionsLateRepliesCompleteNothing) {
    // The old reader is held inside an event while the cluster is connected
    // again and a new request takes id 1; the old server's answer to its own
    // id 1 is already on the wire behind that event.
    std::latch in_event(1), release(1);
    EventLog old_events;
    EventEmitter blocking = [&](const std::string& name, const json& payload) {
        // Logged before blocking, so the held event itself is part of the record.
        old_events.emitter()(name, payload);
        // A push arrives as written text, so it has to be parsed before its cmd can be looked up.
        if (parsed_json(payload).value("cmd", "") == "hold") {
            in_event.count_down();
            release.wait();
        }
    };
    std::atomic<bool> old_closed{false};
    const std::vector<std::string> old_frames = {R"({"cmd":"hold","data":1})",
                                                 R"({"id":1,"cmd":"q","data":"from the old server"})",
                                                 R"({"cmd":"after","data":1})"};
    TestWsServer old_server([&old_closed, &old_frames](ServerConn& conn) -> asio::awaitable<void> {
        if (!co_await conn.read()) co_return;
        co_await conn.send_together(old_frames);
        while (co_await conn.read()) {
        }
        old_closed = true;
    });
    TestWsServer* silent_ptr = nullptr;
    TestWsServer new_server(silent_server(silent_ptr));
    silent_ptr = &new_server;

    // Calls ws_connect directly in order to pass the blocking emitter for this one connection.
    ASSERT_TRUE(run(ws_connect(*client_, blocking, old_server.url(), 1)).ok());
    auto old_request = request("q", json::object());
    // The reconnect must not start before the old connection is held, or the late reply could be
    // handled while its own request is still current.
    in_event.wait();
    ASSERT_EQ(connect(new_server.url()).value(), 2u);
    EXPECT_EQ(outcome_text(finish(old_request, 2s)), "error: WebSocket connection closed");
    auto new_request = request("q", json::object());
    ASSERT_TRUE(new_server.wait_received(1));
    EXPECT_EQ(new_server.received().at(0).payload, R"({"id":1,"cmd":"q","data":{}})");
    release.count_down();
    // Set after the old server's reads have ended. Waiting for it gives the dropped frames their
    // chance to do harm before the checks below.
    ASSERT_TRUE(wait_until([&] { return old_closed.load(); }));

    // Whatever the old reader still finds is dropped: no answer, no event.
    EXPECT_EQ(outcome_text(finish(new_request, 300ms)), "error: <still waiting>");
    EXPECT_EQ(pending(), 1u);
    EXPECT_EQ(old_events.lines(), std::vector<std::string>{R"(ws_push {"cluster":1,"cmd":"hold","data":1})"});
    EXPECT_TRUE(ws_disconnect(*client_, 1).ok());
}

TEST_F(WebSocketClientTest, TheReaderReadsOnWhileAnEventIsHandedOn) {
    // A page slow to take a push holds the hand-off, not the socket: the
    // server's ping behind that push is answered meanwhile, and the events
    // still come in the order the messages did.
    std::atomic<bool> ponged{false};
    TestWsServer server([&ponged](ServerConn& conn) -> asio::awaitable<void> {
        // Installed before the ping is sent. Beast calls it from within reads, so the client's
        // pong is noticed in the loop at the end of this script.
        conn.ws.control_callback([&ponged](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) ponged = true;
        });
        co_await conn.send(R"({"cmd":"slow","data":1})");
        co_await conn.ping();
        co_await conn.send(R"({"cmd":"next","data":2})");
        while (co_await conn.read()) {
        }
    });
    std::atomic<bool> answered_while_held{false};
    EventLog log;
    // Holds the first push until the server has seen the pong, for at most two seconds. If the
    // client stopped reading during an event, the ping behind the push would stay unanswered, the
    // wait would run out and the flag would be false.
    EventEmitter slow = [&](const std::string& name, const json& payload) {
        if (name == "ws_push" && parsed_json(payload).value("cmd", "") == "slow")
            answered_while_held = wait_until([&] { return ponged.load(); }, 2s);
        log.emitter()(name, payload);
    };
    ASSERT_TRUE(run(ws_connect(*client_, slow, server.url(), 1)).ok());
    ASSERT_TRUE(log.wait_count(3));
    EXPECT_TRUE(answered_while_held);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{R"(ws_push {"cluster":1,"cmd":"slow","data":1})",
                                                     R"(ws_heartbeat {"cluster":1,"kind":"ping"})",
                                                     R"(ws_push {"cluster":1,"cmd":"next","data":2})"}));
    EXPECT_TRUE(ws_disconnect(*client_, 1).ok());
}

TEST_F(WebSocketClientTest, EncryptedTrafficWithTheSetKey) {
    const CipherKey key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    TestWsServer* server = nullptr;
    TestWsServer sm4(echo_server(server, key));
    server = &sm4;
    ASSERT_TRUE(connect(sm4.url()).ok());
    // Set after connecting, because a connect clears the cluster's key.
    ASSERT_TRUE(ws_set_cipher_key(*client_, std::vector<std::uint8_t>(key.begin(), key.end()), 1).ok());
    auto r = request("login", json::object({{"user", "张三"}}));
    EXPECT_EQ(outcome_text(finish(r)), R"({"user":"张三"})");
    const std::string plain = R"({"id":1,"cmd":"login","data":{"user":"张三"}})";
    const auto sent = sm4.received().at(0).payload;
    // The plain text is 47 bytes long, as each Chinese character takes three, so 47 / 16 + 1 gives
    // 3 blocks or 48 bytes.
    EXPECT_EQ(sent.size(), (plain.size() / 16 + 1) * 16);
    EXPECT_EQ(decrypt_message(sent, key).value(), plain);

    ASSERT_TRUE(ws_clear_cipher_key(*client_, 1).ok());
    EXPECT_TRUE(ws_clear_cipher_key(*client_, 1).ok());  // already empty
}

TEST_F(WebSocketClientTest, UndecryptableFramesAreDroppedAndReadingGoesOn) {
    const CipherKey key{};
    TestWsServer pusher([key](ServerConn& conn) -> asio::awaitable<void> {
        // The request is sent after the key has been set, so waiting for it makes sure that the
        // client has its key when these frames arrive.
        if (!co_await conn.read()) co_return;
        co_await conn.send(std::string(17, 'x'));                                      // not whole blocks
        // This text is 24 bytes long, so it is no multiple of 16 either and fails by its length.
        co_await conn.send(R"({"cmd":"plain","data":1})");                            // not encrypted
        co_await conn.send(encrypt_message(R"({"cmd":"sealed","data":2})", key).value());
        while (co_await conn.read()) {
        }
    });
    ASSERT_TRUE(connect(pusher.url()).ok());
    ASSERT_TRUE(ws_set_cipher_key(*client_, std::vector<std::uint8_t>(16, 0), 1).ok());
    auto trigger = request("go", json::object());
    ASSERT_TRUE(events_.wait_count(1));
    // The sealed message comes last, so its event proves both that the two frames before it were
    // dropped and that reading went on.
    EXPECT_EQ(events_.lines(), std::vector<std::string>{R"(ws_push {"cluster":1,"cmd":"sealed","data":2})"});
}

TEST_F(WebSocketClientTest, SessionIsInsertedIntoObjectDataOnly) {
    TestWsServer* server = nullptr;
    TestWsServer echo(echo_server(server));
    server = &echo;
    ASSERT_TRUE(connect(echo.url()).ok());
    EXPECT_FALSE(client_->has_any_session());
    // An empty session is still a session for requests, which then carry "session":"", but
    // has_any_session leaves it out.
    ASSERT_TRUE(ws_set_session(*client_, "", 1).ok());
    EXPECT_FALSE(client_->has_any_session());  // an empty session does not count there
    auto empty = request("q", json::object({{"a", 1}}));
    EXPECT_EQ(outcome_text(finish(empty)), R"({"a":1,"session":""})");

    ASSERT_TRUE(ws_set_session(*client_, "abc", 1).ok());
    EXPECT_TRUE(client_->has_any_session());
    // The stored session replaces one the caller put into the object. Data that is not an object
    // has no place for it and goes out unchanged.
    const std::pair<json, const char*> cases[] = {
        {json::object({{"a", 1}}), R"({"a":1,"session":"abc"})"},
        {json::object({{"session", "page"}, {"z", 0}}), R"({"session":"abc","z":0})"},
        {json::array({1}), "[1]"},
        {json(nullptr), "null"},
        {json("text"), "\"text\""},
    };
    for (const auto& [data, expected] : cases) {
        auto r = request("q", data);
        EXPECT_EQ(outcome_text(finish(r)), expected);
    }
    // A disconnect keeps the session, whereas a new connect clears it.
    ASSERT_TRUE(ws_disconnect(*client_, 1).ok());
    EXPECT_TRUE(client_->has_any_session());  // kept across a disconnect
    ASSERT_TRUE(ws_clear_session(*client_, 1).ok());
    EXPECT_FALSE(client_->has_any_session());
}

TEST_F(WebSocketClientTest, RequestIdsWrapAfterTheLargest) {
    TestWsServer* server = nullptr;
    TestWsServer echo(echo_server(server));
    server = &echo;
    ASSERT_TRUE(connect(echo.url()).ok());
    **client_->find(1).value().next_request_id->lock() = 4294967295u;
    // The counter starts at the largest 32-bit value, so the three requests take 4294967295, 0 and
    // 1. Zero is an id like the others, and its reply must still find its request.
    for (int i = 0; i < 3; ++i) {
        auto r = request("q", i);
        EXPECT_EQ(outcome_text(finish(r)), std::to_string(i));
    }
    const auto received = echo.received();
    EXPECT_EQ(received.at(0).payload, R"({"id":4294967295,"cmd":"q","data":0})");
    EXPECT_EQ(received.at(1).payload, R"({"id":0,"cmd":"q","data":1})");
    EXPECT_EQ(received.at(2).payload, R"({"id":1,"cmd":"q","data":2})");
}

TEST_F(WebSocketClientTest, ClustersWithoutEntryOrConnection) {
    // None of these clusters has an entry. Calls that need one fail with the same text, while
    // asking for the connection state answers false.
    for (const std::int64_t cluster : {7LL, -1LL, 0LL}) {
        const std::string missing = "Cluster " + std::to_string(cluster) + " not connected";
        auto r = request("q", json::object(), cluster);
        EXPECT_EQ(outcome_text(finish(r)), "error: " + missing);
        EXPECT_EQ(ws_disconnect(*client_, cluster).error(), missing);
        EXPECT_EQ(ws_set_cipher_key(*client_, std::vector<std::uint8_t>(16), cluster).error(), missing);
        EXPECT_EQ(ws_clear_cipher_key(*client_, cluster).error(), missing);
        EXPECT_EQ(ws_set_session(*client_, "s", cluster).error(), missing);
        EXPECT_EQ(ws_clear_session(*client_, cluster).error(), missing);
        EXPECT_FALSE(ws_is_connected(*client_, cluster).value());
        EXPECT_EQ(pending(cluster), 0u);
    }
    // Cluster 3 has no entry either, yet the error is about the key: the length is checked before
    // the cluster is looked up.
    for (const std::size_t length : {15u, 17u}) {
        EXPECT_EQ(ws_set_cipher_key(*client_, std::vector<std::uint8_t>(length), 3).error(),
                  "Key length must be 16 bytes");
    }
    EXPECT_TRUE(ws_disconnect_all(*client_).ok());
}

TEST_F(WebSocketClientTest, FailedConnectsLeaveTheEntryResetAndCountGenerations) {
    TestWsServer* server = nullptr;
    TestWsServer listening(silent_server(server));
    server = &listening;
    const std::string port = std::to_string(listening.port());
    struct Case {
        std::string url;
        std::string error_prefix;
        int accepted_after;  // TCP connections the listening server has seen
    };
    // The count is a running total over the cases and shows how far each got. The wss and foo URLs
    // fail after a TCP connection was made, raising it to 1 and then 2, while the name that does
    // not resolve leaves it at 2.
    const Case cases[] = {
        {"127.0.0.1:1/", "relative URL without a base", 0},
        {"ws://127.0.0.1:99999/", "invalid port number", 0},
        {"http://127.0.0.1/", "URL error: URL scheme not supported", 0},
        {"wss://127.0.0.1:" + port + "/", "URL error: TLS support not compiled in", 1},
        {"foo://127.0.0.1:" + port + "/", "URL error: URL scheme not supported", 2},
        {"ws://name-that-does-not-resolve.invalid/", "IO error: ", 2},
    };
    std::uint64_t generation = 0;
    for (const auto& c : cases) {
        const auto r = connect(c.url, 5);
        ++generation;
        ASSERT_FALSE(r.ok()) << c.url;
        // Compared by prefix, because the text after "IO error: " comes from the resolver.
        EXPECT_EQ(r.error().rfind(c.error_prefix, 0), 0u) << c.url << " gave " << r.error();
        // The server may count a connection slightly after the client has failed, so this waits.
        EXPECT_TRUE(wait_until([&] { return listening.accepted() == c.accepted_after; })) << c.url;
        EXPECT_FALSE(ws_is_connected(*client_, 5).value());
        // The failed connect left an entry behind, which is why the error speaks of no active
        // connection and not of an unknown cluster.
        EXPECT_EQ(ws_disconnect(*client_, 5).error(), "No active WebSocket connection for cluster 5");
    }
    // Failed attempts count too: after six of them the first success is generation 7.
    EXPECT_EQ(connect(listening.url(), 5).value(), generation + 1);
}

TEST_F(WebSocketClientTest, RefusedAndDeclinedHandshakesReportTheClientsText) {
    asio::io_context probe;
    // Port 0 lets the system pick a free port. Closing the acceptor again leaves a port number on
    // which nothing listens, so the connect is refused.
    tcp::acceptor closed(probe, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto refused_port = closed.local_endpoint().port();
    closed.close();
    const auto refused = connect("ws://127.0.0.1:" + std::to_string(refused_port) + "/", 2);
    ASSERT_FALSE(refused.ok());
    // 111 is the Linux number for a refused connection, so this text holds on that platform.
    EXPECT_EQ(refused.error(), "IO error: Connection refused (os error 111)");

    CannedHttpServer not_found(http_response("404 Not Found", "", "nope"));
    const auto declined = connect(not_found.url("ws"), 2);
    ASSERT_FALSE(declined.ok());
    EXPECT_EQ(declined.error(), "HTTP error: 404 Not Found");
    EXPECT_FALSE(ws_is_connected(*client_, 2).value());
}

TEST_F(WebSocketClientTest, ConnectStopsTheOldConnectionEvenWhenTheUrlIsBad) {
    TestWsServer* server = nullptr;
    TestWsServer silent(silent_server(server));
    server = &silent;
    ASSERT_TRUE(connect(silent.url()).ok());
    auto waiting = request("q", json::object());
    ASSERT_TRUE(silent.wait_received(1));
    // The old connection is stopped before the URL is examined, so even text that cannot be a URL
    // ends the waiting request.
    const auto r = connect("no scheme here");
    EXPECT_EQ(r.error(), "relative URL without a base");
    EXPECT_EQ(outcome_text(finish(waiting, 2s)), "error: WebSocket connection closed");
    auto after = request("q", 1);
    EXPECT_EQ(outcome_text(finish(after)), "error: WebSocket not connected");
}

class ShortTimeoutTest : public LinkTest {
protected:
    // The first value bounds the wait for an answer, so a timeout takes 300 ms here.
    ShortTimeoutTest() : LinkTest(LinkTimings{300ms, 50ms}) {}
};

TEST_F(ShortTimeoutTest, UnansweredRequestsTimeOutAndLeaveNoEntry) {
    TestWsServer* server = nullptr;
    TestWsServer silent(silent_server(server));
    server = &silent;
    ASSERT_TRUE(connect(silent.url()).ok());
    // Taken before the request is made, so the measured time cannot come out shorter than the wait
    // itself.
    const auto started = std::chrono::steady_clock::now();
    auto r = request("q", json::object());
    EXPECT_EQ(outcome_text(finish(r)), "error: 请求超时");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    // A request that times out removes its own entry.
    EXPECT_EQ(pending(), 0u);
}

TEST_F(ShortTimeoutTest, AnswersAfterTheTimeoutArePushedInstead) {
    TestWsServer late([](ServerConn& conn) -> asio::awaitable<void> {
        auto frame = co_await conn.read();
        if (!frame) co_return;
        const json request = json::parse(frame->payload);
        // Twice the request wait of 300 ms, so the reply arrives when no entry is left under its
        // id and is handled as a push.
        asio::steady_timer wait(co_await asio::this_coro::executor, 600ms);  // the server is slow on purpose
        co_await wait.async_wait(asio::use_awaitable);
        co_await conn.send(reply_text(request["id"], "slow", 1));
        while (co_await conn.read()) {
        }
    });
    ASSERT_TRUE(connect(late.url()).ok());
    auto r = request("q", json::object());
    EXPECT_EQ(outcome_text(finish(r)), "error: 请求超时");
    ASSERT_TRUE(events_.wait_count(1));
    EXPECT_EQ(events_.lines().at(0), R"(ws_push {"cluster":1,"cmd":"slow","data":1})");
}

TEST_F(ShortTimeoutTest, TheSweeperRemovesRequestsNobodyWaitsFor) {
    // After the server closes, the writer's next send fails and it ends; the
    // request queued after that has an entry but no writer and no waiter.
    TestWsServer closing([](ServerConn& conn) -> asio::awaitable<void> {
        if (!co_await conn.read()) co_return;
        co_await conn.close({websocket::close_code::normal, "bye"});
    });
    ASSERT_TRUE(connect(closing.url()).ok());
    auto first = request("q", json::object());
    ASSERT_TRUE(events_.wait_count(1));  // ws_disconnected
    std::string outcome;
    // The first tries may still be accepted by the writer and then time out, so requests are
    // repeated until one finds the writer gone.
    for (int attempt = 0; attempt < 50 && outcome.find("Send message failed") == std::string::npos; ++attempt) {
        auto next = request("q", json::object());
        outcome = outcome_text(finish(next));
    }
    EXPECT_EQ(outcome, "error: Send message failed: channel closed");
    EXPECT_TRUE(ws_is_connected(*client_, 1).value());
    // The failed send leaves its entry behind, and nobody waits on it who could remove it.
    EXPECT_GE(pending(), 1u);
    EXPECT_TRUE(wait_pending(0));
    // The first request was never answered, and the server's close did not end it, so it ran into
    // its timeout.
    EXPECT_EQ(outcome_text(finish(first)), "error: 请求超时");
}

// A server that stops reading: large requests fill the socket and then the
// writer's queue, so a request behind them is still queued when its wait ends.
class HeldReadsTest : public LinkTest {
protected:
    // The wait has to be long enough for all sixteen large requests to be pending at once, before
    // the first of them gives up.
    HeldReadsTest() : LinkTest(LinkTimings{1500ms, 50ms}) {}
};

TEST_F(HeldReadsTest, ARequestStillQueuedWhenItsWaitEndsIsNeverSent) {
    std::atomic<bool> reading{false};
    TestWsServer* server = nullptr;
    TestWsServer held([&](ServerConn& conn) -> asio::awaitable<void> {
        asio::steady_timer poll(co_await asio::this_coro::executor);
        // Waits on a timer instead of blocking, so the server's thread stays free. The as_tuple
        // form returns an error as a value instead of throwing it.
        while (!reading) {
            poll.expires_after(5ms);
            co_await poll.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        while (auto frame = co_await conn.read()) server->record(*frame);
    });
    server = &held;
    ASSERT_TRUE(connect(held.url()).ok());

    // One mebibyte for each request, about sixteen in all, which is more than the socket and the
    // writer take in while the server is not reading.
    const std::string pad(1 << 20, 'x');
    std::vector<std::future<std::optional<Result<json>>>> large;
    for (int i = 0; i < 16; ++i) large.push_back(request("big", pad));
    // The small request must come after these, or it could be sent before the socket has filled.
    ASSERT_TRUE(wait_pending(16));
    auto order = request("10", json{{"code", "600000"}, {"quantity", 100}});
    EXPECT_EQ(outcome_text(finish(order)), "error: 请求超时");
    for (auto& f : large) EXPECT_EQ(outcome_text(finish(f)), "error: 请求超时");

    // Reading begins after all the waits have ended, so a large request or the small one that
    // arrives from here on was already with the writer.
    reading = true;
    // Whatever is still queued would go out ahead of a later request.
    const auto commands = [&] {
        std::vector<std::string> cmds;
        for (const auto& frame : server->received()) cmds.push_back(json::parse(frame.payload).at("cmd"));
        return cmds;
    };
    const auto has = [](const std::vector<std::string>& cmds, const char* cmd) {
        return std::find(cmds.begin(), cmds.end(), cmd) != cmds.end();
    };
    // Requests go out in order, so once an "after" has arrived, anything queued ahead of it has
    // been sent or dropped. An early one may itself time out behind the backlog, hence the
    // repeats.
    for (int attempt = 0; attempt < 20 && !has(commands(), "after"); ++attempt) {
        auto after = request("after", json::object());
        // The outcome does not matter, as this server never answers; waiting merely spaces out the
        // attempts.
        finish(after);
    }
    const auto cmds = commands();
    ASSERT_TRUE(has(cmds, "after"));
    EXPECT_FALSE(has(cmds, "10")) << "the timed-out request reached the server";
    // Only what the writer had already taken when the waits ended arrives.
    EXPECT_LT(std::count(cmds.begin(), cmds.end(), "big"), 16);
    EXPECT_EQ(pending(), 0u);
}

}  // namespace
}  // namespace mabrint::link::testing
