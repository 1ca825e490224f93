// The whole command table through the dispatcher: names, argument reading in
// table order, and the refusals that happen before any body runs.
#include <gtest/gtest.h>

#include "../desktop/fake_page.hpp"
#include "commands/dispatcher.hpp"
#include "commands/readiness.hpp"
#include "link/websocket_client.hpp"

using namespace mabrint;
using mabrint::testing::invoke_text;
using mabrint::testing::replies;

namespace {

struct TableFixture : ::testing::Test {
    desktop::FakeWindowHost* host = nullptr;
    std::unique_ptr<desktop::App> app;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    std::uint64_t next_id = 1;

    void SetUp() override {
        auto h = std::make_unique<desktop::FakeWindowHost>();
        host = h.get();
        auto caps = desktop::Capabilities::from_json(nlohmann::json::parse(R"({"grants": []})"));
        app = std::make_unique<desktop::App>(std::move(h), std::make_shared<desktop::Runtime>(2, 1),
                                             std::move(caps).value());
        app->states().manage(std::make_shared<link::WebSocketClient>(app->runtime().executor()));
        app->states().manage(std::make_shared<commands::DbReady>());
        app->states().manage(std::make_shared<commands::LoginReady>());
        dispatcher = std::make_unique<commands::Dispatcher>(*app, commands::build_command_table());
        app->set_invoke_handler([this](desktop::Invoke& call) { return dispatcher->handle(call); });
        desktop::WindowSpec spec;
        spec.label = "main";
        ASSERT_TRUE(host->create_window(spec));
    }

    mabrint::testing::Reply call(const std::string& cmd, const nlohmann::json& args) {
        const auto id = next_id++;
        host->page_message("main", invoke_text(id, cmd, args));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            host->drain();
            for (const auto& r : replies(*host, "main"))
                if (r.id == id) return r;
            std::this_thread::yield();
        }
        ADD_FAILURE() << "no answer to " << cmd;
        return {id, false, "timeout"};
    }
};

}  // namespace

TEST_F(TableFixture, ArgumentRefusalsComeBeforeBodies) {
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
         R"({"security":"s","account":"a","tradeDate":"d","orderSeq":5.0,"dealSeq":1})", "orderSeq", ""},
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
        const std::string text = r.value.get<std::string>();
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
    ASSERT_FALSE(r.ok);
    EXPECT_NE(r.value.get<std::string>().find("`db`"), std::string::npos) << r.value;
    EXPECT_EQ(call("check_db_ready", nlohmann::json::object()).value, false);
}
