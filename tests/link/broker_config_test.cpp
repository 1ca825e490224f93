/*
 * Runs fetch_securities against loopback servers and compares each result as one string, either
 * the dumped JSON or "error: " and the message. Two tests walk tables of canned HTTP responses
 * with a new server per row, one for decoding and one for failures. The others provoke refused
 * addresses, stalled connections, oversized bodies and two fetches at once on a thread pool.
 * Expected strings hold the complete Chinese message or its fixed start, so a change of wording in
 * the fetcher must be matched here.
 */
#include "link/broker_config.hpp"

#include <gtest/gtest.h>

#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "loopback_servers.hpp"

namespace mabrint::link::testing {
namespace {

// dump() writes object keys in sorted order, so a body of {"b":[1,2],"a":"中"} is expected back as
// {"a":"中","b":[1,2]}.
std::string outcome(const Result<nlohmann::json>& r) { return r.ok() ? r.value().dump() : "error: " + r.error(); }

TEST(FetchSecurities, ReturnsTheDocumentDecodedByItsCharset) {
    struct Case {
        const char* name;
        std::string response;
        std::string expected;
    };
    const std::string gbk_body = "{\"name\":\"\xD6\xD0\xCE\xC4\"}";  // 中文 in GBK
    // The UTF-16LE row gives its length, 12, because the literal holds NUL bytes and a plain const
    // char* conversion would stop at the first. After the two BOM bytes come five characters of
    // two bytes each, with 中 (U+4E2D) stored low byte first as 2D 4E. In the invalid UTF-8 row the
    // stray FF byte becomes EF BF BD, the replacement character U+FFFD, and the document still
    // parses.
    const Case cases[] = {
        {"utf-8 default", http_response("200 OK", "Content-Type: application/json\r\n", R"({"b":[1,2],"a":"中"})"),
         R"({"a":"中","b":[1,2]})"},
        {"gbk", http_response("200 OK", "Content-Type: application/json; charset=GBK\r\n", gbk_body),
         R"({"name":"中文"})"},
        {"gbk, capital parameter", http_response("200 OK", "Content-Type: application/json;CHARSET=gbk\r\n", gbk_body),
         R"({"name":"中文"})"},
        {"unknown label", http_response("200 OK", "Content-Type: application/json; charset=foo\r\n", R"(["中"])"),
         R"(["中"])"},
        {"not a media type", http_response("200 OK", "Content-Type: json\r\n", R"(["中"])"), R"(["中"])"},
        {"non-ASCII header", http_response("200 OK", "Content-Type: application/json; charset=gbk\xE4\r\n", R"(["中"])"),
         R"(["中"])"},
        {"UTF-16LE BOM wins", http_response("200 OK", "Content-Type: application/json; charset=utf-8\r\n",
                                            std::string("\xFF\xFE[\0\"\0\x2D\x4E\"\0]\0", 12)),
         R"(["中"])"},
        {"UTF-8 BOM", http_response("200 OK", "", "\xEF\xBB\xBF[1]"), "[1]"},
        {"invalid UTF-8", http_response("200 OK", "", "[\"a\xFF\"]"), "[\"a\xEF\xBF\xBD\"]"},
        {"empty array", http_response("200 OK", "", " [] "), "[]"},
        {"null", http_response("201 Created", "", "null"), "null"},
        {"number", http_response("299 Fine", "", "12.5"), "12.5"},
        {"repeated key", http_response("200 OK", "", R"({"a":1,"a":2})"), R"({"a":2})"},
        {"without length", http_response("200 OK", "", "[true]", false), "[true]"},
    };
    for (const auto& c : cases) {
        // Destroyed at the end of each pass, which joins its thread before the next row starts.
        CannedHttpServer server(c.response);
        EXPECT_EQ(outcome(fetch_securities(server.url() + "brokers.json")), c.expected) << c.name;
    }
}

TEST(FetchSecurities, ReportsEachKindOfFailure) {
    struct Case {
        const char* name;
        std::string response;
        // Only the start is compared, because parser details and the server's port follow it.
        std::string expected_prefix;
    };
    // The 204 row shows that an empty body passes the status check and fails later, in the parser.
    // The row cut short promises 100 bytes but sends 4 before the close, so it fails while reading
    // and never reaches the parser.
    const Case cases[] = {
        {"404 with JSON", http_response("404 Not Found", "", "[1]"), "error: 券商配置接口返回错误: HTTP 404"},
        {"500", http_response("500 Internal Server Error", "", "oops"), "error: 券商配置接口返回错误: HTTP 500"},
        {"204 empty", http_response("204 No Content", "", "", false), "error: 券商配置 JSON 解析失败: "},
        {"not JSON", http_response("200 OK", "", "<html>"), "error: 券商配置 JSON 解析失败: "},
        {"trailing text", http_response("200 OK", "", "[1] [2]"), "error: 券商配置 JSON 解析失败: "},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n[1,2",
         "error: 读取券商配置响应失败: request or response body error for url (http://127.0.0.1:"},
    };
    for (const auto& c : cases) {
        CannedHttpServer server(c.response);
        const std::string got = outcome(fetch_securities(server.url()));
        // rfind with position 0 can match only at the very start, so this is a starts-with check;
        // a mismatch gives npos.
        EXPECT_EQ(got.rfind(c.expected_prefix, 0), 0u) << c.name << ": " << got;
    }
}

TEST(FetchSecurities, AddressesThatCannotBeFetched) {
    asio::io_context probe;
    // Port 0 lets the kernel choose a free port. The number has to be read before close(), as
    // local_endpoint() throws on a closed acceptor; after the close nothing listens there and the
    // connect is refused.
    tcp::acceptor closed(probe, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.local_endpoint().port()) + "/x";
    closed.close();
    EXPECT_EQ(outcome(fetch_securities(refused)),
              "error: 请求券商配置失败: error sending request for url (" + refused + ")");
    // The .invalid top-level domain is reserved and never resolves in public DNS.
    const std::string unresolvable = "http://name-that-does-not-resolve.invalid/";
    EXPECT_EQ(outcome(fetch_securities(unresolvable)),
              "error: 请求券商配置失败: error sending request for url (" + unresolvable + ")");
    // Only HTTP(S): a page-given address must not read local files.
    EXPECT_EQ(outcome(fetch_securities("file:///etc/hostname")), "error: 请求券商配置失败: builder error");
    EXPECT_EQ(outcome(fetch_securities("not a url")).rfind("error: 请求券商配置失败: ", 0), 0u);
}

// Takes connections and reads what comes, never answering.
class StallingHttpServer : public LoopbackServer {
public:
    // start() is called here and not in the base constructor because an accepted connection calls
    // the virtual serve(), which needs this class to be constructed.
    StallingHttpServer() { start(); }
    ~StallingHttpServer() override { stop(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/brokers.json"; }

private:
    asio::awaitable<void> serve(tcp::socket socket) override {
        char sink[512];
        // as_tuple returns the error code as element 0 instead of throwing, so the loop runs while
        // reads succeed and ends on end of stream or an error.
        while (!std::get<0>(co_await socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable)))) {
        }
    }
};

TEST(FetchSecurities, TimeLimitsEndAStalledFetchWithTheirText) {
    // In order: the connect limit, the limit for the whole request, and the body cap in bytes. The
    // first two differ so that the message shows which one fired.
    const BrokerFetchLimits limits{std::chrono::milliseconds(300), std::chrono::milliseconds(700), 1024};
    const auto timed = [&](const std::string& url) {
        const auto began = std::chrono::steady_clock::now();
        auto r = fetch_securities(url, limits);
        return std::pair(outcome(r), std::chrono::steady_clock::now() - began);
    };

    StallingHttpServer stalling;
    const auto [stalled, stalled_took] = timed(stalling.url());
    // The connect succeeds here, so the 300 ms limit is met and the 700 ms one ends the wait for a
    // response.
    EXPECT_EQ(stalled, "error: 请求券商配置失败: 请求超时（700 ms） for url (" + stalling.url() + ")");
    EXPECT_LT(stalled_took, std::chrono::seconds(3));

    // A listener whose backlog is full: the kernel drops further SYNs, so
    // the connect itself never completes.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind() picks a free port; getsockname() below writes the chosen
    // port back into this struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    // Linux still queues one connection with a backlog of 0, hence more than one filler. They are
    // non-blocking because a connect that finds the queue full would otherwise hang the test
    // itself.
    for (int i = 0; i < 2; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // sin_port is in network byte order and must be converted before it is printed.
    const std::string full = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    const auto [unreached, unreached_took] = timed(full);
    EXPECT_EQ(unreached, "error: 请求券商配置失败: 连接超时（300 ms） for url (" + full + ")");
    EXPECT_LT(unreached_took, std::chrono::seconds(3));
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST(FetchSecurities, ABodyOverTheCapIsRefused) {
    const BrokerFetchLimits limits{std::chrono::milliseconds(5000), std::chrono::milliseconds(10000), 1024};
    // 2000 letters plus two brackets and two quotes make 2004 bytes, well over the 1024 cap.
    const std::string body = "[\"" + std::string(2000, 'a') + "\"]";
    struct Case {
        const char* name;
        std::string response;
    };
    // With a Content-Length the size is known before the body is read; without one the close marks
    // the end, so the excess shows only as bytes arrive. Both must give the same message.
    const Case cases[] = {
        {"stated length", http_response("200 OK", "", body)},
        {"no length, closed at the end", http_response("200 OK", "", body, false)},
    };
    for (const auto& c : cases) {
        CannedHttpServer server(c.response);
        EXPECT_EQ(outcome(fetch_securities(server.url(), limits)),
                  "error: 读取券商配置响应失败: 响应超过 1024 bytes for url (" + server.url() + ")")
            << c.name;
    }
    // The body is 1004 bytes, but with its 60 bytes of status line and headers the response is
    // 1064. Passing therefore also shows that only the body counts towards the cap.
    CannedHttpServer small(http_response("200 OK", "", "[\"" + std::string(1000, 'a') + "\"]"));
    EXPECT_TRUE(fetch_securities(small.url(), limits).ok()) << "a body under the cap";
}

TEST(FetchSecurities, EachCallOpensItsOwnConnectionOnTheBlockingPool) {
    CannedHttpServer server(http_response("200 OK", "", R"({"ok":true})"));
    asio::io_context runtime;
    asio::thread_pool pool(2);
    // The coroutine uses the captures through the lambda object, so the lambda stays a named local
    // that outlives both runs. The url is taken by value and lives in the coroutine frame.
    auto boxed = [&](std::string url) -> asio::awaitable<std::optional<Result<nlohmann::json>>> {
        co_return co_await fetch_securities_on(pool, std::move(url));
    };
    auto first = asio::co_spawn(runtime, boxed(server.url()), asio::use_future);
    auto second = asio::co_spawn(runtime, boxed(server.url()), asio::use_future);
    // Returns once both coroutines have finished, since each spawned coroutine counts as
    // outstanding work; the get() calls below then do not block.
    runtime.run();
    EXPECT_EQ(outcome(*first.get()), R"({"ok":true})");
    EXPECT_EQ(outcome(*second.get()), R"({"ok":true})");
    EXPECT_EQ(server.accepted(), 2);
    pool.join();
}

}  // namespace
}  // namespace mabrint::link::testing
