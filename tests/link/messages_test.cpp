/*
 * Checks the JSON layer under the WebSocket client: writing requests, parsing responses and whole
 * documents, and building event payloads. Responses are accepted as an object or as a positional
 * array, and a failed parse comes back as an error text instead of an exception. Events take two
 * forms: ordinary JSON values, and text already written and carried inside a binary value, which
 * parsed_json turns back into JSON. The last test covers the slot, a locked holder that refuses
 * further locks once an exception has left a held section.
 */
#include "link/messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "link/slot.hpp"

namespace mabrint::link {
namespace {

using json = nlohmann::json;

// The marker is not valid JSON, so no dumped value can equal it and a missing data member cannot
// be mistaken for a present one.
std::string text_of(const std::optional<json>& v) { return v ? v->dump() : "<absent>"; }

// Two orders meet here. The outer members stay as id, cmd, data, which a sorted object would turn
// into cmd, data, id, while data is a nlohmann::json object and so gives its keys in sorted order.
TEST(WsRequestWriting, WritesIdCmdDataInOrderWithSortedData) {
    const json data = json::parse(R"({"b":1,"a":[1.5,"中文",null]})");
    EXPECT_EQ(write_ws_request({7, "03", data}), R"({"id":7,"cmd":"03","data":{"a":[1.5,"中文",null],"b":1}})");
    // The largest 32-bit id, an empty cmd and null data are all written out; none of them makes a
    // member disappear.
    EXPECT_EQ(write_ws_request({4294967295u, "", json(nullptr)}), R"({"id":4294967295,"cmd":"","data":null})");
    EXPECT_EQ(write_ws_request({0, "q\"\n", json::array()}), "{\"id\":0,\"cmd\":\"q\\\"\\n\",\"data\":[]}");
}

// Expected fields are kept as text so that one comparison covers absent values, numbers and
// objects alike.
struct Accepted {
    const char* text;
    const char* id;  // "-" for absent
    const char* cmd;
    const char* data;  // "<absent>" or the compact JSON
    const char* error_msg;  // "-" for absent
    const char* error_id;   // "-" for absent
};

TEST(WsResponseParsing, AcceptsTheseMessages) {
    // A null id or data counts as absent, but an empty errorMsg stays present. Repeated keys are
    // allowed inside data, where the last wins (a is 1, then 3, and ends as 3), and among unknown
    // members. An errorId that is not a string is kept as its compact JSON, whereas a string loses
    // its quotes.
    const Accepted cases[] = {
        {R"({"cmd":"x"})", "-", "x", "<absent>", "-", "-"},
        {R"({"cmd":"x","data":null,"id":null})", "-", "x", "<absent>", "-", "-"},
        {R"({"id":0,"cmd":"x"})", "0", "x", "<absent>", "-", "-"},
        {R"({"id":4294967295,"cmd":""})", "4294967295", "", "<absent>", "-", "-"},
        {R"({"data":{"b":2,"a":1,"a":3},"cmd":"x","id":5})", "5", "x", R"({"a":3,"b":2})", "-", "-"},
        {R"({"cmd":"x","other":1,"other":{"deep":[1,2]},"errorMsg":""})", "-", "x", "<absent>", "", "-"},
        {R"({"cmd":"x","errorId":12})", "-", "x", "<absent>", "-", "12"},
        {R"({"cmd":"x","errorId":true})", "-", "x", "<absent>", "-", "true"},
        {R"({"cmd":"x","errorId":{"z":1,"a":"b"}})", "-", "x", "<absent>", "-", R"({"a":"b","z":1})"},
        {R"({"cmd":"x","errorId":"E1","errorMsg":"bad"})", "-", "x", "<absent>", "bad", "E1"},
        {R"([1,"x",{"k":1},"oops"])", "1", "x", R"({"k":1})", "oops", "-"},
        {R"([null,"x",null,null,7])", "-", "x", "<absent>", "-", "7"},
        {" \t\r\n{\"cmd\":\"x\"}\n", "-", "x", "<absent>", "-", "-"},
        {R"({"c\u006dd":"escaped key"})", "-", "escaped key", "<absent>", "-", "-"},
        {R"({"cmd":"x","data":1.0})", "-", "x", "1.0", "-", "-"},
    };
    for (const auto& c : cases) {
        const auto r = parse_ws_response(c.text);
        // Stops the test on failure, because the lines below dereference the result.
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
        EXPECT_EQ(r->id ? std::to_string(*r->id) : "-", c.id) << c.text;
        EXPECT_EQ(r->cmd, c.cmd) << c.text;
        EXPECT_EQ(text_of(r->data), c.data) << c.text;
        EXPECT_EQ(r->error_msg.value_or("-"), c.error_msg) << c.text;
        EXPECT_EQ(r->error_id.value_or("-"), c.error_id) << c.text;
    }
}

TEST(WsResponseParsing, RejectsTheseMessages) {
    // An id must be written as a plain unsigned integer up to 4294967295. The forms 1.0, 1e2 and
    // -0 are refused although their values are whole numbers.
    const char* cases[] = {
        "",
        "   ",
        "\"x\"",
        "12",
        "null",
        "true",
        R"({"id":1})",                         // no cmd
        R"({"cmd":null})",
        R"({"cmd":1})",
        R"({"cmd":"x","cmd":"y"})",            // one of the five twice
        R"({"cmd":"x","data":1,"data":2})",
        R"({"cmd":"x","id":"1"})",
        R"({"cmd":"x","id":4294967296})",
        R"({"cmd":"x","id":-1})",
        R"({"cmd":"x","id":1.5})",
        R"({"cmd":"x","id":1.0})",
        R"({"cmd":"x","id":1e2})",
        R"({"cmd":"x","id":-0})",
        R"({"cmd":"x","id":true})",
        R"({"cmd":"x","errorMsg":5})",
        R"([1,"x",null])",                     // three elements
        R"([1,"x",null,null,null,null])",      // six
        R"([1,null,null,null])",               // cmd missing in array form
        R"({"cmd":"x"} {"cmd":"y"})",          // a second value
        R"({"cmd":"x"}x)",
        "\xEF\xBB\xBF{\"cmd\":\"x\"}",         // BOM
        R"({"cmd":"x",})",
    };
    for (const char* text : cases) EXPECT_FALSE(parse_ws_response(text).ok()) << text;
}

// For 2 this gives "[[]]". The count must not be negative, since it becomes an unsigned string
// length.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(WsResponseParsing, NestingIsBoundedExceptInSkippedMembers) {
    // The message's own object is the first level, so data may add 126 more.
    EXPECT_TRUE(parse_ws_response(R"({"cmd":"x","data":)" + nested(126) + "}").ok());
    // One level for the message plus 127 for data makes 128, one more than the limit of 127.
    EXPECT_FALSE(parse_ws_response(R"({"cmd":"x","data":)" + nested(127) + "}").ok());
    // A member that is skipped is not built as a value, and its 500 levels do not count.
    EXPECT_TRUE(parse_ws_response(R"({"cmd":"x","skip":)" + nested(500) + "}").ok());
    // In array form the outer array takes the first level, so the same 126 remain for data.
    EXPECT_TRUE(parse_ws_response("[1,\"x\"," + nested(126) + ",null]").ok());
    EXPECT_FALSE(parse_ws_response("[1,\"x\"," + nested(127) + ",null]").ok());
}

TEST(JsonDocumentParsing, OneValueSurroundedByWhiteSpaceOnly) {
    EXPECT_EQ(parse_json_document(" [] \n")->dump(), "[]");
    EXPECT_EQ(parse_json_document("null")->dump(), "null");
    EXPECT_EQ(parse_json_document("12")->dump(), "12");
    EXPECT_EQ(parse_json_document(R"({"b":1,"a":2,"a":3})")->dump(), R"({"a":3,"b":1})");
    for (const char* bad : {"", "[] x", "\xEF\xBB\xBF[]", "{\"a\":}"}) {
        const auto r = parse_json_document(bad);
        ASSERT_FALSE(r.ok()) << bad;
        // The library starts its messages with a "[json.exception..." tag; callers must get the
        // text without it.
        EXPECT_EQ(r.error().find("[json.exception"), std::string::npos) << r.error();
        EXPECT_FALSE(r.error().empty());
    }
}

TEST(EventPayloads, CarryTheirMembers) {
    EXPECT_EQ(ws_message_event(1, "abc").dump(), R"({"cluster":1,"data":[97,98,99]})");
    // Data is listed byte by byte, not by character: one Chinese character gives the three numbers
    // of its UTF-8 form.
    EXPECT_EQ(ws_message_event(-2, "\xE4\xB8\xAD").dump(), R"({"cluster":-2,"data":[228,184,173]})");
    // the push's text is the one its event object dumps to, members sorted
    // inside the data too, and a text the page can take whatever the server sent
    for (const auto& [cluster, cmd, data] : std::vector<std::tuple<std::int64_t, std::string, json>>{
             {2, "09", json::parse(R"({"q":1,"a":[1.5,-3,"\u2028中"],"m":null})")},
             {-7, "引\"号", json("x")},
             {1, "101", json::parse(R"({"id":18446744073709551615,"price":0.1,"z":{"b":1,"a":2}})")},
             {1, "bad", json("\xFF")}}) {
        const json written = ws_push_event(cluster, cmd, data);
        ASSERT_TRUE(is_raw_json(written));
        const json object{{"cluster", cluster}, {"cmd", cmd}, {"data", data}};
        // The replace handler is needed for the "\xFF" case, because a default dump throws on
        // invalid UTF-8. Both sides must put the replacement character there.
        EXPECT_EQ(std::string(written.get_binary().begin(), written.get_binary().end()),
                  object.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    EXPECT_EQ(parsed_json(ws_push_event(2, "09", json::parse(R"({"q":1})"))).dump(),
              R"({"cluster":2,"cmd":"09","data":{"q":1}})");
    EXPECT_EQ(ws_push_error_event(1, "", "坏").dump(), R"({"cluster":1,"cmd":"","errorMsg":"坏"})");
    EXPECT_EQ(ws_heartbeat_event(1, "pong").dump(), R"({"cluster":1,"kind":"pong"})");
    const json written = ws_disconnected_event(1, "请检查网络连接", 3);
    ASSERT_TRUE(is_raw_json(written));
    // Here the written order is cluster, reason, generation; a sorted object would put generation
    // before reason.
    EXPECT_EQ(std::string(written.get_binary().begin(), written.get_binary().end()),
              R"({"cluster":1,"reason":"请检查网络连接","generation":3})");
    const json disconnected = parsed_json(written);
    EXPECT_EQ(disconnected.at("reason").get<std::string>(), "请检查网络连接");
    EXPECT_TRUE(disconnected.at("generation").is_number_unsigned());
    EXPECT_EQ(disconnected.size(), 3u);
}

TEST(SlotPoisoning, AnExceptionWhileHeldPoisonsTheSlotForGood) {
    Slot<int> slot(1);
    {
        // The inner scope releases the lock before the next one is taken. The first star opens the
        // optional, the second reaches the value.
        auto held = slot.lock();
        ASSERT_TRUE(held);
        **held = 2;
    }
    EXPECT_EQ(**slot.lock(), 2);  // a normal release leaves it usable
    try {
        auto held = slot.lock();
        **held = 3;
        // Unwinding destroys the held lock before the catch block runs, which is how the slot can
        // notice the exception.
        throw std::runtime_error("task failed inside");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(slot.lock().has_value());
    // Asked twice, since a refused lock must not clear the poisoned state.
    EXPECT_FALSE(slot.lock().has_value());
}

}  // namespace
}  // namespace mabrint::link
