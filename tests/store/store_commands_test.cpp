// The store commands as the page reaches them: through the dispatcher, with
// the Database placed in managed state as the start-up thread does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../desktop/dispatch_harness.hpp"
#include "commands/store_commands.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::testing::events;
using mabrint::testing::invoke_text;
using mabrint::testing::listen_text;
using mabrint::testing::replies;
using nlohmann::json;
namespace desktop = mabrint::desktop;

// Sends each command as a message through the dispatch harness, with only the store commands
// registered. The page "main" listens for db-changed from the constructor on, so no event is
// missed. The database is not placed there: a test calls place_database itself, which lets one
// test look at the time before it.
class StoreCommandsTest : public ::testing::Test, public mabrint::testing::DispatchHarness {
protected:
    TempDir dir;

    StoreCommandsTest() : DispatchHarness(mabrint::testing::table_of(mabrint::commands::register_store_commands)) {
        host->page_message("main", listen_text("db-changed"));
    }

    // open_store also creates the trade tables and runs the migrations, so the trade commands find
    // their tables ready.
    void place_database() { app->states().manage(std::make_shared<Database>(open_store(dir.path()))); }

    // Returns the error text of a call that has to fail. An unexpected success is recorded as a
    // test failure but still returns its value as text, so the caller's search goes on.
    std::string refusal(const std::string& command, const json& args) {
        auto reply = call(command, args);
        EXPECT_FALSE(reply.ok) << command << " " << args.dump();
        return reply.value.is_string() ? reply.value.get<std::string>() : reply.value.dump();
    }
};

TEST_F(StoreCommandsTest, CommandsFailInTheStateLookupUntilTheDatabaseIsPlaced) {
    // The error names the missing state in backquotes. A command with arguments and one without
    // are both tried, as the lookup must fail for either.
    EXPECT_NE(refusal("db_get", {{"key", "k"}}).find("`db`"), std::string::npos);
    EXPECT_NE(refusal("trade_clear_cache", json::object()).find("`db`"), std::string::npos);
    place_database();
    // A key that was never set answers with success and null, not with an error.
    auto reply = call("db_get", {{"key", "k"}});
    EXPECT_TRUE(reply.ok);
    EXPECT_TRUE(reply.value.is_null());
}

TEST_F(StoreCommandsTest, KeyValueCommandsAndTheirEvents) {
    place_database();
    auto set = call("db_set", {{"key", "layout"}, {"value", {{"b", 1}, {"a", 2}}}});
    ASSERT_TRUE(set.ok) << set.value;
    EXPECT_TRUE(set.value.is_null());
    // An explicit null is a value to store, unlike a missing one, which is refused further down.
    // With skipEvent true the write sends nothing, so "quiet" does not appear among the expected
    // events.
    EXPECT_TRUE(call("db_set", {{"key", "quiet"}, {"value", nullptr}, {"skipEvent", true}}).ok);
    // Deleting a key that does not exist still succeeds and still sends its event. A null
    // skipEvent counts as false.
    EXPECT_TRUE(call("db_delete", {{"key", "gone"}, {"skipEvent", nullptr}}).ok);
    EXPECT_TRUE(call("db_clear", json::object()).ok);

    host->drain();
    const std::vector<std::pair<std::string, json>> expected = {
        {"db-changed", {{"key", "layout"}, {"action", "set"}}},
        {"db-changed", {{"key", "gone"}, {"action", "delete"}}},
        {"db-changed", {{"key", "*"}, {"action", "clear"}}},
    };
    EXPECT_EQ(events(*host, "main"), expected);

    // Refused arguments: nothing written, no event.
    for (const auto& args : {json{{"key", "x"}}, json{{"key", "x"}, {"value", 1}, {"skipEvent", "yes"}},
                             json{{"key", 5}, {"value", 1}}}) {
        // In turn, the arguments lack a value, give skipEvent as a string and give the key as a
        // number. The error has to name the command.
        EXPECT_NE(refusal("db_set", args).find("db_set"), std::string::npos);
    }
    host->drain();
    // The recorded events add up over the whole test, so an unchanged count of three means the
    // refused calls sent none.
    EXPECT_EQ(events(*host, "main").size(), expected.size());
    EXPECT_TRUE(call("db_get", {{"key", "x"}}).value.is_null());
}

// The page saves without waiting for the answer: saves sent back to back
// must land in the order sent, for a key-value key and for a record of a
// section, so the last one is what stays. Several rounds, since two store
// threads and the runtime's workers would reorder them only now and then.
TEST_F(StoreCommandsTest, WritesSentBackToBackLandInTheOrderSent) {
    place_database();
    // Each round sends 400 messages, 200 saves for the key and 200 merges for the record, taking
    // turns.
    constexpr int kRounds = 10, kSaves = 200;
    const json section = {{"security", "S"}, {"account", "A"}, {"tradeDate", "D"}, {"section", "orders"}};
    std::uint64_t id = 1'000'000;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Replies of earlier rounds stay in the list, so the round's first id separates them:
        // round 1 starts at 1000400 and ignores everything below it.
        const std::uint64_t first = id;
        for (int i = 0; i < kSaves; ++i) {
            const json value = {{"round", round}, {"save", i}};
            host->page_message("main", invoke_text(id++, "db_set", {{"key", "setting"}, {"value", value}}));
            json merge = section;
            // A record travels as an [id, patch] pair. The arrays are spelled out because
            // nlohmann::json reads a brace list of string-keyed pairs as an object.
            merge["records"] = json::array({json::array({"r", value})});
            host->page_message("main", invoke_text(id++, "trade_merge_records", merge));
        }
        // The time limit turns a lost reply into a failed count below instead of a test that
        // hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::size_t answered = 0;
        while (answered < 2 * kSaves && std::chrono::steady_clock::now() < deadline) {
            host->drain();
            // Counted anew on each pass, because replies returns the earlier ones again as well.
            answered = 0;
            for (const auto& reply : replies(*host, "main")) {
                if (reply.id < first) continue;
                EXPECT_TRUE(reply.ok) << reply.value;
                ++answered;
            }
            std::this_thread::yield();
        }
        ASSERT_EQ(answered, 2u * kSaves);
        // Saves count from 0, so the last one carries 199.
        const json last = {{"round", round}, {"save", kSaves - 1}};
        EXPECT_EQ(call("db_get", {{"key", "setting"}}).value, last);
        json find = section;
        // Every patch sets both "round" and "save", so the merged record equals the last patch
        // alone and keeps nothing of earlier ones.
        find["id"] = "r";
        EXPECT_EQ(call("trade_find_record", find).value["data"], last);
    }
}

TEST_F(StoreCommandsTest, TradeCommandsReadTypedArguments) {
    place_database();
    const json key = {{"security", "S"}, {"account", "A"}, {"tradeDate", "D"}};
    // Copies the common key and adds the extra arguments, which win where a name occurs in both.
    auto with = [&](json extra) {
        json args = key;
        args.update(extra);
        return args;
    };

    // A number written with a fraction is refused for an integer argument, even when its value is
    // whole.
    EXPECT_NE(refusal("trade_update_sequence", with({{"cluster", 1}, {"orderSeq", 5.0}, {"dealSeq", 1}})).find("`orderSeq`"),
              std::string::npos);
    // This is 2^63, one more than a signed 64-bit integer holds. The largest value that fits,
    // 9223372036854775807, is accepted just below.
    EXPECT_NE(refusal("trade_update_sequence", with({{"cluster", 1}, {"orderSeq", 9223372036854775808ull}, {"dealSeq", 1}}))
                  .find("`orderSeq`"),
              std::string::npos);
    EXPECT_NE(refusal("trade_get_sequence", with({{"cluster", "1"}})).find("`cluster`"), std::string::npos);
    EXPECT_TRUE(
        call("trade_update_sequence", with({{"cluster", 1}, {"orderSeq", 9223372036854775807ll}, {"dealSeq", 1}})).ok);
    EXPECT_TRUE(call("trade_update_sequence", with({{"cluster", 2}, {"orderSeq", 3}, {"dealSeq", 4}})).ok);
    auto sequence = call("trade_get_sequence", with({{"cluster", 1}}));
    ASSERT_TRUE(sequence.ok);
    // Comparing the largest value exactly shows that the counter never passes through a double,
    // which would round it to 2^63.
    EXPECT_EQ(sequence.value["order_seq"], 9223372036854775807ll);
    auto other = call("trade_get_sequence", with({{"cluster", 2}}));
    EXPECT_EQ(other.value, json::parse(R"({"security":"S","account":"A","trade_date":"D","cluster":2,"order_seq":3,"deal_seq":4})"));
    // Two counter rows share the date and no record exists yet, so dates come from the counters
    // too and each is listed once.
    EXPECT_EQ(call("trade_get_dates", {{"security", "S"}, {"account", "A"}}).value, json::array({"D"}));

    // Without a centre the commands work on the row kept for counters without
    // one (centre 0), which the centres' own rows never touch.
    struct Step {
        const char* command;
        json args;
        json reply;
    };
    // The steps run in order and build on each other. A counter without a row reads as zeros. The
    // updates 10/5 and then 7/9 leave 10/9, because each of the two numbers keeps its larger value
    // on its own. Leaving out the cluster and passing 0 reach the same row.
    const std::vector<Step> steps = {
        {"trade_get_sequence", key,
         json::parse(R"({"security":"S","account":"A","trade_date":"D","cluster":0,"order_seq":0,"deal_seq":0})")},
        {"trade_update_sequence", with({{"orderSeq", 10}, {"dealSeq", 5}}), nullptr},
        {"trade_update_sequence", with({{"orderSeq", 7}, {"dealSeq", 9}}), nullptr},
        {"trade_get_sequence", key,
         json::parse(R"({"security":"S","account":"A","trade_date":"D","cluster":0,"order_seq":10,"deal_seq":9})")},
        {"trade_get_sequence", with({{"cluster", 0}}),
         json::parse(R"({"security":"S","account":"A","trade_date":"D","cluster":0,"order_seq":10,"deal_seq":9})")},
        {"trade_get_sequence", with({{"cluster", 2}}),
         json::parse(R"({"security":"S","account":"A","trade_date":"D","cluster":2,"order_seq":3,"deal_seq":4})")},
    };
    for (const auto& step : steps) {
        auto reply = call(step.command, step.args);
        ASSERT_TRUE(reply.ok) << step.command << " " << step.args.dump() << ": " << reply.value;
        EXPECT_EQ(reply.value, step.reply) << step.command << " " << step.args.dump();
    }

    // Records must be [id, value] pairs, so an object with an "id" field is refused while the
    // arguments are read.
    EXPECT_NE(refusal("trade_merge_records", with({{"section", "orders"}, {"records", json::array({{{"id", "a"}}})}}))
                  .find("`records`"),
              std::string::npos);
    // A pair without its second element is refused in the same way.
    EXPECT_NE(refusal("trade_upsert_records", with({{"section", "orders"}, {"records", json::array({json::array({"a"})})}}))
                  .find("`records`"),
              std::string::npos);
    auto merged = call("trade_merge_records",
                       with({{"section", "orders"}, {"records", json::array({{"a", json::object()}, {"b", 1}})}}));
    // Here the pairs are well formed, so the argument check passes and the refusal concerns the
    // patch: 1 is not an object. The message names the record at fault.
    EXPECT_FALSE(merged.ok);
    EXPECT_EQ(merged.value, "交易记录 patch 必须是 JSON 对象，id=b");
    // An upsert replaces the data instead of merging, so the 1 refused above is valid here. The
    // reply is the number of records written.
    auto upserted = call("trade_upsert_records",
                         with({{"section", "orders"}, {"records", json::array({{"a", {{"x", 1}}}, {"b", 1}})}}));
    ASSERT_TRUE(upserted.ok) << upserted.value;
    EXPECT_EQ(upserted.value, 2);

    EXPECT_NE(refusal("trade_find_record", with({{"section", "orders"}, {"id", 5}})).find("`id`"), std::string::npos);
    auto found = call("trade_find_record", with({{"section", "orders"}, {"id", "a"}}));
    ASSERT_TRUE(found.ok);
    EXPECT_EQ(found.value["data"], json({{"x", 1}}));
    // An unknown id is a successful answer of null, while an id of the wrong type is an error.
    EXPECT_TRUE(call("trade_find_record", with({{"section", "orders"}, {"id", "zz"}})).value.is_null());

    EXPECT_NE(refusal("trade_query_records", with({{"section", "orders"}, {"page", 2.0}})).find("`page`"),
              std::string::npos);
    // With records a and b and one record to a page, page 2 holds only b, while the total still
    // counts both. Null filters act as if they were left out.
    auto page = call("trade_query_records", with({{"section", "orders"}, {"pageSize", 1}, {"page", 2},
                                                  {"keyword", nullptr}, {"status", nullptr}, {"sortField", nullptr}}));
    ASSERT_TRUE(page.ok) << page.value;
    EXPECT_EQ(page.value["total"], 2);
    EXPECT_EQ(page.value["page"], 2);
    EXPECT_EQ(page.value["page_size"], 1);
    ASSERT_EQ(page.value["records"].size(), 1u);
    EXPECT_EQ(page.value["records"][0]["id"], "b");
    // A well-typed but unknown section gives this error text as the reply's value.
    EXPECT_EQ(call("trade_query_records", with({{"section", "trades"}})).value, "无效的 section: trades");

    EXPECT_NE(refusal("trade_delete_records", with({{"section", "orders"}, {"ids", json::array({1})}})).find("`ids`"),
              std::string::npos);
    // The reply counts rows removed, not ids sent: the repeated "a" counts once and the unknown
    // "q" not at all.
    EXPECT_EQ(call("trade_delete_records", with({{"section", "orders"}, {"ids", json::array({"a", "a", "q"})}})).value,
              1);
    EXPECT_NE(refusal("trade_cleanup_expired", {{"maxDays", 1.5}}).find("`maxDays`"), std::string::npos);
    // Nothing is removed here, so record b and the counter rows for centres 0, 1 and 2 are left
    // for the final count.
    EXPECT_EQ(call("trade_cleanup_expired", {{"maxDays", 7}}).value, 0);
    // the remaining order, each centre's counter row and the row without a centre
    EXPECT_EQ(call("trade_clear_cache", json::object()).value, 4);
}

}  // namespace
}  // namespace store_test
