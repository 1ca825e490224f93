#include "store/trade_sequence_migration.hpp"

#include "store/trade_cache.hpp"
#include "store/trade_tables.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

namespace st = mabrint::store;
using Rows = std::vector<std::vector<std::string>>;

// An app.db as an older version left it: one counter row per cache key.
void make_old_database(const std::filesystem::path& dir) {
    sqlite3* raw = nullptr;
    std::filesystem::create_directories(dir);
    ASSERT_EQ(sqlite3_open((dir / "app.db").c_str(), &raw), SQLITE_OK);
    const char* sql =
        "CREATE TABLE trade_sequence ( security TEXT NOT NULL, account TEXT NOT NULL, trade_date TEXT NOT NULL, "
        "order_seq INTEGER NOT NULL DEFAULT 0, deal_seq INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (security, account, "
        "trade_date) );"
        "INSERT INTO trade_sequence VALUES ('S','A','20240102',40,12), ('S','A','20240103',7,1);";
    ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

// Opened as the start-up does, up to the step under test.
Database open_unmigrated(const std::filesystem::path& dir) {
    auto db = Database::init(dir, {});
    if (!db) throw std::runtime_error(db.error());
    {
        auto locked = db->lock();
        if (!locked || !st::create_trade_tables(locked.value(), {})) throw std::runtime_error("tables");
    }
    return std::move(db).value();
}

mabrint::Status migrate(const Database& db, LogRecorder& log) {
    auto locked = db.lock();
    return st::migrate_trade_sequence_per_cluster(locked.value(), log.writer());
}

TEST(TradeSequenceMigration, OldCountersMoveToNoCentreInOneStep) {
    TempDir tmp;
    make_old_database(tmp.path());
    auto db = open_unmigrated(tmp.path());
    LogRecorder log;
    ASSERT_TRUE(migrate(db, log).ok());
    EXPECT_EQ(log.steps(), (std::vector<std::string>{"trade_sequence_migrate_done"}));
    EXPECT_EQ(rows(db, "SELECT security, account, trade_date, cluster, order_seq, deal_seq FROM trade_sequence ORDER BY 3"),
              (Rows{{"S", "A", "20240102", "0", "40", "12"}, {"S", "A", "20240103", "0", "7", "1"}}));

    // The shared row may hold the other centre's numbers: each centre starts
    // its day from 0 and keeps its own numbers from here on.
    for (const std::int64_t cluster : {1, 2}) {
        auto read = st::trade_get_sequence_body(db, "S", "A", "20240102", cluster);
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->order_seq, 0);
    }
    ASSERT_TRUE(st::trade_update_sequence_body(db, "S", "A", "20240102", 2, 3, 2).ok());
    EXPECT_EQ(st::trade_get_sequence_body(db, "S", "A", "20240102", 2)->order_seq, 3);
    EXPECT_EQ(st::trade_get_dates_body(db, "S", "A").value(), (std::vector<std::string>{"20240103", "20240102"}));

    // A second start finds the new shape and leaves it alone, silently.
    log.clear();
    ASSERT_TRUE(migrate(db, log).ok());
    EXPECT_TRUE(log.steps().empty());
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM trade_sequence"), "3");
}

TEST(TradeSequenceMigration, NewDatabaseSkips) {
    TempDir tmp;
    auto db = open_unmigrated(tmp.path());
    LogRecorder log;
    ASSERT_TRUE(migrate(db, log).ok());
    EXPECT_TRUE(log.steps().empty());
}

TEST(TradeSequenceMigration, AFailurePartWayLeavesTheOldTable) {
    TempDir tmp;
    make_old_database(tmp.path());
    auto db = open_unmigrated(tmp.path());
    // A view in the way of the copy: the insert into it fails after the
    // create step was skipped.
    exec(db, "CREATE VIEW trade_sequence_new AS SELECT 1 AS x;");
    LogRecorder log;
    const auto st = migrate(db, log);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(log.steps().empty());  // nothing claims a migration that rolled back
    EXPECT_EQ(st.error().rfind("复制数据到 trade_sequence_new 失败: ", 0), 0u) << st.error();
    EXPECT_EQ(rows(db, "SELECT trade_date, order_seq FROM trade_sequence ORDER BY 1"),
              (Rows{{"20240102", "40"}, {"20240103", "7"}}));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM pragma_table_info('trade_sequence') WHERE name = 'cluster'"), "0");
}

}  // namespace
}  // namespace store_test
