/*
 * Checks the order book of one account on one cluster by calling it directly, without a server or
 * a clock: the time is passed in with each call. Tests build a Book from a small fixed scenario,
 * place and cancel orders, and read the outcome from the vector of pushes that the calls append
 * to. Since that vector keeps growing, tests look for the last push of a kind or clear it between
 * steps. Prices and deal money are in ten-thousandths of a yuan, account funds in whole yuan. The
 * parser for order requests is tested at the end.
 */
#include <gtest/gtest.h>

#include "book.hpp"

namespace mabrint::sim {
namespace {

using nlohmann::json;

// Two securities with a small static book, one barred, one account with
// 100,000 yuan on each cluster and 2,000 shares (1,500 sellable) of 600000.
Scenario small_scenario() {
    // Prices are in ten-thousandths of a yuan, so 100100 is 10.01, while the quantity of a quote
    // level is in lots of 100 shares. The asks {100100, 5} and {100200, 10} therefore offer 500
    // and 1,000 shares, 1,500 in all, and many expected fills below rest on that sum.
    json doc = {
        {"tradeDay", "20250102"},
        {"securities",
         {{{"code", "600000"}, {"name", "甲"}, {"market", 1}, {"priceTick", 100}, {"preClose", 100000},
           {"maxPrice", 110000}, {"minPrice", 90000},
           {"quote", {{"last", 100000}, {"asks", {{100100, 5}, {100200, 10}}}, {"bids", {{99900, 5}, {99800, 10}}}}}},
          {{"code", "600001"}, {"name", "乙"}, {"market", 1}, {"status", 1}, {"preClose", 100000},
           {"maxPrice", 110000}, {"minPrice", 90000}},
          {{"code", "000001"}, {"name", "丙"}, {"market", 2}, {"priceTick", 100}, {"preClose", 100000},
           {"maxPrice", 110000}, {"minPrice", 90000},
           {"quote", {{"last", 100000}, {"asks", {{100100, 5}}}, {"bids", {{99900, 5}}}}}}}},
        {"accounts",
         {{{"username", "u"},
           {"password", "p"},
           {"clusters", {1, 2}},
           {"funds", {{"1", {{"buyingPower", 100000}}}, {"2", {{"buyingPower", 100000}}}}},
           {"positions", {{{"code", "600000"}, {"market", 1}, {"total", 2000}, {"sellable", 1500}}}}}}}};
    auto sc = parse_scenario(doc);
    // Throws because the function returns a value and runs in a fixture's member initialiser,
    // where the ASSERT macros cannot be used. The test then fails with the parser's message.
    if (!sc) throw std::runtime_error(sc.error());
    return std::move(*sc);
}

// Side 1 buys and 2 sells. Of the price types used here, 2 is a limit order whose remainder stays
// open, 1 a market order whose remainder is cancelled, and 7 fills completely or not at all.
OrderRequest order(const std::string& code, int market, int side, int price_type, Units price, std::int64_t qty) {
    OrderRequest r;
    r.code = code;
    r.market = market;
    r.side = side;
    r.price_type = price_type;
    r.price = price;
    r.quantity = qty;
    return r;
}

// Searches from the back, so it gives the latest state when several pushes of a kind were made, or
// null when there is none. The pointer leads into the vector and must not be used after the vector
// grows or is cleared.
const json* last_of(const std::vector<Push>& pushes, const std::string& cmd) {
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it)
        if (it->cmd == cmd) return &it->data;
    return nullptr;
}

int count_of(const std::vector<Push>& pushes, const std::string& cmd) {
    return static_cast<int>(std::count_if(pushes.begin(), pushes.end(), [&](const Push& p) { return p.cmd == cmd; }));
}

// The test framework builds a new fixture for each test, so scenario and id source start afresh
// every time.
class BookTest : public ::testing::Test {
protected:
    Scenario sc = small_scenario();
    IdSource ids{1};
};

// The status values expected here are 1 filled, 2 partly filled and still open, 3 partly filled
// with the rest cancelled, 4 open without a fill, 5 cancelled without a fill and 6 refused. A
// refused order still gets an xid and an order update, with the reason in its error field.
TEST_F(BookTest, OrdersEndInTheStateTheQuoteAndTheRulesGive) {
    struct Case {
        const char* what;
        int cluster;
        OrderRequest req;
        int status;
        std::int64_t filled;
        std::int64_t left;
        int deals;
        std::string error;
    };
    // A buy of 2,000 with limit 100200 takes 500 + 1,000 shares from the two asks and keeps 500
    // open, status 2; as a market order the same quantity ends with status 3 and nothing left. The
    // fill-or-kill of 1,000 meets an ask of 500 and takes none of it. The refusals include 100,000
    // shares at 10 yuan, which cost 1,000,000 against funds of 100,000, and a sale of 1,600, which
    // is below the total of 2,000 but above the 1,500 sellable.
    const Case cases[] = {
        {"buy at the best ask", 1, order("600000", 1, 1, 2, 100100, 300), 1, 300, 0, 1, ""},
        {"buy through two levels", 1, order("600000", 1, 1, 2, 100200, 1000), 1, 1000, 0, 2, ""},
        {"buy more than the book holds", 1, order("600000", 1, 1, 2, 100200, 2000), 2, 1500, 500, 2, ""},
        {"buy below the ask", 1, order("600000", 1, 1, 2, 100000, 100), 4, 0, 100, 0, ""},
        {"sell at the best bid", 1, order("600000", 1, 2, 2, 99900, 300), 1, 300, 0, 1, ""},
        {"market order cancels its remainder", 1, order("600000", 1, 1, 1, 110000, 2000), 3, 1500, 0, 2, ""},
        {"fill-or-kill that cannot fill", 2, order("000001", 2, 1, 7, 0, 1000), 5, 0, 0, 0, ""},
        {"fill-or-kill that can", 2, order("000001", 2, 1, 7, 0, 500), 1, 500, 0, 1, ""},
        {"above the upper limit", 1, order("600000", 1, 1, 2, 110100, 100), 6, 0, 0, 0, "委托价格超出涨跌停范围"},
        {"off the tick", 1, order("600000", 1, 1, 2, 100150, 100), 6, 0, 0, 0, "委托价格不是最小变动价位的整数倍"},
        {"not whole lots", 1, order("600000", 1, 1, 2, 100100, 150), 6, 0, 0, 0, "委托数量不是100的整数倍"},
        {"more money than there is", 1, order("600000", 1, 1, 2, 100000, 100000), 6, 0, 0, 0, "可用资金不足"},
        {"more shares than are sellable", 1, order("600000", 1, 2, 2, 99900, 1600), 6, 0, 0, 0, "可卖持仓不足"},
        {"unknown code", 1, order("999999", 1, 1, 2, 100000, 100), 6, 0, 0, 0, "证券代码不存在"},
        {"other market's security", 1, order("000001", 2, 1, 2, 100000, 100), 6, 0, 0, 0, "本中心不支持该市场"},
        {"barred security", 1, order("600001", 1, 1, 2, 100000, 100), 6, 0, 0, 0, "该证券禁止交易"},
        {"price type the market does not offer", 1, order("600000", 1, 1, 7, 100000, 100), 6, 0, 0, 0, "价格条件不支持"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own book and id source for the cluster it names, so orders placed by
        // one case are not in the book of the next.
        Book book(sc, sc.accounts[0], c.cluster);
        IdSource local(c.cluster);
        std::vector<Push> out;
        auto xid = book.place(c.req, 1700000000, local, out);
        const json* o = last_of(out, kPushOrderUpdate);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ((*o)["xid"], xid);
        EXPECT_EQ((*o)["status"], c.status);
        EXPECT_EQ((*o)["totalDealQuantity"], c.filled);
        EXPECT_EQ((*o)["leftQuantity"], c.left);
        EXPECT_EQ((*o)["error"], c.error);
        // The brief status depends just on whether anything is left to fill: 3 covers filled,
        // cancelled and refused alike, 1 an order still open.
        EXPECT_EQ((*o)["briefStatus"], c.left == 0 ? 3 : 1);
        EXPECT_EQ(count_of(out, kPushOrderDeal), c.deals);
        if (!c.error.empty()) {
            EXPECT_NE((*o)["errorId"], "");
        }
    }
}

TEST_F(BookTest, FillsMoveMoneyAndSharesInPriceUnits) {
    Book book(sc, sc.accounts[0], 1);
    std::vector<Push> out;
    book.place(order("600000", 1, 1, 2, 100200, 600), 1700000000, ids, out);
    // 500 at 10.01 and 100 at 10.02: 6,007 yuan spent.
    const json* deal = last_of(out, kPushOrderDeal);
    ASSERT_NE(deal, nullptr);
    EXPECT_EQ((*deal)["dealPrice"], 100200);
    EXPECT_EQ((*deal)["dealQuantity"], 100);
    // Quantity times price in price units: 100 × 100200 = 10,020,000, which is 1,002 yuan.
    EXPECT_EQ((*deal)["dealMoney"], 10020000);
    EXPECT_EQ((*deal)["status"], 1);
    const json* o = last_of(out, kPushOrderUpdate);
    EXPECT_EQ((*o)["totalDealMoney"], 500 * 100100 + 100 * 100200);
    const json* asset = last_of(out, kPushAsset);
    ASSERT_NE(asset, nullptr);
    // The total of 60,070,000 price units is 6,007 yuan, and 100,000 − 6,007 = 93,993. The funds
    // match to the yuan, so no fee is taken.
    EXPECT_EQ((*asset)["asset"][0]["buyingPower"], 93993);
    EXPECT_EQ((*asset)["asset"][0]["withdrawableAmount"], 93993);
    // Bought shares count in the total at once and become sellable the next day.
    const json* pos = last_of(out, kPushPosition);
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ((*pos)["positions"][0]["total"], 2600);
    EXPECT_EQ((*pos)["positions"][0]["sellable"], 1500);
    // The position states its price in yuan, unlike the deals.
    EXPECT_EQ((*pos)["positions"][0]["presentPrice"], 10);

    // Clearing ends the life of the pushes that the pointers above lead to, so the asset is looked
    // up again and not reused.
    out.clear();
    book.place(order("600000", 1, 2, 2, 99900, 500), 1700000001, ids, out);
    asset = last_of(out, kPushAsset);
    // Sale proceeds (4,995 yuan) can be spent but not withdrawn today.
    EXPECT_EQ((*asset)["asset"][0]["buyingPower"], 98988);
    EXPECT_EQ((*asset)["asset"][0]["withdrawableAmount"], 93993);
    EXPECT_EQ(last_of(out, kPushPosition)->at("positions")[0]["sellable"], 1000);
}

// Both orders have to rest unfilled for this test: the buy at 10.00 is below the best ask of
// 10.01, and the sell at 10.05 is above the best bid of 9.99. The buy then freezes 200 × 10 =
// 2,000 yuan and the sell holds 1,000 of the 1,500 sellable shares.
TEST_F(BookTest, CancelReleasesWhatTheOrderHeldAndRefusesFinishedOrders) {
    Book book(sc, sc.accounts[0], 1);
    std::vector<Push> out;
    auto buy = book.place(order("600000", 1, 1, 2, 100000, 200), 1700000000, ids, out);
    EXPECT_EQ(last_of(out, kPushAsset)->at("asset")[0]["frozenAmount"], 2000);
    EXPECT_EQ(last_of(out, kPushAsset)->at("asset")[0]["buyingPower"], 98000);
    auto sell = book.place(order("600000", 1, 2, 2, 100500, 1000), 1700000000, ids, out);
    EXPECT_EQ(last_of(out, kPushPosition)->at("positions")[0]["sellable"], 500);

    out.clear();
    book.cancel(buy, 1700000005, ids, out);
    book.cancel(std::to_string(sell), 1700000005, ids, out);  // ids may come as text
    ASSERT_EQ(count_of(out, kPushCancelSuccess), 2);
    // The success message must come first, ahead of the order, asset and position updates that the
    // cancel causes.
    EXPECT_EQ(out[0].cmd, kPushCancelSuccess);
    EXPECT_EQ(out[0].data["origXid"], buy);
    EXPECT_EQ(out[0].data["cancelQuantity"], 200);
    const json* o = last_of(out, kPushOrderUpdate);
    EXPECT_EQ((*o)["status"], 5);
    EXPECT_EQ((*o)["cancelTime"], 1700000005);
    EXPECT_NE((*o)["cancelXid"], "");
    EXPECT_EQ(last_of(out, kPushAsset)->at("asset")[0]["buyingPower"], 100000);
    EXPECT_EQ(last_of(out, kPushAsset)->at("asset")[0]["frozenAmount"], 0);
    EXPECT_EQ(last_of(out, kPushPosition)->at("positions")[0]["sellable"], 1500);

    out.clear();
    book.cancel(buy, 1700000006, ids, out);
    book.cancel(42, 1700000006, ids, out);
    book.cancel("not-an-id", 1700000006, ids, out);
    // A refused cancel gives exactly one push and no order, asset or position update, as nothing
    // changed. The three cases are a finished order, an unknown number and a text that is not a
    // number.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].cmd, kPushCancelFail);
    EXPECT_EQ(out[0].data["error"], "委托已结束，不能撤单");
    EXPECT_EQ(out[1].data["error"], "委托不存在");
    // An id that cannot be read is sent back unchanged, so that the client can match the failure
    // to its request.
    EXPECT_EQ(out[2].data["origXid"], "not-an-id");
}

TEST_F(BookTest, OrderRecordKeyDiffersFromItsXidAndEitherCancelsIt) {
    Book book(sc, sc.accounts[0], 1);
    std::vector<Push> out;
    auto first = book.place(order("600000", 1, 1, 2, 100000, 100), 1700000000, ids, out);
    // A copy, because the vector is cleared before the record's id is used.
    json record = *last_of(out, kPushOrderUpdate);
    EXPECT_EQ(record["xid"], first);
    EXPECT_NE(record["id"], record["xid"]);
    auto second = book.place(order("600000", 1, 1, 2, 100000, 100), 1700000000, ids, out);

    out.clear();
    book.cancel(record["id"], 1700000001, ids, out);  // by the record's key
    book.cancel(second, 1700000001, ids, out);        // by the xid
    ASSERT_EQ(count_of(out, kPushCancelSuccess), 2);
    // Although the cancel named the record's key, the answer refers to the order by its xid.
    // find_order below likewise takes either number.
    EXPECT_EQ(out[0].data["origXid"], first);
    EXPECT_EQ(book.find_order(record["id"].get<std::int64_t>())->status, kCancelled);
    EXPECT_EQ(book.find_order(second)->status, kCancelled);
}

TEST_F(BookTest, PartlyFilledOrderCancelsToPartlyCancelled) {
    Book book(sc, sc.accounts[0], 1);
    std::vector<Push> out;
    auto id = book.place(order("600000", 1, 1, 2, 100200, 2000), 1700000000, ids, out);
    out.clear();
    book.cancel(id, 1700000001, ids, out);
    const json* o = last_of(out, kPushOrderUpdate);
    // Status 3 and not 5, because 1,500 shares were dealt before the cancel. Just the 500 still
    // open count as cancelled, and the dealt quantity stays as it was.
    EXPECT_EQ((*o)["status"], 3);
    EXPECT_EQ((*o)["cancelQuantity"], 500);
    EXPECT_EQ((*o)["totalDealQuantity"], 1500);
    // 500 shares held back at 10.02 come back.
    EXPECT_EQ(last_of(out, kPushAsset)->at("asset")[0]["frozenAmount"], 0);
}

TEST_F(BookTest, ReplayGivesWhatChangedAboveTheSequenceNumbers) {
    Book book(sc, sc.accounts[0], 1);
    std::vector<Push> out;
    auto open = book.place(order("600000", 1, 1, 2, 100000, 100), 1700000000, ids, out);
    book.place(order("600000", 1, 1, 2, 100100, 100), 1700000000, ids, out);
    // Takes the marks a client would hold after seeing everything so far: the first order rests at
    // 10.00 and the second fills at 10.01 in a single deal, so the deal number stands at 1.
    std::int64_t order_seq = book.order_seq(), deal_seq = book.deal_seq();
    EXPECT_EQ(deal_seq, 1);

    std::vector<Push> all;
    book.replay(0, 0, all);
    EXPECT_EQ(count_of(all, kPushOrderUpdate), 2);  // each order once, in its latest state
    EXPECT_EQ(count_of(all, kPushOrderDeal), 1);

    book.cancel(open, 1700000001, ids, out);
    std::vector<Push> later;
    // The cancel gave the open order a new, higher sequence number, so it alone is replayed. The
    // filled order and its deal lie at or below the marks and are left out.
    book.replay(order_seq, deal_seq, later);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].data["xid"], open);
    EXPECT_EQ(later[0].data["status"], 5);
    EXPECT_GT(later[0].data["orderSeq"], order_seq);

    std::vector<Push> none;
    // With the current numbers as marks nothing comes back, so the comparison is strictly greater;
    // otherwise a client would get its last message again on each replay.
    book.replay(book.order_seq(), book.deal_seq(), none);
    EXPECT_TRUE(none.empty());
}

TEST(SimOrderRequest, NamesTheFieldThatIsMalformed) {
    json good = {{"code", "600000"}, {"market", 1}, {"side", 1}, {"priceType", 2}, {"price", 100000}, {"quantity", 100}};
    ASSERT_TRUE(parse_order_request(good).ok());
    struct Case {
        const char* key;
        json value;
        const char* error;
    };
    // Each case replaces one field of a request known to be good, so the error must name that
    // field. A price of 10.5 fails because prices are integers in price units, and the text "100"
    // is not converted to a number.
    const Case cases[] = {
        {"code", "", "委托参数错误: code"},
        {"price", 10.5, "委托参数错误: price"},
        {"price", nullptr, "委托参数错误: price"},
        {"quantity", "100", "委托参数错误: quantity"},
        {"side", 3, "委托参数错误: side"},
        {"priceType", 8, "委托参数错误: priceType"},
    };
    for (const Case& c : cases) {
        json bad = good;
        bad[c.key] = c.value;
        auto r = parse_order_request(bad);
        ASSERT_FALSE(r.ok()) << c.key;
        EXPECT_EQ(r.error(), c.error);
    }
    json missing = good;
    missing.erase("market");
    // The optional prefix is put before the field name, which lets a request with several orders
    // say which one is wrong. A missing field gives the same error as a malformed one.
    EXPECT_EQ(parse_order_request(missing, "orders[2].").error(), "委托参数错误: orders[2].market");
}

}  // namespace
}  // namespace mabrint::sim
