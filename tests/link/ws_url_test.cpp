/*
 * Checks parse_ws_url from both sides: addresses that must come out in one normal form, and
 * addresses that must fail with an exact message. The first two tests are tables whose assertions
 * print the input, so a failing row can be told from its output. The last test shows that parsing
 * succeeds for schemes other than ws and wss and even without a host, so success alone does not
 * mean there is something to connect to.
 */
#include "link/ws_url.hpp"

#include <gtest/gtest.h>

namespace mabrint::link {
namespace {

TEST(WsUrlParsing, NormalisesTheWayBrowsersDo) {
    struct Case {
        const char* input;
        const char* scheme;
        const char* host_header;
        const char* resolve_host;
        unsigned port;
        const char* target;
    };
    const Case cases[] = {
        {"ws://127.0.0.1:9001/", "ws", "127.0.0.1:9001", "127.0.0.1", 9001, "/"},
        {"WS://Example.COM", "ws", "example.com", "example.com", 80, "/"},
        {"ws://example.com:80/a", "ws", "example.com", "example.com", 80, "/a"},
        {"wss://example.com:443/x?y=1#frag", "wss", "example.com", "example.com", 443, "/x?y=1"},
        {"  ws://h/a b?c d\n", "ws", "h", "h", 80, "/a%20b?c%20d"},
        {"ws://h/a/./b/../c", "ws", "h", "h", 80, "/a/c"},
        {"ws:\\\\h\\p", "ws", "h", "h", 80, "/p"},
        {"ws://user:pw@h:81/", "ws", "h:81", "h", 81, "/"},
        {"ws://127.1:5/", "ws", "127.0.0.1:5", "127.0.0.1", 5, "/"},
        {"ws://0x7f.0.0.1/", "ws", "127.0.0.1", "127.0.0.1", 80, "/"},
        {"ws://[0:0::1]:7/", "ws", "[::1]:7", "::1", 7, "/"},
        {"ws://h%41/", "ws", "ha", "ha", 80, "/"},
        {"ws://h:/", "ws", "h", "h", 80, "/"},
    };
    for (const auto& c : cases) {
        const auto url = parse_ws_url(c.input);
        // This has to stop the test, because the checks below read through url.
        ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme) << c.input;
        EXPECT_EQ(url->host_header(), c.host_header) << c.input;
        EXPECT_EQ(url->resolve_host, c.resolve_host) << c.input;
        EXPECT_EQ(url->port, c.port) << c.input;
        EXPECT_EQ(url->target, c.target) << c.input;
    }
}

TEST(WsUrlParsing, ReportsTheParsersMessages) {
    const std::pair<const char*, const char*> cases[] = {
        {"127.0.0.1:9001", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"/path", "relative URL without a base"},
        {"ws://", "empty host"},
        {"ws://:80/", "empty host"},
        {"ws://h:65536/", "invalid port number"},
        {"ws://h:8x/", "invalid port number"},
        {"ws://1.2.3.256/", "invalid IPv4 address"},
        {"ws://1.2.3.4.5/", "invalid IPv4 address"},
        {"ws://[::1/", "invalid IPv6 address"},
        {"ws://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        {"ws://a<b/", "invalid domain character"},
        {"ws://a%20b/", "invalid domain character"},
    };
    for (const auto& [input, message] : cases) {
        const auto url = parse_ws_url(input);
        ASSERT_FALSE(url.ok()) << input;
        EXPECT_EQ(url.error(), message) << input;
    }
}

TEST(WsUrlParsing, OtherSchemesParseWithoutDefaultPort) {
    const auto url = parse_ws_url("foo://h:12/p");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->scheme, "foo");
    EXPECT_TRUE(url->has_port);
    EXPECT_EQ(url->port, 12);
    const auto opaque = parse_ws_url("mailto:someone");
    ASSERT_TRUE(opaque.ok());
    EXPECT_TRUE(opaque->host.empty());
}

}  // namespace
}  // namespace mabrint::link
