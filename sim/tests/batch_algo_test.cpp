// Creating many parent orders of one algorithm in one request.
#include <gtest/gtest.h>

#include "support/sim_session.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Fixture for request 207, with a helper that counts the parent orders the simulator holds.
class SimBatchAlgo : public SimSessionTest {
protected:
    // One element of the batch. It has no algoId, since that is given once beside the list, and it
    // sends the side as the text "1" and a null participation, both of which the simulator has to
    // accept here.
    static json order(const std::string& code, json patch = json::object()) {
        json o = {{"code", code}, {"market", 1}, {"quantity", 1000}, {"amount", 125000}, {"frozenPosition", false},
                  {"startTime", "09:30:00"}, {"endTime", "14:55:00"},
                  {"algoParams", {{"side", "1"}, {"price", 0}, {"participation", nullptr}, {"allowAfterEnd", nullptr}}}};
        o.merge_patch(patch);
        return o;
    }

    // Counts the parent orders by asking for the list with 202. Older 203 pushes are dropped
    // first, so that the count comes from the answer to this query. The result is also 0 when the
    // request is refused or no push arrives.
    static std::size_t listed(SimClient& c) {
        c.clear_pushes();
        if (!c.request("202").ok()) return 0;
        auto pushed = c.wait_push("203");
        return pushed ? (*pushed)["data"]["algoOrders"].size() : 0;
    }
};

TEST_F(SimBatchAlgo, CreatesEveryOrderAndPushesThemTogether) {
    auto c = logged_in(sim.ports.cluster1);
    auto r = c->request("207", {{"algoId", 101}, {"algoOrders", {order("600000"), order("600000", {{"frozenPosition", true}})}}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["result"], true);
    // One push must hold both records; two pushes of one record each would fail the size check
    // below. The orders differ just in frozenPosition, so the ids have to be what tells them
    // apart.
    auto pushed = c->wait_push("203");
    ASSERT_TRUE(pushed.has_value());
    const json& records = (*pushed)["data"]["algoOrders"];
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["algoName"], "TWAP");
    EXPECT_EQ(records[0]["name"], "浦发银行");
    EXPECT_EQ(records[1]["frozenPosition"], true);
    EXPECT_NE(records[0]["algoOrderId"], records[1]["algoOrderId"]);
    EXPECT_EQ(listed(*c), 2u);
}

TEST_F(SimBatchAlgo, RefusesTheWholeBatchWhenOneOrderIsRefused) {
    auto c = logged_in(sim.ports.cluster1);
    struct Case {
        json data;
        std::string error;
    };
    // The position in the message counts from 1. In the first three cases the first order is valid
    // and the second is not, so they would expose a batch that creates orders while it is still
    // checking. An unknown algoId is reported against the first order, and an empty list has no
    // position to name.
    const std::vector<Case> cases = {
        {{{"algoId", 101}, {"algoOrders", {order("600000"), order("999999")}}}, "第2条母单: 证券代码不存在"},
        {{{"algoId", 101}, {"algoOrders", {order("600000"), order("600000", {{"startTime", "9:30"}})}}},
         "第2条母单: 请求参数错误: startTime, endTime"},
        {{{"algoId", 101}, {"algoOrders", {order("600000"), 7}}}, "第2条母单: 请求参数错误: algoOrders"},
        {{{"algoId", 999}, {"algoOrders", {order("600000")}}}, "第1条母单: 算法不存在"},
        {{{"algoId", 101}, {"algoOrders", json::array()}}, "请求参数错误: algoOrders"},
    };
    for (const auto& k : cases) {
        auto r = c->request("207", k.data);
        ASSERT_FALSE(r.ok()) << k.data.dump();
        EXPECT_EQ(r.error(), k.error);
    }
    EXPECT_FALSE(c->wait_push("203", nullptr, 300ms).has_value());
    // The missing push alone would not prove that nothing was stored, so the list is queried as
    // well.
    EXPECT_EQ(listed(*c), 0u);
}

}  // namespace
}  // namespace mabrint::sim::testing
