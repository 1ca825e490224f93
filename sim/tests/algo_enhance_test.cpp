// T0 parent orders: their own query and push, and their exposure fields.
#include <gtest/gtest.h>

#include "support/sim_session.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class SimAlgoEnhance : public SimSessionTest {
protected:
    // Only algoId and its parameters differ between these tests; the fixed frozenPosition and
    // amount are compared with the pushed values in the first one.
    static json order(int algo_id, json params) {
        return {{"code", "600000"}, {"name", "浦发银行"}, {"market", 1}, {"algoId", algo_id}, {"quantity", 1000},
                {"amount", 3000000}, {"frozenPosition", true}, {"startTime", "09:30:00"}, {"endTime", "14:55:00"},
                {"algoParams", std::move(params)}};
    }
};

TEST_F(SimAlgoEnhance, PushesT0ParentOrdersAs206WithTheirExposure) {
    auto c = logged_in(sim.ports.cluster1);
    auto created = c->request("20", order(201, {{"maxExposure", 500}}));
    ASSERT_TRUE(created.ok()) << created.error();
    auto pushed = c->wait_push("206");
    ASSERT_TRUE(pushed.has_value());
    const json& o = (*pushed)["data"]["algoOrders"][0];
    EXPECT_EQ(o["algoName"], "T0增强");
    EXPECT_EQ(o["frozenPosition"], true);
    EXPECT_EQ(o["amount"], 3000000);
    // Nothing has been dealt yet in this first push, but the counters must be present as zeros.
    for (const char* field : {"preExpo", "expoQuantity", "totalBuyDealQuantity", "totalSellDealQuantity",
                              "totalBuyDealMoney", "totalSellDealMoney"})
        EXPECT_EQ(o[field], 0) << field;
    // Buys and sells are totalled separately here, so the single average price and money total of
    // a 203 entry are absent.
    EXPECT_FALSE(o.contains("avgPrice"));
    EXPECT_FALSE(o.contains("totalDealMoney"));
    // Not a parent order of the algorithm-trading list.
    EXPECT_FALSE(c->wait_push("203", nullptr, 300ms).has_value());
}

TEST_F(SimAlgoEnhance, EachQueryListsOnlyItsOwnKind) {
    auto c = logged_in(sim.ports.cluster1);
    ASSERT_TRUE(c->request("20", order(201, {{"maxExposure", 500}})).ok());
    ASSERT_TRUE(c->request("20", order(101, {{"side", 1}, {"price", 0}})).ok());
    ASSERT_TRUE(c->wait_push("206").has_value());
    ASSERT_TRUE(c->wait_push("203").has_value());
    // Both creation pushes are awaited before the queue is cleared; one arriving later could pass
    // for the answer to a query below.
    c->clear_pushes();

    // The list comes as a push, not in the reply: 205 is answered by 206, and 202 by 203.
    ASSERT_TRUE(c->request("205").ok());
    auto t0 = c->wait_push("206");
    ASSERT_TRUE(t0.has_value());
    ASSERT_EQ((*t0)["data"]["algoOrders"].size(), 1u);
    EXPECT_EQ((*t0)["data"]["algoOrders"][0]["algoId"], 201);
    EXPECT_FALSE(c->wait_push("203", nullptr, 300ms).has_value());

    ASSERT_TRUE(c->request("202").ok());
    auto plain = c->wait_push("203");
    ASSERT_TRUE(plain.has_value());
    ASSERT_EQ((*plain)["data"]["algoOrders"].size(), 1u);
    EXPECT_EQ((*plain)["data"]["algoOrders"][0]["algoId"], 101);

    // The other cluster holds none.
    auto sz = logged_in(sim.ports.cluster2);
    ASSERT_TRUE(sz->request("205").ok());
    auto empty = sz->wait_push("206");
    ASSERT_TRUE(empty.has_value());
    // A query with nothing to list still pushes, with an empty array, so a client can tell "none"
    // from "no answer yet".
    EXPECT_TRUE((*empty)["data"]["algoOrders"].empty());
}

TEST_F(SimAlgoEnhance, CancellingAT0ParentOrderPushes206) {
    auto c = logged_in(sim.ports.cluster1);
    ASSERT_TRUE(c->request("20", order(201, {{"maxExposure", 500}})).ok());
    auto pushed = c->wait_push("206");
    ASSERT_TRUE(pushed.has_value());
    json id = (*pushed)["data"]["algoOrders"][0]["algoOrderId"];
    c->clear_pushes();

    // 204 takes a list of parent orders, named by algoOrderId and not by id, hence the inner
    // braces.
    ASSERT_TRUE(c->request("204", {{"algoOrderId", {id}}}).ok());
    auto cancelled = c->wait_push("206");
    ASSERT_TRUE(cancelled.has_value());
    const json& o = (*cancelled)["data"]["algoOrders"][0];
    // Status 5 is a cancelled parent; the update keeps the T0 fields and again stays off 203.
    EXPECT_EQ(o["status"], 5);
    EXPECT_TRUE(o.contains("expoQuantity"));
    EXPECT_FALSE(c->wait_push("203", nullptr, 300ms).has_value());
}

}  // namespace
}  // namespace mabrint::sim::testing
