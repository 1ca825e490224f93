// The whole command table through the dispatcher: names, argument reading in
// table order, and the refusals that happen before any body runs.
#include <gtest/gtest.h>

#include "../desktop/dispatch_harness.hpp"
#include "commands/readiness.hpp"
#include "link/websocket_client.hpp"

using namespace mabrint;

namespace {

// The harness base is built with the full table first, so app already exists when the constructor
// body registers states. No database state is managed here, and the store test below depends on
// that gap.
struct TableFixture : ::testing::Test, mabrint::testing::DispatchHarness {
    TableFixture() : DispatchHarness(commands::build_command_table()) {
        app->states().manage(std::make_shared<link::WebSocketClient>(app->runtime().executor()));
        app->states().manage(std::make_shared<commands::DbReady>());
        app->states().manage(std::make_shared<commands::LoginReady>());
    }
};
}  // namespace

TEST_F(TableFixture, ArgumentRefusalsComeBeforeBodies) {
    // Exactly one of key and body_text is filled in for a case. The first two cases form a pair:
    // both lists hold 15 numbers, but the one ending in 256 is refused as an argument, while the
    // one with valid bytes reaches the body and fails on its length. That shows that element
    // checks come before the length check.
    struct Case {
        const char* cmd;
        const char* args;
        const char* key;  // the key the refusal names; empty for a body's own text
        const char* body_text;
    } cases[] = {
        {"ws_set_cipher_key", R"({"keyBytes":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,256],"cluster":1})", "keyBytes", ""},
        {"ws_set_cipher_key", R"({"keyBytes":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"cluster":1})", "",
         "Key length must be 16 bytes"},
        {"ws_request", R"({})", "cmd", ""},
        {"ws_request", R"({"cmd":"03","data":null,"cluster":7})", "", "Cluster 7 not connected"},
        {"trade_update_sequence",
         R"({"security":"s","account":"a","tradeDate":"d","cluster":1,"orderSeq":5.0,"dealSeq":1})", "orderSeq", ""},
        {"trade_upsert_records", R"({"security":"s","account":"a","tradeDate":"d","section":"orders","records":[{"id":"a"}]})",
         "records", ""},
        {"trade_upsert_records", R"({"security":"s","account":"a","tradeDate":"d","section":"orders","records":[["a"]]})",
         "records", ""},
        {"db_set", R"({"key":"k"})", "value", ""},
        {"check_update", R"({"timeout":-1})", "timeout", ""},
        {"check_update", R"({"timeout":1.5})", "timeout", ""},
        {"set_window_size_and_zoom", R"({"label":"main","ratio":"1"})", "ratio", ""},
        {"show_window", R"({"label":5})", "label", ""},
    };
    for (const auto& c : cases) {
        auto r = call(c.cmd, nlohmann::json::parse(c.args));
        ASSERT_FALSE(r.ok) << c.cmd << " " << c.args;
        // A refusal arrives as a plain JSON string, so get<std::string>() would throw if the error
        // value took another shape.
        const std::string text = r.value.get<std::string>();
        // An argument refusal is matched loosely, by the quoted key and the command name; a body's
        // own error has to match in full, with nothing added by the dispatcher.
        if (*c.key) {
            EXPECT_NE(text.find(std::string("`") + c.key + "`"), std::string::npos) << c.cmd << ": " << text;
            EXPECT_NE(text.find(c.cmd), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, c.body_text) << c.cmd;
        }
    }
}

TEST_F(TableFixture, StoreCommandsWaitForTheDatabase) {
    // db_set with a null value is accepted as an argument; it then needs the database.
    auto r = call("db_set", {{"key", "k"}, {"value", nullptr}});
    // The refusal names the state `db`, not the argument `value`, which proves that the null got
    // past argument reading.
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("`db`"), std::string::npos) << r.value;
    // The readiness query has to answer even without a database, because it reads the DbReady flag
    // instead of the store.
    EXPECT_EQ(call("check_db_ready", nlohmann::json::object()).value, false);
}
