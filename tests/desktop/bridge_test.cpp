#include "desktop/bridge.hpp"

#include <optional>

#include <gtest/gtest.h>

#include "fake_page.hpp"

using namespace mabrint::desktop;

namespace {

// A value sent to the page and what the page reads back.
struct ValueCase {
    const char* name;
    nlohmann::json value;
    std::optional<nlohmann::json> expected;  // none: the value itself
    bool as_text = false;                    // goes as text for JSON.parse
};

}  // namespace

TEST(Bridge, ScriptJsonEscapesLineSeparatorsAndReplacesBadUtf8) {
    nlohmann::json v = std::string("a\xE2\x80\xA8" "b\xE2\x80\xA9" "c");
    EXPECT_EQ(bridge::script_json(v), "\"a\\u2028b\\u2029c\"");
    // Invalid UTF-8 must not throw: it becomes U+FFFD.
    nlohmann::json bad = std::string("x\xFFy");
    EXPECT_EQ(bridge::script_json(bad), "\"x\xEF\xBF\xBDy\"");
    // Chinese text stays as it is.
    EXPECT_EQ(bridge::script_json("请求超时"), "\"请求超时\"");
}

TEST(Bridge, ReplyAndEventScripts) {
    EXPECT_EQ(bridge::reply_script(7, true, {{"a", 1}}), R"(window.__mabrint__._reply(7,true,"{\"a\":1}");)");
    EXPECT_EQ(bridge::reply_script(8, false, "window not found"),
              R"(window.__mabrint__._reply(8,false,"\"window not found\"");)");
    EXPECT_EQ(bridge::events_script({{"db-ready", "null"}, {"db-changed", "{\"key\":\"k\"}"}}),
              "window.__mabrint__._events([[\"db-ready\",null],[\"db-changed\",{\"key\":\"k\"}]]);");
}

// A reply's value goes as JSON text inside a string literal: the literal must
// be printable ASCII (no raw quote, control character or line separator) and
// read back (as a JSON string, whose escapes the script's match) to the value.
TEST(Bridge, ReplyTextReadsBackToTheValue) {
    using nlohmann::json;
    const ValueCase cases[] = {
        {"quotes and backslashes", {{"path", "C:\\a\"b\""}, {"k\"ey", "\\\""}}, std::nullopt},
        {"control characters", json::array({"line\nbreak\ttab\x01"}), std::nullopt},
        {"line separators", std::string("a\xE2\x80\xA8" "b\xE2\x80\xA9"), std::nullopt},
        {"Chinese and numbers", {{"name", "测试"}, {"price", 10.25}, {"id", 9007199254740993ull}, {"neg", -0.5}}, std::nullopt},
        {"a __proto__ member stays data", json::parse(R"({"__proto__":{"x":1}})"), std::nullopt},
        {"bad UTF-8 replaced", std::string("x\xFFy"), std::string("x\xEF\xBF\xBDy")},
        {"beyond the basic plane", std::string("\xF0\x9F\x98\x80 \xC3\xA9"), std::nullopt},
        {"bad UTF-8 in pre-written text", mabrint::raw_json("[\"x\xFF\x80\x80y\xE6\x88\"]"),
         json::array({"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD"})},
        {"pre-written text with raw whitespace", mabrint::raw_json("{\"a\":\n\t[1, \"q\\\"\"]}"),
         json::parse("{\"a\":[1,\"q\\\"\"]}")},
        {"null", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto script = bridge::reply_script(5, true, c.value);
        const std::string prefix = "window.__mabrint__._reply(5,true,";
        ASSERT_EQ(script.rfind(prefix, 0), 0u) << c.name;
        ASSERT_EQ(script.substr(script.size() - 2), ");") << c.name;
        const auto literal = script.substr(prefix.size(), script.size() - prefix.size() - 2);
        for (unsigned char byte : literal) EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << c.name << ": " << int(byte);
        const auto text = json::parse(literal).get<std::string>();
        EXPECT_EQ(json::parse(text), c.expected.value_or(c.value)) << c.name;
    }
}

// A long reply is one call whose one argument is [id, ok, value] as ASCII
// JSON, which the engine reads as JSON; one naming "proto" goes as text for
// JSON.parse, which keeps a "__proto__" member as data. Read back by the JSON
// reader, either is the value, bad UTF-8 replaced as in a script.
TEST(Bridge, LongRepliesGoAsAsciiJsonReadingBackToTheValue) {
    using nlohmann::json;
    const std::string filler(bridge::kReplyAsTextFrom, 'a');
    const std::string whole_head = "window.__mabrint__._replyWhole([3,false,";
    struct Case {
        const char* name;
        json value;
        json expected;
        bool as_text;
    } cases[] = {
        {"Chinese, beyond the basic plane, quotes", {{"f", filler}, {"n", "测试\xF0\x9F\x98\x80\"\\\u2028"}},
         {{"f", filler}, {"n", "测试\xF0\x9F\x98\x80\"\\\u2028"}}, false},
        {"bad UTF-8 in pre-written text", mabrint::raw_json("[\"" + filler + "\",\"x\xFF\x80y\xE6\x88\"]"),
         json::array({filler, "x\xEF\xBF\xBD\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD"}), false},
        {"a __proto__ member", {{"f", filler}, {"__proto__", {{"x", 1}}}}, {{"f", filler}, {"__proto__", {{"x", 1}}}},
         true},
        {"\"proto\" inside a value", {{"f", filler + "protocol"}}, {{"f", filler + "protocol"}}, true},
    };
    for (const auto& c : cases) {
        const auto reply = bridge::reply_delivery(3, false, c.value);
        const std::string& ascii = c.as_text ? *reply.text : reply.script;
        if (c.as_text) {
            EXPECT_EQ(reply.script, "window.__mabrint__._reply(3,false,text);") << c.name;
            ASSERT_TRUE(reply.text) << c.name;
            EXPECT_EQ(json::parse(*reply.text), c.expected) << c.name;
        } else {
            EXPECT_FALSE(reply.text) << c.name;
            ASSERT_EQ(reply.script.rfind(whole_head, 0), 0u) << c.name;
            ASSERT_EQ(reply.script.substr(reply.script.size() - 3), "]);") << c.name;
            const auto open = whole_head.find('[');
            const auto argument = reply.script.substr(open, reply.script.size() - 2 - open);
            EXPECT_EQ(json::parse(argument), json::array({3, false, c.expected})) << c.name;
        }
        for (unsigned char byte : ascii) ASSERT_TRUE(byte >= 0x20 && byte < 0x7F) << c.name << ": " << int(byte);
    }
    // Short of the mark it stays a script of its own.
    const auto small = bridge::reply_delivery(4, true, {{"a", 1}});
    EXPECT_FALSE(small.text);
    EXPECT_EQ(small.script, bridge::reply_script(4, true, {{"a", 1}}));
}

// An event whose payload names "proto" goes in a call of its own, its JSON
// text in an ASCII string for JSON.parse; the events around it stay JSON in
// calls of one argument, in order.
TEST(Bridge, EventPayloadNamingProtoGoesAsText) {
    using nlohmann::json;
    const std::string payload = bridge::script_json(json::parse(R"({"__proto__":{"x":"测"},"b":[1,"\\"]})"));
    const auto script = bridge::events_script({{"a", "1"}, {"b", "2"}, {"push", payload}, {"c", "{\"d\":2}"}});
    for (unsigned char byte : script) ASSERT_TRUE(byte >= 0x20 && byte < 0x7F) << int(byte);
    const std::string events = "window.__mabrint__._events([[\"a\",1],[\"b\",2]]);";
    const std::string text_head = "window.__mabrint__._eventText(";
    ASSERT_EQ(script.rfind(events + text_head, 0), 0u) << script;
    const auto text_end = script.find(");", events.size());
    const auto call = json::parse(script.substr(events.size() + text_head.size(), text_end - events.size() - text_head.size()));
    ASSERT_EQ(call.size(), 2u);
    EXPECT_EQ(call[0], "push");
    EXPECT_EQ(json::parse(call[1].get<std::string>()), json::parse(payload));
    EXPECT_EQ(script.substr(text_end + 2), "window.__mabrint__._events([[\"c\",{\"d\":2}]]);");
}

// Every payload of a run reads back to its value, in order (bad UTF-8
// replaced); one naming "proto" goes as text for JSON.parse, the rest as JSON
// the engine reads; no line separator stands raw in the script.
TEST(Bridge, EventsScriptReadsBackToEveryPayloadInOrder) {
    using nlohmann::json;
    const ValueCase cases[] = {
        {"a __proto__ member", json::parse(R"({"__proto__":{"x":"测"},"b":[1,"\\"]})"), std::nullopt, true},
        {"line separators", std::string("a\xE2\x80\xA8" "b\xE2\x80\xA9"), std::nullopt, false},
        {"Chinese, beyond the basic plane", {{"name", "委托查询\xF0\x9F\x98\x80"}, {"price", 10.25}}, std::nullopt, false},
        {"\"proto\" inside a value", {{"p", "protocol\xE2\x80\xA8"}}, std::nullopt, true},
        {"quotes, backslashes, control characters", json::array({"C:\\a\"b\"", "x\n\t\x01"}), std::nullopt, false},
        {"big and negative numbers", {{"id", 9007199254740993ull}, {"neg", -0.5}}, std::nullopt, false},
        {"bad UTF-8", std::string("x\xFFy"), std::string("x\xEF\xBF\xBDy"), false},
        {"pre-written text", mabrint::raw_json("{\"a\":\n\t[1, \"测\\\"\"]}"), json::parse("{\"a\":[1,\"测\\\"\"]}"), false},
        {"null", nullptr, std::nullopt, false},
    };
    std::vector<std::pair<std::string, std::string>> run;
    std::vector<std::pair<std::string, json>> expected;
    std::size_t as_text = 0;
    for (const auto& c : cases) {
        run.emplace_back(c.name, bridge::script_json(c.value));
        expected.emplace_back(c.name, c.expected.value_or(c.value));
        as_text += c.as_text;
    }
    const auto script = bridge::events_script(run);
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(mabrint::testing::events_in_script(script), expected);
    std::size_t text_calls = 0;
    for (auto at = script.find("_eventText("); at != std::string::npos; at = script.find("_eventText(", at + 1))
        ++text_calls;
    EXPECT_EQ(text_calls, as_text);
}

TEST(Bridge, InitScriptCarriesTheLabelAsJson) {
    auto script = bridge::init_script("login-setting");
    EXPECT_NE(script.find("label: \"login-setting\""), std::string::npos);
    EXPECT_EQ(script.find("__LABEL__"), std::string::npos);
}

TEST(Bridge, ParseMessage) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"kind":"invoke","id":1,"cmd":"x","args":{"a":1}})", true},
        {R"({"kind":"invoke","id":2,"cmd":"x"})", true},
        {R"({"kind":"invoke","id":-1,"cmd":"x"})", false},
        {R"({"kind":"invoke","id":1.5,"cmd":"x"})", false},
        {R"({"kind":"invoke","cmd":"x"})", false},
        {R"({"kind":"invoke","id":1,"cmd":5})", false},
        {R"({"kind":"listen","event":"db-ready"})", true},
        {R"({"kind":"unlisten"})", false},
        {R"({"kind":"other"})", false},
        {R"({"kind":"drag"})", true},
        {R"({"kind":"drag","double":true})", true},
        {R"([1,2])", false},
        {"not json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bridge::parse_message(c.text).has_value(), c.valid) << c.text;

    auto m = bridge::parse_message(R"({"kind":"invoke","id":3,"cmd":"db_get","args":[1]})");
    ASSERT_TRUE(m);
    auto& inv = std::get<bridge::InvokeMessage>(*m);
    EXPECT_EQ(inv.id, 3u);
    EXPECT_EQ(inv.cmd, "db_get");
    EXPECT_EQ(inv.args, nullptr);  // not an object: keyed arguments will be refused

    auto twice = bridge::parse_message(R"({"kind":"drag","double":true})");
    EXPECT_TRUE(std::get<bridge::DragRegionMessage>(*twice).double_click);
    auto once = bridge::parse_message(R"({"kind":"drag","double":"yes"})");
    EXPECT_FALSE(std::get<bridge::DragRegionMessage>(*once).double_click);
}
