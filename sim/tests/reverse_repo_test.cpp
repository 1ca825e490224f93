// Reverse-repo products, their list and pushes, and lending against a running simulator.
#include <gtest/gtest.h>

#include "support/sim_session.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;

// The helpers build a lending order and reduce a product list to its codes, so a test can compare
// contents and order in one step. Yields travel as percent times 10,000, so 1.850 is sent as
// 18500, and one unit stands for 100 yuan.
class SimReverseRepo : public SimSessionTest {
protected:
    // Builds the data of command 10. The yield plays no part in the amount lent: 100 units are
    // 10,000 yuan whether the yield is 18500 or 19000.
    static json lend(const std::string& code, int market, std::int64_t yield, std::int64_t units) {
        return {{"code", code}, {"market", market}, {"price", yield}, {"quantity", units},
                {"priceType", 2}, {"side", 2}, {"businessType", 7}};
    }

    // Keeps the order of the list, so comparisons with the result also check sorting. A code that
    // is not text makes get throw, which fails the test.
    static std::vector<std::string> codes(const json& list) {
        std::vector<std::string> out;
        for (const auto& r : list) out.push_back(r["code"].get<std::string>());
        return out;
    }
};

TEST_F(SimReverseRepo, LooksUpRepoProductsOnlyWithTheirOwnCommand) {
    auto c = logged_in(sim.ports.cluster1);
    auto repos = c->request("062", {{"code", "2040"}, {"limit", 10}});
    ASSERT_TRUE(repos.ok()) << repos.error();
    // The prefix 2040 picks three products; 131810 and 131801 do not start with it and must stay
    // out.
    EXPECT_EQ(codes((*repos)["securityInfo"]), (std::vector<std::string>{"204001", "204007", "204014"}));
    const json& gc007 = (*repos)["securityInfo"][1];
    EXPECT_EQ(gc007["name"], "GC007");
    EXPECT_EQ(gc007["businessType"], 7);
    EXPECT_EQ(gc007["priceTick"], 50);
    EXPECT_EQ(gc007["buyQtyUnit"], 10);
    // The repo object is scenario input. Its details go out through the 0621 list, not through the
    // look-up record.
    EXPECT_FALSE(gc007.contains("repo"));

    // The same prefix under 061 must find nothing, otherwise repo products would turn up among the
    // stocks.
    auto stocks = c->request("061", {{"code", "2040"}, {"limit", 10}});
    ASSERT_TRUE(stocks.ok());
    EXPECT_TRUE((*stocks)["securityInfo"].empty());
    // The codes starting with 1318 belong to market 2, so asking for them in market 1 must give an
    // empty list and not an error.
    auto by_market = c->request("062", {{"code", "1318"}, {"market", 1}, {"limit", 10}});
    ASSERT_TRUE(by_market.ok());
    EXPECT_TRUE((*by_market)["securityInfo"].empty());
}

TEST_F(SimReverseRepo, ListsEveryProductAndOpensThePushesWithTheWholeList) {
    auto c = logged_in(sim.ports.cluster1);
    auto all = c->request("0621");
    ASSERT_TRUE(all.ok()) << all.error();
    const json& rows = (*all)["reverseRepoList"];
    EXPECT_EQ(codes(rows), (std::vector<std::string>{"204001", "204007", "204014", "131810", "131801"}));
    // The whole row is compared, so an added or dropped field fails too. Income is a plain percent
    // here, 1.885, where an order would carry 18850. With a term of 7 days the cash is useable on
    // T+7 and desirable one day later, on T+8.
    EXPECT_EQ(rows[1], (json{{"code", "204007"}, {"name", "GC007"}, {"market", 1}, {"income", 1.885},
                             {"preClose", 1.9}, {"term", "7天"}, {"day", 7}, {"useable", "T+7日"},
                             {"desirable", "T+8日"}}));
    // The client queues pushes, so this one is found whether it came before or after the reply.
    auto pushed = c->wait_push("0622");
    ASSERT_TRUE(pushed.has_value());
    EXPECT_EQ((*pushed)["data"]["reverseRepoList"], rows);
}

TEST_F(SimReverseRepo, ListsOnlyTheNamedProducts) {
    auto c = logged_in(sim.ports.cluster2);
    auto one = c->request("0621", {{"repos", {{{"code", "131810"}, {"market", 2}}}}});
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_EQ((*one)["reverseRepoList"].size(), 1u);
    EXPECT_EQ((*one)["reverseRepoList"][0]["day"], 1);
    EXPECT_EQ((*one)["reverseRepoList"][0]["useable"], "T+1日");
    // A stock or an unknown product gives no row; nothing is pushed for a chosen list.
    auto none = c->request("0621", {{"repos", {{{"code", "000001"}, {"market", 2}}, {{"code", "131810"}, {"market", 1}}}}});
    ASSERT_TRUE(none.ok());
    // Code and market must both match: 131810 exists, but in market 2, so naming it with market 1
    // counts as unknown.
    EXPECT_TRUE((*none)["reverseRepoList"].empty());
    // Proving that nothing comes takes the full 300 ms, so the wait is kept short.
    EXPECT_FALSE(c->wait_push("0622", nullptr, std::chrono::milliseconds(300)).has_value());

    // An entry without its market spoils the request as a whole; it is not skipped like an unknown
    // product.
    auto bad = c->request("0621", {{"repos", {{{"code", "131810"}}}}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "请求参数错误: repos");
}

// Follows one loan from the size estimate to the account push. Amounts come in two scales:
// estimates and account figures are in yuan, while dealMoney is in 1/10000 yuan.
TEST_F(SimReverseRepo, LendingAtTheBidFillsOnChannel7AndHoldsTheCashAtFaceValue) {
    auto c = logged_in(sim.ports.cluster1);
    // 500,000 yuan of buying power lends at most 5,000 units of 100 yuan.
    auto most = c->request("181", {{"code", "204001"}, {"market", 1}, {"price", 100}, {"priceType", 2},
                                   {"availableAmount", 500000}, {"percent", 1}});
    ASSERT_TRUE(most.ok()) << most.error();
    // 500,000 / 100 = 5,000. The price of 100 in the request must not matter; dividing by it as
    // for a stock would give another number.
    EXPECT_EQ((*most)["quantity"], 5000);
    auto freeze = c->request("182", {{"code", "204001"}, {"market", 1}, {"price", 100}, {"quantity", 100}});
    ASSERT_TRUE(freeze.ok());
    // 100 units at 100 yuan each freeze 10,000 yuan, again without regard to the price.
    EXPECT_EQ((*freeze)["preFreezeAmount"], 10000);

    auto placed = c->request("10", lend("204001", 1, 18500, 100));
    ASSERT_TRUE(placed.ok()) << placed.error();
    // The xid from the reply is what ties later deal and order pushes to this order.
    auto xid = (*placed)["xid"];
    auto deal = c->wait_push("102");
    ASSERT_TRUE(deal.has_value());
    EXPECT_EQ((*deal)["data"]["xid"], xid);
    EXPECT_EQ((*deal)["data"]["channel"], 7);
    EXPECT_EQ((*deal)["data"]["dealPrice"], 18500);
    EXPECT_EQ((*deal)["data"]["dealMoney"], 100000000);  // 10,000 yuan lent
    // The predicate passes over order pushes with another status, such as one sent before the
    // fill.
    auto filled = c->wait_push("101", [&](const json& m) { return m["data"]["status"] == 1; });
    ASSERT_TRUE(filled.has_value());
    EXPECT_EQ((*filled)["data"]["channel"], 7);
    EXPECT_EQ((*filled)["data"]["businessType"], 7);
    auto asset = c->wait_push("151");
    ASSERT_TRUE(asset.has_value());
    // 500,000 less the 10,000 lent leaves 490,000. The cash moves to frozenAmount and does not
    // vanish from the account.
    EXPECT_EQ((*asset)["data"]["asset"][0]["buyingPower"], 490000);
    EXPECT_EQ((*asset)["data"]["asset"][0]["frozenAmount"], 10000);
    EXPECT_FALSE(c->wait_push("161", nullptr, std::chrono::milliseconds(300)).has_value());
}

TEST_F(SimReverseRepo, AnOpenLoanReturnsItsCashWhenCancelled) {
    auto c = logged_in(sim.ports.cluster1);
    // Above the best bid of 1.850: nobody borrows at 1.900.
    auto placed = c->request("10", lend("204001", 1, 19000, 200));
    ASSERT_TRUE(placed.ok());
    auto xid = (*placed)["xid"];
    auto open = c->wait_push("101", [&](const json& m) { return m["data"]["xid"] == xid; });
    ASSERT_TRUE(open.has_value());
    // Status 4 is an order still open, against 1 for the filled one above.
    EXPECT_EQ((*open)["data"]["status"], 4);
    auto held = c->wait_push("151");
    ASSERT_TRUE(held.has_value());
    // The cash is held as soon as the order is open: 200 units take 20,000 yuan from 500,000.
    EXPECT_EQ((*held)["data"]["asset"][0]["buyingPower"], 480000);

    // Clearing has to come before the cancel. An older 151 push left in the queue would satisfy
    // the wait below with outdated figures, and clearing later could drop the new one.
    c->clear_pushes();
    ASSERT_TRUE(c->request("13", {{"orders", {xid}}}).ok());
    ASSERT_TRUE(c->wait_push("121").has_value());
    auto freed = c->wait_push("151");
    ASSERT_TRUE(freed.has_value());
    EXPECT_EQ((*freed)["data"]["asset"][0]["buyingPower"], 500000);
    EXPECT_EQ((*freed)["data"]["asset"][0]["frozenAmount"], 0);
}

TEST_F(SimReverseRepo, RefusesLoansBeyondTheCashOrOffTheUnit) {
    auto c = logged_in(sim.ports.cluster1);
    // Each size breaks one rule alone. 5010 units are a multiple of 10 but cost 501,000 yuan, more
    // than the 500,000 at hand; 105 units cost just 10,500 yuan but are no multiple of 10.
    for (auto [units, error] : {std::pair<std::int64_t, const char*>{5010, "可用资金不足"},
                                std::pair<std::int64_t, const char*>{105, "委托数量不是10的整数倍"}}) {
        c->clear_pushes();
        auto placed = c->request("10", lend("204007", 1, 18850, units));
        // The request itself succeeds even for a bad order; the refusal arrives afterwards as a
        // 101 push with status 6 and the reason.
        ASSERT_TRUE(placed.ok());
        auto refused = c->wait_push("101", [&](const json& m) { return m["data"]["xid"] == (*placed)["xid"]; });
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ((*refused)["data"]["status"], 6);
        EXPECT_EQ((*refused)["data"]["error"], error);
    }
}

// Needs no running simulator, as the parser alone rejects the document. The security is complete
// apart from repo being a text, so the error can come from that field only.
TEST(SimReverseRepoScenario, AProductsListFieldsMustBeAnObject) {
    json security = {{"code", "204001"}, {"name", "GC001"}, {"market", 1}, {"businessType", 7},
                     {"preClose", 100}, {"maxPrice", 110}, {"minPrice", 90}, {"repo", "1天"}};
    auto sc = parse_scenario({{"securities", {security}}});
    ASSERT_FALSE(sc.ok());
    EXPECT_EQ(sc.error(), "securities[0].repo: an object is required");
}

}  // namespace
}  // namespace mabrint::sim::testing
