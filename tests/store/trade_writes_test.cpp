/*
 * Checks the calls that merge, upsert, delete and find cached trade records, down to the stored
 * row text and the error texts. Merge and delete each run in one transaction, so a failure undoes
 * the whole call; upsert writes record by record and leaves the earlier ones in place. The section
 * name picks the table and is checked before the store is locked. Triggers and hand-written rows
 * bring about failures that the calls' own arguments can't.
 */
#include "store/sqlite_support.hpp"
#include "store/trade_cache.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::Result;
using mabrint::store::RecordPairs;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;
namespace st = mabrint::store;

class TradeWritesTest : public StoreTest {
protected:
    Result<std::uint64_t> merge(RecordPairs records, const std::string& section = "orders") {
        return st::trade_merge_records_body(db, "S", "A", "20240102", section, std::move(records));
    }
    Result<std::uint64_t> upsert(RecordPairs records, const std::string& section = "orders") {
        return st::trade_upsert_records_body(db, "S", "A", "20240102", section, std::move(records));
    }
    Result<std::uint64_t> remove(std::vector<std::string> ids, const std::string& section = "orders") {
        return st::trade_delete_records_body(db, "S", "A", "20240102", section, std::move(ids));
    }
    // Reads trade_orders for whatever account and day, so rows from outside the fixture's key show
    // up too.
    Rows orders() { return rows(db, "SELECT id, data FROM trade_orders ORDER BY id"); }
};

TEST_F(TradeWritesTest, MergeIsOneLevelDeepAndKeepsCreationTime) {
    exec(db,
         "INSERT INTO trade_orders (security, account, trade_date, id, data, created_at, updated_at) VALUES "
         "('S','A','20240102','1','{\"b\":2,\"a\":1,\"x\":{\"y\":1,\"z\":2}}', 5, 5)");
    const auto before = now_seconds();
    // Members of the patch replace stored ones whole, one level down: x becomes {"y":5} and loses
    // z. A null is stored as a value and does not remove a, and b stays because the patch leaves
    // it out. The second patch for 2 is laid over the first, so k becomes [3], not [1,2,3].
    auto merged = merge({{"1", json::parse(R"({"c": 3, "a": null, "x": {"y": 5}})")},
                         {"2", json::parse(R"({"k": [1, 2]})")},
                         {"2", json::parse(R"({"k": [3], "m": 1.0})")},
                         {"3", json::object()}});
    const auto after = now_seconds();
    ASSERT_TRUE(merged.ok()) << merged.error();
    EXPECT_EQ(merged.value(), 4u);  // every pair counts, repeats included
    EXPECT_EQ(orders(), (Rows{{"1", R"({"a":null,"b":2,"c":3,"x":{"y":5}})"},
                              {"2", R"({"k":[3],"m":1.0})"},
                              {"3", "{}"}}));
    auto times = rows(db, "SELECT id, created_at, updated_at FROM trade_orders ORDER BY id");
    // Still the 5 stored above: a merge into an existing row keeps its creation time and rewrites
    // updated_at.
    EXPECT_EQ(times[0][1], "5");
    for (const auto& row : times) {
        EXPECT_GE(std::stoll(row[2]), before);
        EXPECT_LE(std::stoll(row[2]), after);
    }
    // A new row is created now; its second patch in the batch may land in
    // the next second.
    EXPECT_GE(std::stoll(times[1][1]), before);
    EXPECT_LE(std::stoll(times[1][1]), std::stoll(times[1][2]));
}

TEST_F(TradeWritesTest, EmptyMergeCommitsNothing) {
    auto merged = merge({});
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(merged.value(), 0u);
    EXPECT_TRUE(orders().empty());
}

TEST_F(TradeWritesTest, MergeFailuresRollBackTheWholeCall) {
    exec(db,
         "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES "
         "('S','A','20240102','arr','[1]'), ('S','A','20240102','bad','{oops')");
    const Rows stored = orders();
    // In the cases with a valid section a good record a comes first, so a write that was not
    // rolled back would show up as a new row. Record bad is wrong on both sides, stored text and
    // patch; its error shows that the stored text is looked at first.
    const struct {
        const char* name;
        RecordPairs records;
        std::string error;
    } cases[] = {
        {"patch not an object", {{"a", json::object()}, {"b", 5}, {"c", json::object()}},
         "交易记录 patch 必须是 JSON 对象，id=b"},
        {"stored value not an object", {{"a", json::object()}, {"arr", json{{"k", 1}}}},
         "已有交易记录不是 JSON 对象，id=arr"},
        {"stored text not JSON, reported before the patch", {{"a", json::object()}, {"bad", 5}},
         "解析已有交易记录失败: "},
        {"invalid section", {{"a", json::object()}}, "无效的 section: trades"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto merged = merge(c.records, std::string(c.name) == "invalid section" ? "trades" : "orders");
        ASSERT_FALSE(merged.ok());
        EXPECT_TRUE(merged.error().starts_with(c.error)) << merged.error();
        EXPECT_EQ(orders(), stored);
    }
}

TEST_F(TradeWritesTest, FailedUpsertInsideMergeRollsBack) {
    // a can be written before b hits the trigger, and has to vanish with it.
    exec(db,
         "CREATE TRIGGER no_b BEFORE INSERT ON trade_orders WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    auto merged = merge({{"a", json::object()}, {"b", json::object()}});
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error(), "合并交易记录失败: boom");
    EXPECT_TRUE(orders().empty());
}

TEST_F(TradeWritesTest, FailedBeginLeavesTheOpenTransactionAlone) {
    // This transaction belongs to the caller. SQLite doesn't nest BEGIN, so the call's own fails,
    // and it must return without a rollback, which would end a transaction it did not start.
    exec(db, "BEGIN");
    auto merged = merge({{"a", json::object()}});
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error(), "开始交易记录事务失败: cannot start a transaction within a transaction");
    auto deleted = remove({"a"});
    EXPECT_EQ(deleted.error(), "开始删除交易记录事务失败: cannot start a transaction within a transaction");
    {
        auto locked = db.lock();
        EXPECT_TRUE(mabrint::store::sql::in_transaction(locked->connection()));
    }
    exec(db, "ROLLBACK");
}

TEST(TradeMergeCommit, FailedCommitRollsBackAndLeavesNoOpenTransaction) {
    // trade_orders arranged before start-up with a deferred foreign key, so
    // that the violation shows only at COMMIT.
    TempDir tmp;
    {
        auto db = Database::init(tmp.path(), {});
        ASSERT_TRUE(db.ok());
        // ref defaults to 1 while parent stays empty, so a merged row breaks the key although the
        // merge never names that column.
        exec(db.value(),
             "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
             "CREATE TABLE trade_orders ( security TEXT NOT NULL, account TEXT NOT NULL, trade_date TEXT NOT NULL, id "
             "TEXT NOT NULL, data TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')), "
             "updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')), ref INTEGER DEFAULT 1 REFERENCES "
             "parent(id) DEFERRABLE INITIALLY DEFERRED, PRIMARY KEY (security, account, trade_date, id) );");
    }
    auto db = open_store(tmp.path());
    // SQLite checks foreign keys only on a connection where this is on.
    exec(db, "PRAGMA foreign_keys = ON");
    auto merged = st::trade_merge_records_body(db, "S", "A", "D", "orders", {{"a", json::object()}});
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(merged.error(), "提交交易记录事务失败: FOREIGN KEY constraint failed");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM trade_orders"), "0");
    // SQLite keeps the transaction open when COMMIT fails on a deferred foreign key, so the call
    // has to roll back itself; otherwise the next BEGIN would fail.
    auto locked = db.lock();
    EXPECT_FALSE(mabrint::store::sql::in_transaction(locked->connection()));
}

TEST_F(TradeWritesTest, FindReturnsTheRecordOrNothing) {
    ASSERT_TRUE(merge({{"7", json{{"price", 1.5}}}}).ok());
    auto found = st::trade_find_record_body(db, "S", "A", "20240102", "orders", "7");
    ASSERT_TRUE(found.ok()) << found.error();
    ASSERT_TRUE(found.value().has_value());
    EXPECT_EQ(found.value()->id, "7");
    EXPECT_EQ(found.value()->security, "S");
    EXPECT_EQ(found.value()->data.dump(), R"({"price":1.5})");

    // One part of the key is off each time: the id, the case of the account, the section. No match
    // is a success without a value, while an unknown section is an error.
    for (auto [account, section, id] : {std::tuple{"A", "orders", "8"}, {"a", "orders", "7"}, {"A", "deals", "7"}}) {
        auto missing = st::trade_find_record_body(db, "S", account, "20240102", section, id);
        ASSERT_TRUE(missing.ok());
        EXPECT_FALSE(missing.value().has_value());
    }
    EXPECT_EQ(st::trade_find_record_body(db, "S", "A", "20240102", "trades", "7").error(), "无效的 section: trades");
}

TEST_F(TradeWritesTest, FindFailsOnRowsThatAreNotRecords) {
    exec(db,
         "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES ('S','A','20240102','e',''),"
         "('S','A','20240102','t','{} x');"
         "INSERT INTO trade_orders (security, account, trade_date, id, data, created_at) VALUES "
         "('S','A','20240102','n','{}','soon');");
    // Columns count from 0: security, account, trade_date, id, data, created_at, so 4 is data and
    // 5 is created_at. An empty text is not JSON, nor is an object with more text after it.
    const std::pair<const char*, const char*> cases[] = {
        {"e", "查询交易记录失败: conversion failed for column 4"},
        {"t", "查询交易记录失败: conversion failed for column 4"},
        {"n", "查询交易记录失败: invalid column type TEXT at index 5 (created_at), expected INTEGER"},
    };
    for (const auto& [id, error] : cases) {
        auto found = st::trade_find_record_body(db, "S", "A", "20240102", "orders", id);
        ASSERT_FALSE(found.ok());
        EXPECT_TRUE(found.error().starts_with(error)) << found.error();
    }
}

TEST_F(TradeWritesTest, UpsertReplacesWholeRecordsOneStatementEach) {
    ASSERT_TRUE(merge({{"x", json{{"old", 1}}}}).ok());
    // A value the clock won't give, so that a reset creation time shows without waiting.
    exec(db, "UPDATE trade_orders SET created_at = 5");
    // The last value for x stands alone, with neither old nor a left over, unlike a merge.
    // Numbers, strings and null are accepted as data, and the repeated x counts twice.
    auto written = upsert({{"x", json{{"a", 1}}}, {"x", json{{"b", 2}}}, {"n", 5}, {"s", "txt"}, {"z", nullptr}});
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(written.value(), 5u);
    EXPECT_EQ(orders(), (Rows{{"n", "5"}, {"s", "\"txt\""}, {"x", R"({"b":2})"}, {"z", "null"}}));
    EXPECT_NE(scalar(db, "SELECT created_at FROM trade_orders WHERE id = 'x'"), "5");  // creation time reset

    auto found = st::trade_find_record_body(db, "S", "A", "20240102", "orders", "z");
    ASSERT_TRUE(found.ok());
    // A stored JSON null is a found record whose data is null, not a missing one.
    EXPECT_TRUE(found.value()->data.is_null());

    auto empty = upsert({});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), 0u);
    // An empty list doesn't skip the section check.
    EXPECT_EQ(upsert({}, "trades").error(), "无效的 section: trades");
}

TEST_F(TradeWritesTest, UpsertFailureKeepsEarlierRecords) {
    exec(db,
         "CREATE TRIGGER no_c BEFORE INSERT ON trade_deals WHEN NEW.id = 'c' BEGIN SELECT RAISE(ABORT, 'boom'); END;");
    // Writing stops at c: a and b stay, d and e are not stored.
    auto written = upsert({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}}, "deals");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "插入记录失败: boom");
    EXPECT_EQ(rows(db, "SELECT id FROM trade_deals ORDER BY id"), (Rows{{"a"}, {"b"}}));
}

TEST_F(TradeWritesTest, DeleteCountsRowsActuallyDeleted) {
    ASSERT_TRUE(merge({{"a", json::object()}, {"b", json::object()}, {"c", json::object()}}).ok());
    ASSERT_TRUE(merge({{"a", json::object()}}, "deals").ok());
    ASSERT_TRUE(st::trade_merge_records_body(db, "S", "B", "20240102", "orders", {{"a", json::object()}}).ok());
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "20240102", 1, 1, 1).ok());

    // Four ids, two deletions: missing matches no row, and the second a finds its row already
    // gone.
    auto deleted = remove({"a", "missing", "b", "a"});
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted.value(), 2u);
    EXPECT_EQ(orders(), (Rows{{"a", "{}"}, {"c", "{}"}}));  // "a" of account B stays
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM trade_deals"), "1");
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM trade_sequence"), "1");

    auto none = remove({});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), 0u);
    EXPECT_EQ(remove({"c"}, "trades").error(), "无效的 section: trades");
}

TEST_F(TradeWritesTest, FailedDeleteRollsBack) {
    ASSERT_TRUE(merge({{"a", json::object()}, {"b", json::object()}}).ok());
    exec(db,
         "CREATE TRIGGER keep_b BEFORE DELETE ON trade_orders WHEN OLD.id = 'b' BEGIN SELECT RAISE(ABORT, 'kept'); "
         "END;");
    // a is deletable and b is not, so both rows being there afterwards shows that the call is
    // undone as a whole.
    auto deleted = remove({"a", "b"});
    ASSERT_FALSE(deleted.ok());
    EXPECT_EQ(deleted.error(), "删除交易记录失败: kept");
    EXPECT_EQ(orders().size(), 2u);
}

TEST_F(TradeWritesTest, PoisonedLockFailsAfterTheSectionCheck) {
    poison(db);
    // The bad section is reported even on a poisoned store, so it is checked before the lock is
    // taken. The empty lists after it still fail, so having nothing to do is no way around the
    // lock.
    EXPECT_EQ(merge({}, "trades").error(), "无效的 section: trades");
    EXPECT_EQ(merge({}).error(), kPoisoned);
    EXPECT_EQ(upsert({}).error(), kPoisoned);
    EXPECT_EQ(remove({}).error(), kPoisoned);
    EXPECT_EQ(st::trade_find_record_body(db, "S", "A", "D", "orders", "x").error(), kPoisoned);
}

}  // namespace
}  // namespace store_test
