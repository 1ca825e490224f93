#include "desktop/bridge.hpp"

#include <gtest/gtest.h>

using namespace mabrint::desktop;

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
    EXPECT_EQ(bridge::reply_script(7, true, {{"a", 1}}), "window.__mabrint__._reply(7,true,{\"a\":1});");
    EXPECT_EQ(bridge::reply_script(8, false, "window not found"),
              "window.__mabrint__._reply(8,false,\"window not found\");");
    EXPECT_EQ(bridge::events_script({{"db-ready", "null"}, {"db-changed", "{\"key\":\"k\"}"}}),
              "window.__mabrint__._events([[\"db-ready\",null],[\"db-changed\",{\"key\":\"k\"}]]);");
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
