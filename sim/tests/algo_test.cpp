// Algorithms, parent orders and their pushes against a running simulator.
#include <gtest/gtest.h>

#include "support/sim_session.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Fixture for the tests that need a running simulator. Each test logs in through SimSessionTest,
// sends requests by command number and then reads the resulting pushes from the client.
class SimAlgo : public SimSessionTest {
protected:
    // Builds the body of a creation request that is valid as it stands for a security of the given
    // market; a test passes a patch for the fields it wants different.
    static json order(const std::string& code, int market, json patch = json::object()) {
        json o = {{"code", code}, {"name", ""}, {"market", market}, {"algoId", 101}, {"quantity", 1000},
                  {"amount", 125000}, {"frozenPosition", true}, {"startTime", "09:30:00"}, {"endTime", "14:55:00"},
                  {"algoParams", {{"side", 1}, {"price", 0}, {"participation", 20}, {"allowAfterEnd", nullptr}}}};
        // A merge patch goes into nested objects and drops a key whose patch value is null. So
        // {"algoParams": {"side": null}} removes just the side and keeps price and participation,
        // whereas the null of allowAfterEnd stays, as it is part of the base and not of a patch.
        o.merge_patch(patch);
        return o;
    }
};

// The same command answers with one of two separate lists: without isT0 the two plain algorithms,
// with isT0 the single one numbered 201. A plain entry carries no t0 key at all, which is why the
// test uses contains and does not compare with false.
TEST_F(SimAlgo, ListsTheAlgorithmsOfEachKindWithTheirSchemas) {
    auto c = logged_in(sim.ports.cluster1);
    auto plain = c->request("201", {{"channel", 8}});
    ASSERT_TRUE(plain.ok()) << plain.error();
    const json& results = (*plain)["results"];
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]["algoId"], 101);
    EXPECT_EQ(results[0]["algoName"], "TWAP");
    EXPECT_EQ(results[0]["algoParamsSchema"][0]["options"][1]["label"], "卖出");
    EXPECT_FALSE(results[0].contains("t0"));
    EXPECT_EQ(results[1]["algoName"], "VWAP");

    auto t0 = c->request("201", {{"isT0", true}, {"channel", 9}});
    ASSERT_TRUE(t0.ok());
    ASSERT_EQ((*t0)["results"].size(), 1u);
    EXPECT_EQ((*t0)["results"][0]["algoId"], 201);
}

TEST_F(SimAlgo, CreatesAParentOrderAndPushesItToTheAccountAndOnQuery) {
    auto c = logged_in(sim.ports.cluster2);
    auto other = logged_in(sim.ports.cluster2);
    auto created = c->request("20", order("000001", 2));
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ((*created)["result"], true);
    // Both sessions belong to one account on one cluster, and the one that did not send the
    // request must get the same push as the one that did.
    for (auto* client : {c.get(), other.get()}) {
        auto pushed = client->wait_push("203");
        ASSERT_TRUE(pushed.has_value());
        const json& o = (*pushed)["data"]["algoOrders"][0];
        EXPECT_EQ(o["code"], "000001");
        // The request carried an empty name, so the name in the record is filled in by the
        // simulator from the code. The algorithm name is likewise looked up from algoId 101.
        EXPECT_EQ(o["name"], "平安银行");
        EXPECT_EQ(o["algoName"], "TWAP");
        EXPECT_EQ(o["status"], 3);
        EXPECT_EQ(o["amount"], 125000);
        EXPECT_EQ(o["frozenPosition"], true);
        EXPECT_EQ(o["id"], o["algoOrderId"]);
    }

    // The query answers with the whole list of this cluster as one push; the other cluster has none.
    c->clear_pushes();
    // The reply to 202 just acknowledges the query; the list comes as a 203 push. That is the
    // command of the creation push too, so the earlier ones have to be cleared first or the wait
    // would be met by an old message.
    ASSERT_TRUE(c->request("202").ok());
    auto listed = c->wait_push("203");
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)["data"]["algoOrders"].size(), 1u);
    auto sh = logged_in(sim.ports.cluster1);
    ASSERT_TRUE(sh->request("202").ok());
    // A cluster without parent orders still pushes, with an empty list, so a client can tell
    // "none" from "no answer yet".
    auto empty = sh->wait_push("203");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE((*empty)["data"]["algoOrders"].empty());
}

TEST_F(SimAlgo, RefusesCreationsThatCannotRun) {
    auto c = logged_in(sim.ports.cluster1);
    struct Case {
        json patch;
        std::string error;
    };
    // Each patch spoils an otherwise valid order for 600000. An end of 09:00:00 against the base
    // start of 09:30:00 is reported as a bad time pair and not as an end already past, so the pair
    // is checked first. The window 08:00:00 to 09:00:00 is well ordered and fails on the clock
    // instead. The quantity 150 is positive but leaves 50 over a lot of 100, hence the different
    // message from quantity 0.
    const std::vector<Case> cases = {
        {{{"algoId", 999}}, "算法不存在"},
        {{{"code", "999999"}}, "证券代码不存在"},
        {{{"code", "000001"}, {"market", 2}}, "本中心不支持该市场"},
        {{{"quantity", 0}}, "请求参数错误: quantity"},
        {{{"amount", -1}}, "请求参数错误: amount"},
        {{{"endTime", "09:00:00"}}, "请求参数错误: startTime, endTime"},
        {{{"startTime", "9:30"}}, "请求参数错误: startTime, endTime"},
        {{{"algoParams", {{"side", nullptr}}}}, "买卖方向不能为空"},
        {{{"startTime", "08:00:00"}, {"endTime", "09:00:00"}}, "母单结束时间已过"},
        {{{"quantity", 150}}, "母单股数不是100的整数倍"},
    };
    for (const auto& k : cases) {
        auto r = c->request("20", order("600000", 1, k.patch));
        ASSERT_FALSE(r.ok()) << k.patch.dump();
        EXPECT_EQ(r.error(), k.error) << k.patch.dump();
    }
    // Waits once after all refusals: a push caused by one of them would have been queued by then
    // or arrive within the 300 ms.
    EXPECT_FALSE(c->wait_push("203", nullptr, 300ms).has_value());
}

TEST_F(SimAlgo, CancelsWorkingParentOrdersOnly) {
    auto c = logged_in(sim.ports.cluster1);
    ASSERT_TRUE(c->request("20", order("600000", 1)).ok());
    auto pushed = c->wait_push("203");
    ASSERT_TRUE(pushed.has_value());
    // Copies the id out of the push, because it is used again after the pushes are cleared.
    json id = (*pushed)["data"]["algoOrders"][0]["algoOrderId"];
    c->clear_pushes();

    // The list mixes a real id with one that does not exist. The unknown one neither fails the
    // request nor shows up in the push, which holds just the record that changed.
    ASSERT_TRUE(c->request("204", {{"algoOrderId", {id, 424242}}}).ok());
    auto cancelled = c->wait_push("203");
    ASSERT_TRUE(cancelled.has_value());
    ASSERT_EQ((*cancelled)["data"]["algoOrders"].size(), 1u);
    EXPECT_EQ((*cancelled)["data"]["algoOrders"][0]["status"], 5);

    // Cancelled already: nothing changes, nothing is pushed.
    c->clear_pushes();
    ASSERT_TRUE(c->request("204", {{"algoOrderId", {id}}}).ok());
    EXPECT_FALSE(c->wait_push("203", nullptr, 300ms).has_value());
    // An empty list is refused outright, unlike a list whose orders are finished, which is
    // accepted without effect. json::array() is spelled out because empty braces would not give an
    // array.
    auto empty = c->request("204", {{"algoOrderId", json::array()}});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "撤单列表为空");
}

// Needs no simulator: it calls the scenario parser directly and compares the full error text,
// including the zero-based index of the entry at fault.
TEST(SimAlgoScenario, RefusesAlgorithmsWithoutIdNameOrWellFormedSchema) {
    auto parse = [](json algorithms) { return parse_scenario(json{{"algorithms", std::move(algorithms)}}); };
    // The smallest accepted entry has an id and a name and no schema. It also shows that a
    // document with nothing but algorithms parses, so the errors below come from the entries
    // themselves.
    EXPECT_TRUE(parse(json::array({{{"algoId", 1}, {"algoName", "A"}}})).ok());
    // In the last case the names differ, A and B, so the id alone decides what is a duplicate, and
    // the error points at the later entry, index 1.
    const std::vector<std::pair<json, std::string>> cases = {
        {json::array({{{"algoName", "A"}}}), "algorithms[0].algoId: a text or an integer is required"},
        {json::array({{{"algoId", 1}}}), "algorithms[0].algoName: a text is required"},
        {json::array({{{"algoId", 1}, {"algoName", "A"}, {"algoParamsSchema", {{{"displayName", "x"}}}}}}),
         "algorithms[0].algoParamsSchema: each entry has a name and a displayName"},
        {json::array({{{"algoId", 1}, {"algoName", "A"}}, {{"algoId", 1}, {"algoName", "B"}}}),
         "algorithms[1]: duplicate algoId"},
    };
    for (const auto& [doc, error] : cases) {
        auto r = parse(doc);
        ASSERT_FALSE(r.ok()) << doc.dump();
        EXPECT_EQ(r.error(), error);
    }
}

}  // namespace
}  // namespace mabrint::sim::testing
