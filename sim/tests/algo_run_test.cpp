// Parent orders at work: slicing, child orders and deals, progress, cancel and end.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "algos.hpp"
#include "support/sim_session.hpp"

namespace mabrint::sim::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(SimAlgoSlicing, DueQuantitiesAndTheVolumeCurve) {
    struct Due {
        std::int64_t quantity;
        double share;
        std::int64_t due;
    };
    // Due quantities round down to whole lots of 100: 1000 × 0.35 is 350, so 300 is due. Only the
    // full share releases an odd remainder: 1050 gives 1000 at 0.99 and 1050 at 1.0. Half of 50 is
    // less than a lot, so nothing is due.
    for (const Due& d : std::vector<Due>{{1000, 0, 0}, {1000, 0.1, 100}, {1000, 0.35, 300}, {1000, 0.3, 300},
                                         {1050, 0.99, 1000}, {1050, 1.0, 1050}, {50, 0.5, 0}})
        EXPECT_EQ(due_quantity(d.quantity, 100, d.share), d.due) << d.quantity << " × " << d.share;

    struct Span {
        const char* from;
        const char* to;
        double volume;
    };
    // The first and last half hours carry 0.2 each, which leaves 0.6 for the three hours between.
    // Time outside trading adds nothing: 09:00 to 09:45 counts only its last 15 minutes, half of
    // 0.2.
    for (const Span& s : std::vector<Span>{{"09:30:00", "15:00:00", 1.0}, {"09:30:00", "10:00:00", 0.2},
                                           {"14:30:00", "15:00:00", 0.2}, {"11:30:00", "13:00:00", 0.0},
                                           {"09:00:00", "09:45:00", 0.1}, {"15:00:00", "16:00:00", 0.0}})
        EXPECT_NEAR(curve_volume(*clock_seconds(s.from), *clock_seconds(s.to)), s.volume, 1e-9) << s.from << "-" << s.to;
}

class SimAlgoRun : public SimSessionTest {
protected:
    // The ASSERT leaves only this helper, so a test goes on after a failed change of speed, with
    // the failure recorded.
    void set_speed(double speed) {
        auto r = sim.control("POST", "/control/algo-clock", {{"speed", speed}});
        ASSERT_EQ(r.status, 200u) << r.body.dump();
    }
    // merge_patch merges nested objects, so a patch of {"algoParams": {"price": 8.5}} changes the
    // price and keeps side, participation and allowAfterEnd. A null in the patch would remove the
    // member.
    static json twap(json patch = json::object()) {
        json o = {{"code", "600000"}, {"name", ""}, {"market", 1}, {"algoId", 101}, {"quantity", 1000},
                  {"amount", 0}, {"frozenPosition", false}, {"startTime", "09:30:00"}, {"endTime", "14:55:00"},
                  {"algoParams", {{"side", 1}, {"price", 0}, {"participation", 20}, {"allowAfterEnd", false}}}};
        o.merge_patch(patch);
        return o;
    }
    // Creates a parent order and answers its id from the first push of `code`.
    json create(SimClient& c, const json& order, const char* code = "203") {
        // EXPECT is used because ASSERT cannot return from a function with a result. Without a
        // push the answer is a null json. An older push of the same code still in the queue would
        // be taken for the new order.
        auto created = c.request("20", order);
        EXPECT_TRUE(created.ok()) << created.error();
        auto pushed = c.wait_push(code);
        EXPECT_TRUE(pushed.has_value());
        return pushed ? (*pushed)["data"]["algoOrders"][0] : json();
    }
    // Children name their parent by its algoOrderId. Orders without that member compare as null
    // and so do not match.
    static std::function<bool(const json&)> child_of(const json& parent) {
        return [id = parent["algoOrderId"]](const json& m) { return m["data"].value("algoOrderId", json()) == id; };
    }
    // Matches the parent by id, in any position, because one push may list several parents.
    static std::function<bool(const json&)> parent_status(const json& parent, int status) {
        return [id = parent["id"], status](const json& m) {
            for (const auto& o : m["data"]["algoOrders"])
                if (o["id"] == id && o["status"] == status) return true;
            return false;
        };
    }
    // Every queued push of `cmd` that passes `pred`, oldest first.
    static std::vector<json> drain(SimClient& c, const std::string& cmd, const std::function<bool(const json&)>& pred) {
        // Each match is taken off the queue, and the first 50 ms without one ends the loop. Call
        // it once the parent has settled, or a pause between slices would cut the list short.
        std::vector<json> out;
        while (auto p = c.wait_push(cmd, pred, 50ms)) out.push_back((*p)["data"]);
        return out;
    }
};

TEST_F(SimAlgoRun, ATwapParentOnAFastClockIsSlicedIntoChildrenThatAddUpAndFinishes) {
    // The span is 19500 seconds, so it takes 0.975 s at this speed; at the default 325 it would
    // take a minute and outlast the 10 s wait below.
    set_speed(20000);  // 09:30 to 14:55 in about a second
    auto c = logged_in();
    json parent = create(*c, twap());
    // The clock starts at 09:30:00, the order's own start time, so it is working (3) at once and
    // not waiting (2).
    ASSERT_EQ(parent["status"], 3);
    auto done = c->wait_push("203", parent_status(parent, 6), 10s);
    ASSERT_TRUE(done.has_value());
    json finished = (*done)["data"]["algoOrders"][0];

    std::map<std::int64_t, json> children;  // the last state of each child
    // An order is pushed again whenever its state changes. Going oldest first, later pushes
    // overwrite earlier ones, so each quantity is added once below.
    for (const json& o : drain(*c, "101", child_of(parent))) children[o["id"].get<std::int64_t>()] = o;
    ASSERT_GE(children.size(), 2u);
    std::int64_t ordered = 0;
    for (const auto& [id, o] : children) {
        EXPECT_EQ(o["channel"], 8);
        EXPECT_EQ(o["side"], 1);
        EXPECT_EQ(o["quantity"].get<std::int64_t>() % 100, 0);
        EXPECT_EQ(o["status"], 1) << "each child takes the quote at once";
        ordered += o["quantity"].get<std::int64_t>();
    }
    EXPECT_EQ(ordered, 1000);

    // Each deal has its own push, so these are summed directly, without keeping a last state per
    // id.
    std::int64_t dealt = 0, money = 0;
    for (const json& d : drain(*c, "102", child_of(parent))) {
        EXPECT_EQ(d["channel"], 8);
        dealt += d["dealQuantity"].get<std::int64_t>();
        money += d["dealMoney"].get<std::int64_t>();
    }
    EXPECT_EQ(dealt, 1000);
    EXPECT_EQ(finished["progress"], 1.0);
    EXPECT_EQ(finished["totalDealMoney"], money);
    // Prices are in ten-thousandths of a yuan: 1000 shares at 8.55 yuan make 85500000, and divided
    // by 1000 that is 85500.
    EXPECT_EQ(finished["avgPrice"], money / 1000);
    EXPECT_EQ(finished["avgPrice"], 85500);  // the best ask holds them all
}

TEST_F(SimAlgoRun, ACancelledParentCancelsItsOpenChildAndPlacesNoMore) {
    auto c = logged_in();
    // Below the best ask: its children wait in the book.
    json parent = create(*c, twap({{"algoParams", {{"price", 8.5}}}}));
    auto child = c->wait_push("101", child_of(parent), 3s);
    ASSERT_TRUE(child.has_value()) << "the first child comes within a few seconds";
    json first = (*child)["data"];
    // Status 4 is an order still open in the book: its limit of 85000 is under the best ask of
    // 85500.
    EXPECT_EQ(first["status"], 4);
    EXPECT_EQ(first["price"], 85000);
    // One of the ten default slices: a tenth of 1000 shares, exactly one lot.
    EXPECT_EQ(first["quantity"], 100);
    c->clear_pushes();

    ASSERT_TRUE(c->request("204", {{"algoOrderId", {parent["algoOrderId"]}}}).ok());
    auto cancelled_child = c->wait_push("121");
    ASSERT_TRUE(cancelled_child.has_value());
    // The cancel push refers to the child by the xid of the original order.
    EXPECT_EQ((*cancelled_child)["data"]["origXid"], first["xid"]);
    auto settled = c->wait_push("203", parent_status(parent, 5));
    ASSERT_TRUE(settled.has_value());
    EXPECT_EQ((*settled)["data"]["algoOrders"][0]["progress"], 0.0);

    // However fast its clock would run now, no child follows.
    set_speed(100000);
    // The cancelled child may itself be pushed again on 101, so only a different id counts as a
    // new child.
    auto newer = [&](const json& m) { return child_of(parent)(m) && m["data"]["id"] != first["id"]; };
    EXPECT_FALSE(c->wait_push("101", newer, 500ms).has_value());
    // Cancelled is final: passing the end time must not turn the parent from 5 into 6.
    EXPECT_FALSE(c->wait_push("203", parent_status(parent, 6), 100ms).has_value());
}

TEST_F(SimAlgoRun, AParentWaitsForItsStartAndItsEndFinishesIt) {
    auto c = logged_in();
    // A limit no ask reaches: nothing fills, the end time still finishes it.
    json parent = create(*c, twap({{"startTime", "10:00:00"}, {"endTime", "10:30:00"},
                                   {"algoParams", {{"price", 8.0}}}}));
    EXPECT_EQ(parent["status"], 2);
    // At the default speed 300 ms moves the clock by about 98 seconds, far short of the 10:00:00
    // start.
    EXPECT_FALSE(c->wait_push("101", child_of(parent), 300ms).has_value());

    set_speed(50000);
    auto done = c->wait_push("203", parent_status(parent, 6), 5s);
    ASSERT_TRUE(done.has_value());
    // Finished means that the time is over, not that the quantity was dealt, so 6 goes together
    // with a progress of 0.
    EXPECT_EQ((*done)["data"]["algoOrders"][0]["progress"], 0.0);
    // Replays the pushes in order: a child enters when it rests in the book (4) and leaves when it
    // is cancelled (5). What remains was left open by the end.
    std::set<std::int64_t> open;
    for (const json& o : drain(*c, "101", child_of(parent))) {
        if (o["status"] == 4) open.insert(o["id"].get<std::int64_t>());
        if (o["status"] == 5) open.erase(o["id"].get<std::int64_t>());
    }
    EXPECT_TRUE(open.empty()) << "the end leaves no child open";
}

TEST_F(SimAlgoRun, AT0ParentSellsAndBuysBackOnItsOwnChannel) {
    set_speed(20000);
    auto c = logged_in();
    // The patch adds maxExposure to the TWAP parameters, and the kind follows from algoId 201. Its
    // first push therefore has to be awaited on 206.
    json order = twap({{"algoId", 201}, {"frozenPosition", true}, {"algoParams", {{"maxExposure", 500}}}});
    json parent = create(*c, order, "206");
    auto done = c->wait_push("206", parent_status(parent, 6), 10s);
    ASSERT_TRUE(done.has_value());
    const json& o = (*done)["data"]["algoOrders"][0];
    EXPECT_EQ(o["totalSellDealQuantity"], 1000);
    EXPECT_EQ(o["totalBuyDealQuantity"], 1000);
    // Exposure is back at zero because as much was bought as sold, 1000 each way.
    EXPECT_EQ(o["expoQuantity"], 0);
    EXPECT_EQ(o["progress"], 1.0);
    // Sells take the bid at 85400 and buys the ask at 85500, so the round trip costs 100 × 1000
    // units, or 10 yuan.
    EXPECT_EQ(o["totalSellDealMoney"], 1000 * 85400);
    EXPECT_EQ(o["totalBuyDealMoney"], 1000 * 85500);

    std::map<int, std::int64_t> by_side;
    std::map<std::int64_t, json> children;
    for (const json& child : drain(*c, "101", child_of(parent))) children[child["id"].get<std::int64_t>()] = child;
    for (const auto& [id, child] : children) {
        EXPECT_EQ(child["channel"], 9);
        // totalDealQuantity is cumulative per child, so only the last state of each is added;
        // summing every push would count deals twice.
        by_side[child["side"].get<int>()] += child["totalDealQuantity"].get<std::int64_t>();
    }
    EXPECT_EQ(by_side[1], 1000);
    EXPECT_EQ(by_side[2], 1000);
    EXPECT_FALSE(c->wait_push("203", nullptr, 100ms).has_value());
}

TEST_F(SimAlgoRun, TheClockIsReadAndSetOnTheControlInterface) {
    auto shown = sim.control("GET", "/control/algo-clock");
    ASSERT_EQ(shown.status, 200u);
    EXPECT_EQ(shown.body, json({{"time", "09:30:00"}, {"speed", 325}, {"slices", 10}}));
    // A post may name only some settings: slices is left out and stays 10. The answer shows the
    // whole clock after the change.
    auto set = sim.control("POST", "/control/algo-clock", {{"time", "13:05:00"}, {"speed", 2.5}});
    ASSERT_EQ(set.status, 200u);
    EXPECT_EQ(set.body, json({{"time", "13:05:00"}, {"speed", 2.5}, {"slices", 10}}));
    // Zero speed, a time not written as HH:MM:SS and zero slices are each refused with 400.
    for (const json& bad : {json{{"speed", 0}}, json{{"time", "9:00"}}, json{{"slices", 0}}}) {
        auto r = sim.control("POST", "/control/algo-clock", bad);
        EXPECT_EQ(r.status, 400u) << bad.dump();
    }
    // The refused posts have left the earlier time in place.
    EXPECT_EQ(sim.control("GET", "/control/algo-clock").body["time"], "13:05:00");
}

}  // namespace
}  // namespace mabrint::sim::testing
