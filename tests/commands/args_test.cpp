/*
 * Checks how Args reads typed values out of a JSON payload and how it refuses them. Each payload
 * is parsed into an Args for a made-up command, one reader is run on it, and a thrown
 * CommandFailure is turned into its text so that acceptance and refusal can be compared in a
 * table. A second test looks at the wording, which must carry both the key and the command name.
 */
#include <gtest/gtest.h>

#include "commands/command_table.hpp"

using namespace mabrint::commands;
using nlohmann::json;

namespace {

// Parsing happens here, outside failure(), so a malformed payload throws out of the test instead
// of passing for a refusal.
Args args_of(const char* text) { return Args("cmd", std::make_shared<const json>(json::parse(text))); }

// An empty string means that nothing was refused, which holds only while a CommandFailure carries
// some text. Exceptions of other types pass through.
template <class F>
std::string failure(F&& f) {
    try {
        f();
    } catch (const CommandFailure& e) {
        return e.text;
    }
    return "";
}

}  // namespace

TEST(Args, TypingRules) {
    struct Case {
        const char* payload;
        std::function<void(const Args&)> read;
        bool accepted;
    };
    // The number type chosen by the parser decides, not the value: 5.0 and 1e3 are whole but parse
    // as floats, so integer reads refuse them. 9223372036854775808 is one above the int64_t
    // maximum, while -9223372036854775808 is exactly its minimum. For an optional read, null and a
    // missing key are the same; json() accepts null but still needs the key.
    const Case cases[] = {
        {R"({"v":5})", [](const Args& a) { a.integer("v"); }, true},
        {R"({"v":-9223372036854775808})", [](const Args& a) { a.integer("v"); }, true},
        {R"({"v":9223372036854775808})", [](const Args& a) { a.integer("v"); }, false},
        {R"({"v":5.0})", [](const Args& a) { a.integer("v"); }, false},
        {R"({"v":1e3})", [](const Args& a) { a.integer("v"); }, false},
        {R"({"v":"5"})", [](const Args& a) { a.integer("v"); }, false},
        {R"({"v":18446744073709551615})", [](const Args& a) { a.unsigned_integer("v"); }, true},
        {R"({"v":-1})", [](const Args& a) { a.unsigned_integer("v"); }, false},
        {R"({"v":1.5})", [](const Args& a) { a.optional_unsigned("v"); }, false},
        {R"({"v":null})", [](const Args& a) { EXPECT_FALSE(a.optional_unsigned("v")); }, true},
        {R"({})", [](const Args& a) { EXPECT_FALSE(a.optional_unsigned("v")); }, true},
        {R"({"v":1.5})", [](const Args& a) { EXPECT_EQ(a.number("v"), 1.5); }, true},
        {R"({"v":2})", [](const Args& a) { EXPECT_EQ(a.number("v"), 2.0); }, true},
        {R"({"v":null})", [](const Args& a) { a.text("v"); }, false},
        {R"({"v":1})", [](const Args& a) { a.boolean("v"); }, false},
        {R"({"v":null})", [](const Args& a) { EXPECT_TRUE(a.json("v").is_null()); }, true},
        {R"({})", [](const Args& a) { a.json("v"); }, false},
        {R"({"v":[0,255]})", [](const Args& a) { EXPECT_EQ(a.byte_list("v").size(), 2u); }, true},
        {R"({"v":[0,256]})", [](const Args& a) { a.byte_list("v"); }, false},
        {R"({"v":[1.0]})", [](const Args& a) { a.byte_list("v"); }, false},
        {R"({"v":[["a",{}],["b",1]]})", [](const Args& a) { EXPECT_EQ(a.pair_list("v")[1].second, 1); }, true},
        {R"({"v":[{"id":"a"}]})", [](const Args& a) { a.pair_list("v"); }, false},
        {R"({"v":[["a"]]})", [](const Args& a) { a.pair_list("v"); }, false},
        {R"({"v":[[1,2]]})", [](const Args& a) { a.pair_list("v"); }, false},
        {R"({"v":["a",1]})", [](const Args& a) { a.text_list("v"); }, false},
        {R"({"v":[]})", [](const Args& a) { EXPECT_TRUE(a.optional_json_list("v")->empty()); }, true},
    };
    for (const auto& c : cases) {
        auto a = args_of(c.payload);
        std::string text = failure([&] { c.read(a); });
        // Expectations inside a reader check the value; this line checks acceptance alone.
        EXPECT_EQ(text.empty(), c.accepted) << c.payload << " -> " << text;
        if (!c.accepted) EXPECT_NE(text.find("`v`"), std::string::npos) << text;
    }
}

TEST(Args, MissingKeyAndBytesPayloadNameKeyAndCommand) {
    Args a("trade_update_sequence", std::make_shared<const json>(json::object()));
    auto text = failure([&] { a.integer("orderSeq"); });
    EXPECT_NE(text.find("orderSeq"), std::string::npos);
    EXPECT_NE(text.find("trade_update_sequence"), std::string::npos);

    // With a null payload pointer there is no JSON object to search, yet the refusal still has to
    // name the key and the command.
    Args bytes("db_get", nullptr);
    text = failure([&] { bytes.text("key"); });
    EXPECT_NE(text.find("key"), std::string::npos);
    EXPECT_NE(text.find("db_get"), std::string::npos);
}
