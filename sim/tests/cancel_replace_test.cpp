// Single cancels and cancel-and-replace against a running simulator.
#include <gtest/gtest.h>

#include "support/sim_session.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;

// Fixture whose helper leaves one open order behind and no pushes, which the waits in the tests
// build on.
class SimCancel : public SimSessionTest {
protected:
    // A buy far below the book, so it stays open.
    json open_buy(SimClient& c, std::int64_t price, std::int64_t quantity) {
        // Places the order and returns its xid once the push with status 4 shows it open. The
        // queue is then emptied, so that later waits for order updates do not find the messages of
        // this placement. A refused request throws, as the function returns a value.
        auto placed = c.request("10", {{"code", "600000"}, {"market", 1}, {"price", price}, {"quantity", quantity},
                                       {"priceType", 2}, {"side", 1}});
        if (!placed.ok()) throw std::runtime_error(placed.error());
        auto xid = (*placed)["xid"];
        c.wait_push("101", [&](const json& m) { return m["data"]["xid"] == xid && m["data"]["status"] == 4; });
        c.clear_pushes();
        return xid;
    }
};

// The reply to command 12 tells just that the request was well formed. Whether the cancel worked
// comes as a push, 121 for success and 122 for failure, so the second cancel of the same order is
// still answered with ok.
TEST_F(SimCancel, SingleCancelPushesItsOutcome) {
    auto c = logged_in();
    auto xid = open_buy(*c, 80000, 200);
    ASSERT_TRUE(c->request("12", {{"xid", xid}}).ok());
    auto ok = c->wait_push("121");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ((*ok)["data"]["origXid"], xid);
    EXPECT_EQ((*ok)["data"]["cancelQuantity"], 200);

    ASSERT_TRUE(c->request("12", {{"xid", xid}}).ok());
    auto fail = c->wait_push("122");
    ASSERT_TRUE(fail.has_value());
    EXPECT_EQ((*fail)["data"]["error"], "委托已结束，不能撤单");

    auto bad = c->request("12", json::object());
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "请求参数错误: xid");
}

TEST_F(SimCancel, CancelAndReplacePlacesTheLeftQuantityAtTheTakenPrice) {
    auto c = logged_in();
    auto first = open_buy(*c, 80000, 300);
    auto second = open_buy(*c, 79000, 100);
    // Best bid 85400, two ticks down.
    ASSERT_TRUE(c->request("14", {{"orders", {first, second}}, {"supplePrice", 90}, {"priceFloat", -2}}).ok());
    // The waits filter by origXid because the pushes for the two orders share their commands and
    // would otherwise be mixed up. Both replacements get the same price although the originals
    // stood at 80000 and 79000, since it is taken from the quote: 85400 − 2 × 100 = 85200.
    for (const auto& orig : {first, second}) {
        ASSERT_TRUE(c->wait_push("121", [&](const json& m) { return m["data"]["origXid"] == orig; }).has_value());
        auto replaced = c->wait_push("141", [&](const json& m) { return m["data"]["origXid"] == orig; });
        ASSERT_TRUE(replaced.has_value());
        EXPECT_EQ((*replaced)["data"]["price"], 85200);
        auto placed = c->wait_push("101", [&](const json& m) { return m["data"]["xid"] == (*replaced)["data"]["xid"]; });
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ((*placed)["data"]["price"], 85200);
        // Nothing was filled before the cancel, so the quantity left is the whole original one.
        EXPECT_EQ((*placed)["data"]["quantity"], orig == first ? 300 : 100);
    }

    // No price type named: the order's own price, here times the factor 0.99, on the tick grid.
    c->clear_pushes();
    auto third = open_buy(*c, 80000, 100);
    ASSERT_TRUE(c->request("14", {{"orders", {third}}, {"priceFloat", 0.99}}).ok());
    auto factor = c->wait_push("141");
    ASSERT_TRUE(factor.has_value());
    // A whole number such as -2 shifts the price by ticks, while 0.99 multiplies it: 80000 × 0.99
    // = 79200, already a multiple of the tick of 100.
    EXPECT_EQ((*factor)["data"]["price"], 79200);

    // An order that is already cancelled is not replaced.
    c->clear_pushes();
    // The first order was cancelled by its replacement above. The failed cancel is reported with
    // 122 and the replacement that therefore does not happen with 142, while the request itself is
    // accepted.
    ASSERT_TRUE(c->request("14", {{"orders", {first}}, {"supplePrice", 20}}).ok());
    ASSERT_TRUE(c->wait_push("122").has_value());
    auto refused = c->wait_push("142");
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ((*refused)["data"]["origXid"], first);

    // The price type must be given as its number; its label is refused in the reply, before an
    // order is touched.
    auto bad = c->request("14", {{"orders", {third}}, {"supplePrice", "卖一"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "请求参数错误: supplePrice");
}

}  // namespace
}  // namespace mabrint::sim::testing
