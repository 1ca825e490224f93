// Transfers between a cluster's counter and the main counter against a running simulator.
#include <gtest/gtest.h>

#include "support/sim_session.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;

// The expected sums rest on each test starting with a fresh simulator, whose main counter holds
// 1,000,000 yuan. Amounts in requests count ten-thousandths of a yuan, while balances come back in
// yuan.
class SimTransfer : public SimSessionTest {
protected:
    // Throws on refusal because a gtest ASSERT cannot be used in a function that returns a value;
    // gtest reports the exception as a failure of the running test.
    static json main_counter(SimClient& c) {
        auto r = c.request("193", {{"password", "demo123"}});
        if (!r) throw std::runtime_error(r.error());
        return *r;
    }

    // The pushed log records of one transfer id, in arrival order, until it is no longer running.
    static std::vector<json> records_of(SimClient& c, const json& id) {
        // Status 0 means still running, so the loop ends with the first record of another status.
        // If no push arrives within the default wait, the records so far are returned, which is
        // why callers check the count or the last status.
        std::vector<json> out;
        while (out.empty() || out.back()["status"] == 0) {
            auto p = c.wait_push("191", [&](const json& m) { return m["data"]["id"] == id; });
            if (!p) break;
            out.push_back((*p)["data"]);
        }
        return out;
    }
};

TEST_F(SimTransfer, MainCounterAnswersOnlyToItsPassword) {
    auto c = logged_in(sim.ports.cluster1);
    auto wrong = c->request("193", {{"password", "nope"}});
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), "主柜密码错误");
    EXPECT_EQ(main_counter(*c), (json{{"withdrawableAmount", 1000000}, {"availableAmount", 1000000}}));
}

TEST_F(SimTransfer, ATransferIsAcknowledgedThenPushedRunningThenDoneAndMovesTheCash) {
    auto c = logged_in(sim.ports.cluster1);
    auto before = c->request("15");
    ASSERT_TRUE(before.ok());
    // This push gives the buying power before the transfer, the base for the comparison further
    // down.
    auto funds = c->wait_push("151");
    ASSERT_TRUE(funds.has_value());
    double power = (*funds)["data"]["asset"][0]["buyingPower"].get<double>();

    // 123.45 yuan out to the main counter.
    auto reply = c->request("19", {{"side", 2}, {"amount", 1234500}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    auto records = records_of(*c, (*reply)["id"]);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["status"], 0);
    EXPECT_EQ(records[0]["resultTime"], 0);
    EXPECT_EQ(records[1]["status"], 1);
    for (const auto& r : records) {
        EXPECT_EQ(r["side"], 2);
        EXPECT_EQ(r["amount"], 1234500);
        EXPECT_EQ(r["source"], 1);
        EXPECT_EQ(r["bizNo"], (*reply)["bizNo"]);
        EXPECT_GT(r["requestTime"].get<std::int64_t>(), 0);
    }
    auto after = c->wait_push("151");
    ASSERT_TRUE(after.has_value());
    // 1234500 / 10000 = 123.45 yuan leaves this counter, and the main counter rises by the same
    // sum to 1000123.45.
    EXPECT_DOUBLE_EQ((*after)["data"]["asset"][0]["buyingPower"].get<double>(), power - 123.45);
    EXPECT_EQ(main_counter(*c), (json{{"withdrawableAmount", 1000123.45}, {"availableAmount", 1000123.45}}));

    // And 100 yuan back in.
    auto in = c->request("19", {{"side", 1}, {"amount", "1000000"}});
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(records_of(*c, (*in)["id"]).back()["status"], 1);
    EXPECT_EQ(main_counter(*c)["withdrawableAmount"], 1000023.45);

    // The day's log of this cluster holds both, finished; the other cluster's is its own.
    auto log = c->request("192");
    ASSERT_TRUE(log.ok());
    ASSERT_EQ((*log)["results"].size(), 2u);
    EXPECT_EQ((*log)["results"][0]["id"], (*reply)["id"]);
    EXPECT_EQ((*log)["results"][0]["status"], 1);
    EXPECT_EQ((*log)["results"][1]["side"], 1);
    auto other = logged_in(sim.ports.cluster2);
    auto other_log = other->request("192");
    ASSERT_TRUE(other_log.ok());
    EXPECT_EQ((*other_log)["results"], json::array());
}

TEST_F(SimTransfer, TransfersAboveWhatCanBeWithdrawnFailInTheirRecordAndMoveNothing) {
    auto c = logged_in(sim.ports.cluster1);
    // The main counter holds 1,000,000 yuan; this counter can give 450,000.
    auto in = c->request("19", {{"side", 1}, {"amount", 10000000100}});
    ASSERT_TRUE(in.ok());
    auto in_records = records_of(*c, (*in)["id"]);
    ASSERT_EQ(in_records.size(), 2u);
    EXPECT_EQ(in_records[1]["status"], 2);
    EXPECT_EQ(in_records[1]["error"], "主柜可取资金不足");
    EXPECT_EQ(in_records[1]["errorId"], 2001);

    // 4500000001 is 450,000.0001 yuan, the smallest step above what this counter can give.
    auto out = c->request("19", {{"side", 2}, {"amount", 4500000001}});
    ASSERT_TRUE(out.ok());
    auto out_records = records_of(*c, (*out)["id"]);
    EXPECT_EQ(out_records.back()["status"], 2);
    EXPECT_EQ(out_records.back()["error"], "可取资金不足");
    EXPECT_EQ(main_counter(*c)["withdrawableAmount"], 1000000);
    // No funds push since login may be queued or arrive within 200 ms, which covers both failed
    // transfers.
    EXPECT_FALSE(c->wait_push("151", nullptr, std::chrono::milliseconds(200)).has_value());

    // Malformed requests, unlike sums that are too large, are refused in the reply itself: an
    // unknown side, a zero amount, a fractional amount and a missing one.
    for (const json& bad : {json{{"side", 3}, {"amount", 100}}, json{{"side", 1}, {"amount", 0}},
                            json{{"side", 1}, {"amount", 1.5}}, json{{"side", 1}}}) {
        auto r = c->request("19", bad);
        EXPECT_FALSE(r.ok()) << bad.dump();
    }
}

}  // namespace
}  // namespace mabrint::sim::testing
