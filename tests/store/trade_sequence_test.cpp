/*
 * Checks the per-day order and deal counters, then the two maintenance calls that delete cached
 * records and counters, against a real SQLite store. Writes go through the trade_*_body functions
 * or, for states these would not produce, as raw SQL; results are read back by the same functions
 * or by plain SELECTs. The second half also pins how a retention in days becomes a cutoff time.
 * Where a test poisons the store it does so last, because the calls after that fail.
 */
#include <limits>

#include "store/trade_cache.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

namespace st = mabrint::store;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

// counters() reads cluster 1, so a test about a second centre has to query for itself; dates()
// takes no cluster.
class TradeSequenceTest : public StoreTest {
protected:
    std::pair<std::int64_t, std::int64_t> counters(const std::string& date) {
        auto sequence = st::trade_get_sequence_body(db, "S", "A", date, 1);
        EXPECT_TRUE(sequence.ok()) << sequence.error();
        return {sequence->order_seq, sequence->deal_seq};
    }
    std::vector<std::string> dates(const std::string& account = "A") {
        auto listed = st::trade_get_dates_body(db, "S", account);
        EXPECT_TRUE(listed.ok()) << listed.error();
        return listed.ok() ? listed.value() : std::vector<std::string>{};
    }
};

// The reply echoes the key exactly as asked, trailing blank, lower case and empty day included,
// and the count shows that reading adds no row.
TEST_F(TradeSequenceTest, UnknownDayReadsAsZerosWithoutARow) {
    auto sequence = st::trade_get_sequence_body(db, "S ", "a", "", 1);
    ASSERT_TRUE(sequence.ok());
    EXPECT_EQ(st::serialize_trade_sequence(sequence.value()),
              R"({"security":"S ","account":"a","trade_date":"","cluster":1,"order_seq":0,"deal_seq":0})");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM trade_sequence"), "0");
}

TEST_F(TradeSequenceTest, CountersOnlyRiseEachOnItsOwn) {
    const struct {
        std::int64_t order, deal;
        std::pair<std::int64_t, std::int64_t> after;
    } steps[] = {
        {10, 5, {10, 5}}, {7, 9, {10, 9}}, {3, 3, {10, 9}},
        {std::numeric_limits<std::int64_t>::max(), -1, {std::numeric_limits<std::int64_t>::max(), 9}},
    };
    // Each counter keeps the larger of the stored and the given number, apart from the other:
    // after (10, 5), writing (7, 9) leaves 10 and raises 5 to 9. Writing the int64 maximum with -1
    // lifts the first counter and leaves 9.
    for (const auto& step : steps) {
        ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "D", 1, step.order, step.deal).ok());
        EXPECT_EQ(counters("D"), step.after);
    }
    // A day's first write has nothing to compare with, so -4 and -2 are stored as they are, not
    // lifted to 0; the later zeros then win as the larger numbers.
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "N", 1, -4, -2).ok());
    EXPECT_EQ(counters("N"), (std::pair<std::int64_t, std::int64_t>{-4, -2}));
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "N", 1, 0, 0).ok());
    EXPECT_EQ(counters("N"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST_F(TradeSequenceTest, DatesComeFromCountersInDescendingTextOrder) {
    // Text order, not date order: 2024013 and 20240110 first differ at the seventh character,
    // where 3 beats 1, so the shorter string is listed first. The zeros given here still create
    // rows.
    for (const char* date : {"20240102", "2024013", "20240110"})
        ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", date, 1, 0, 0).ok());
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "B", "20991231", 1, 1, 1).ok());
    ASSERT_TRUE(st::trade_update_sequence_body(db, "T", "A", "20991231", 1, 1, 1).ok());
    // This record has no counter row, so 20300101 must not be listed.
    ASSERT_TRUE(st::trade_merge_records_body(db, "S", "A", "20300101", "orders", {{"1", json::object()}}).ok());

    EXPECT_EQ(dates(), (std::vector<std::string>{"2024013", "20240110", "20240102"}));
    EXPECT_TRUE(dates("nobody").empty());
    EXPECT_EQ(counters("2024013"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

TEST_F(TradeSequenceTest, CentresSharingAKeyKeepTheirOwnNumbers) {
    // Both centres of one account under one key (same account index and day).
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "D", 1, 40, 12).ok());
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "D", 2, 5, 3).ok());
    // Compared with centre 2's own 5 and 3: the order number rises to 6, the deal number stays 3.
    // Centre 1's 40 and 12 play no part.
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "D", 2, 6, 2).ok());
    EXPECT_EQ(rows(db, "SELECT cluster, order_seq, deal_seq FROM trade_sequence ORDER BY cluster"),
              (Rows{{"1", "40", "12"}, {"2", "6", "3"}}));
    auto second = st::trade_get_sequence_body(db, "S", "A", "D", 2);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(st::serialize_trade_sequence(second.value()),
              R"({"security":"S","account":"A","trade_date":"D","cluster":2,"order_seq":6,"deal_seq":3})");
    EXPECT_EQ(dates(), (std::vector<std::string>{"D"}));  // one day, listed once
}

TEST_F(TradeSequenceTest, FailuresCarryTheirTexts) {
    exec(db,
         "CREATE TRIGGER no_seq BEFORE INSERT ON trade_sequence BEGIN SELECT RAISE(ABORT, 'frozen'); END;"
         "INSERT INTO kv_store (key, value) VALUES ('x', '1');");
    EXPECT_EQ(st::trade_update_sequence_body(db, "S", "A", "D", 1, 1, 1).error(), "更新序号失败: frozen");
    // SQLite keeps text that can't become a number as TEXT even in an INTEGER column, so the bad
    // value is stored and fails when it is read as an integer.
    exec(db, "DROP TRIGGER no_seq; INSERT INTO trade_sequence (security, account, trade_date, cluster, order_seq) "
             "VALUES ('S','A','D',1,'many')");
    EXPECT_EQ(st::trade_get_sequence_body(db, "S", "A", "D", 1).error(),
              "查询序号失败: invalid column type TEXT at index 3 (order_seq), expected INTEGER");
    // Day D of the same account is still readable, yet one blob date fails the whole listing.
    exec(db, "INSERT INTO trade_sequence (security, account, trade_date) VALUES ('S','A',x'00ff')");
    EXPECT_TRUE(st::trade_get_dates_body(db, "S", "A").error().starts_with("解析日期失败: ")) << "blob date";

    poison(db);
    EXPECT_EQ(st::trade_get_sequence_body(db, "S", "A", "D", 1).error(), kPoisoned);
    EXPECT_EQ(st::trade_update_sequence_body(db, "S", "A", "D", 1, 1, 1).error(), kPoisoned);
    EXPECT_EQ(st::trade_get_dates_body(db, "S", "A").error(), kPoisoned);
}

class TradeMaintenanceTest : public StoreTest {
protected:
    // A record in `table` whose last write was `age` seconds ago (negative: in the future).
    void record(const char* table, const char* date, const char* id, std::int64_t age) {
        const auto now = now_seconds();
        exec(db, std::string("INSERT INTO ") + table +
                     " (security, account, trade_date, id, data, updated_at) VALUES ('S','A','" + date + "','" + id +
                     "','{}'," + std::to_string(now - age) + ")");
    }
    // ORDER BY covers the whole union, so expected rows run d, l, o, s by tag, then by id.
    // Counters show their day in place of an id.
    Rows remaining() {
        return rows(db,
                    "SELECT 'o', id FROM trade_orders UNION ALL SELECT 'd', id FROM trade_deals UNION ALL SELECT 'l', "
                    "id FROM trade_logs UNION ALL SELECT 's', trade_date FROM trade_sequence ORDER BY 1, 2");
    }
};

TEST_F(TradeMaintenanceTest, CleanupDeletesExpiredRecordsThenOrphanedCounters) {
    const std::int64_t day = 86400;
    // 100 seconds beyond the three-day limit, so a clock tick during the test can't change the
    // outcome.
    record("trade_orders", "d1", "old", 3 * day + 100);
    record("trade_orders", "d2", "new", 100);
    record("trade_deals", "d1", "old", 10 * day);
    record("trade_logs", "d3", "log", 5 * day);
    for (const char* date : {"d1", "d2", "d3", "never-cached"})
        ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", date, 1, 1, 1).ok());

    // Records go first, then counters whose day has no record left. In the other order d1 and d3
    // would keep their counters, since their records would still be there. d2 keeps its counter
    // through its new order.
    auto deleted = st::trade_cleanup_expired_body(db, 3);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted.value(), 6u);  // order, deal and log of d1/d3, then counters of d1, d3 and never-cached
    EXPECT_EQ(remaining(), (Rows{{"o", "new"}, {"s", "d2"}}));
}

TEST_F(TradeMaintenanceTest, CutoffEdgesAndHugeRetentions) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // The cutoff is now minus max_days days, and records written before it go. With 0, the record
    // one second old goes; with -1 the cutoff lies a day ahead, so only the one dated three days
    // ahead stays.
    const struct {
        const char* name;
        std::int64_t max_days;
        Rows kept;
    } cases[] = {
        {"many years: no record, orphan counter still goes", 36500,
         {{"o", "future"}, {"o", "now"}, {"o", "old"}, {"s", "d"}}},
        {"zero: everything written before this second", 0, {{"o", "future"}, {"s", "d"}}},
        {"huge positive maxDays keeps all records", max, {{"o", "future"}, {"o", "now"}, {"o", "old"}, {"s", "d"}}},
        {"huge negative maxDays clears all", min, {}},
        {"negative: cutoff in the future", -1, {{"o", "future"}, {"s", "d"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(db, "DELETE FROM trade_orders; DELETE FROM trade_sequence;");
        record("trade_orders", "d", "old", 2 * 86400);
        record("trade_orders", "d", "now", 1);
        record("trade_orders", "d", "future", -3 * 86400);
        ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "d", 1, 1, 1).ok());
        // No record backs this counter, so it goes even when the cutoff spares the records.
        ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "orphan", 1, 1, 1).ok());
        auto deleted = st::trade_cleanup_expired_body(db, c.max_days);
        ASSERT_TRUE(deleted.ok()) << deleted.error();
        EXPECT_EQ(remaining(), c.kept);
    }
}

TEST(ExpiryCutoff, SaturatesInsteadOfOverflowing) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // The cutoff is now - max_days * 86400, held at the int64 limits. max / 86400 is the largest
    // day count whose product still fits, so with now at 1000000 the plain result comes out. That
    // product falls short of the maximum by less than 86400, so a now of -100000 or 100000 pushes
    // the subtraction itself past the limit: both steps need the bound.
    const struct {
        std::int64_t now, max_days, cutoff;
    } cases[] = {
        {1000000, 0, 1000000},          {1000000, 1, 1000000 - 86400}, {1000000, -1, 1000000 + 86400},
        {1000000, max, min},            {1000000, min, max},           {1000000, max / 86400, 1000000 - max / 86400 * 86400},
        {-100000, max / 86400, min},    {100000, -(max / 86400), max},
    };
    for (const auto& c : cases) EXPECT_EQ(st::expiry_cutoff(c.now, c.max_days), c.cutoff) << c.now << " " << c.max_days;
}

TEST_F(TradeMaintenanceTest, CleanupStopsAtTheFirstFailingStatement) {
    record("trade_orders", "d", "old", 10 * 86400);
    record("trade_logs", "d", "old", 10 * 86400);
    exec(db, "CREATE TRIGGER keep_logs BEFORE DELETE ON trade_logs BEGIN SELECT RAISE(ABORT, 'logs kept'); END;");
    auto deleted = st::trade_cleanup_expired_body(db, 1);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), "清理 logs 失败: logs kept");
    EXPECT_EQ(remaining(), (Rows{{"l", "old"}}));  // the orders deletion stands
}

TEST_F(TradeMaintenanceTest, ClearCacheEmptiesOrdersDealsAndCountersButKeepsLogs) {
    record("trade_orders", "d", "o1", 0);
    record("trade_orders", "d", "o2", 0);
    record("trade_deals", "d", "d1", 0);
    record("trade_logs", "d", "l1", 0);
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "d", 1, 1, 1).ok());
    auto deleted = st::trade_clear_cache_body(db);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    // Two orders, one deal and one counter; the log is neither deleted nor counted.
    EXPECT_EQ(deleted.value(), 4u);
    EXPECT_EQ(remaining(), (Rows{{"l", "l1"}}));

    auto again = st::trade_clear_cache_body(db);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), 0u);
}

TEST_F(TradeMaintenanceTest, ClearCacheIsAllOrNothing) {
    record("trade_orders", "d", "o1", 0);
    record("trade_deals", "d", "d1", 0);
    // Both records have to survive, whichever table is emptied first, so a failure on the deals
    // must undo the orders too.
    exec(db, "CREATE TRIGGER keep_deals BEFORE DELETE ON trade_deals BEGIN SELECT RAISE(ABORT, 'deals kept'); END;");
    auto deleted = st::trade_clear_cache_body(db);
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), "清理 trade_deals 失败: deals kept");
    EXPECT_EQ(remaining(), (Rows{{"d", "d1"}, {"o", "o1"}}));

    poison(db);
    EXPECT_EQ(st::trade_clear_cache_body(db).error(), kPoisoned);
    EXPECT_EQ(st::trade_cleanup_expired_body(db, 1).error(), kPoisoned);
}

}  // namespace
}  // namespace store_test
