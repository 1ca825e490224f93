/*
 * Checks the rebuild of the three trade record tables from integer ids to text ids. A test first
 * writes an old app.db with plain SQLite, then opens the folder with Database::init, and only then
 * calls migrate, which runs the migration under the database lock and returns the steps it logged.
 * Tests on old data avoid open_store, since it would already run the migration while opening. The
 * steps and the table contents are checked together, so a changed step name or table order fails
 * here too.
 */
#include "store/sqlite_support.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::store::migrate_trade_id_to_text;
using Rows = std::vector<std::vector<std::string>>;
using Lines = std::vector<std::pair<std::string, std::string>>;

// An app.db as an older version left it: record tables keyed on integer ids.
void make_old_database(const std::filesystem::path& dir, bool with_logs = true) {
    std::string sql;
    // Every table gets the same two rows, ids 1 and 20, each with its own times so that a mixed-up
    // column would show. These ids sort alike as numbers and as text, so one expected order serves
    // before and after the rebuild.
    for (std::string table : {"trade_orders", "trade_deals", "trade_logs"}) {
        if (table == "trade_logs" && !with_logs) continue;
        sql += "CREATE TABLE " + table +
               " ( security TEXT NOT NULL, account TEXT NOT NULL, trade_date TEXT NOT NULL, id INTEGER NOT NULL, data "
               "TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, PRIMARY "
               "KEY (security, account, trade_date, id) );"
               "INSERT INTO " + table + " VALUES ('S','A','D',1,'{\"n\":1}',11,12), ('S','A','D',20,'{}',21,22);";
    }
    sqlite3* raw = nullptr;
    std::filesystem::create_directories(dir);
    ASSERT_EQ(sqlite3_open((dir / "app.db").c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the test opens the same file through Database::init.
    sqlite3_close(raw);
}

// Holds the lock only until it returns, so a caller can then use rows or scalar, which take it
// again. Without a status pointer a failed migration fails the test; with one, the caller judges
// the result.
Lines migrate(const Database& db, mabrint::Status* status = nullptr) {
    LogRecorder log;
    auto locked = db.lock();
    auto st = migrate_trade_id_to_text(locked.value(), log.writer());
    if (status) *status = st;
    else EXPECT_TRUE(st.ok()) << st.error();
    return log.lines();
}

TEST(TradeIdMigration, NewDatabaseSkips) {
    TempDir tmp;
    // The tables exist here but hold no rows, and open_store has already run the migration once.
    auto db = open_store(tmp.path());
    EXPECT_EQ(migrate(db), (Lines{{"trade_migrate_check_start", "migrate_trade_id_to_text"},
                                  {"trade_migrate_check_ok", "needs_migration=false"},
                                  {"trade_migrate_skip", "trade id already TEXT"}}));
}

TEST(TradeIdMigration, RebuildsTablesWithTextIdsKeepingRowsAndTimes) {
    TempDir tmp;
    make_old_database(tmp.path());
    auto db = Database::init(tmp.path(), {});
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(migrate(db.value()), (Lines{{"trade_migrate_check_start", "migrate_trade_id_to_text"},
                                          {"trade_migrate_check_ok", "needs_migration=true"},
                                          {"trade_migrate_start", "INTEGER -> TEXT"},
                                          {"trade_migrate_table_start", "trade_orders"},
                                          {"trade_migrate_table_ok", "trade_orders"},
                                          {"trade_migrate_table_start", "trade_deals"},
                                          {"trade_migrate_table_ok", "trade_deals"},
                                          {"trade_migrate_table_start", "trade_logs"},
                                          {"trade_migrate_table_ok", "trade_logs"},
                                          {"trade_migrate_done", "migrate_trade_id_to_text"}}));
    for (const char* table : {"trade_orders", "trade_deals", "trade_logs"}) {
        SCOPED_TRACE(table);
        // The rows helper reads every column as text, so integer 1 and text "1" look the same;
        // typeof is what proves the conversion.
        EXPECT_EQ(rows(db.value(), std::string("SELECT typeof(id), id, data, created_at, updated_at FROM ") + table +
                                       " ORDER BY id"),
                  (Rows{{"text", "1", "{\"n\":1}", "11", "12"}, {"text", "20", "{}", "21", "22"}}));
    }
    // In LIKE the underscore matches any single character, so this counts every name ending in
    // "new" and not only the copies.
    EXPECT_EQ(scalar(db.value(), "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_new'"), "0");
    // The next start finds text ids and only checks.
    EXPECT_EQ(migrate(db.value()).size(), 3u);
}

TEST(TradeIdMigration, MissingTableIsSkippedAndTheOthersRebuilt) {
    TempDir tmp;
    make_old_database(tmp.path(), /*with_logs=*/false);
    auto db = Database::init(tmp.path(), {});
    ASSERT_TRUE(db.ok());
    auto lines = migrate(db.value());
    // Searches for the one line that differs and leaves the other steps to the full comparison
    // above.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::pair<std::string, std::string>{"trade_migrate_table_skip", "trade_logs not exists"}),
              lines.end());
    EXPECT_EQ(lines.back().first, "trade_migrate_done");
    EXPECT_EQ(scalar(db.value(), "SELECT typeof(id) FROM trade_deals LIMIT 1"), "text");
}

TEST(TradeIdMigration, DetectionLooksOnlyAtTheFirstOrderRow) {
    TempDir tmp;
    make_old_database(tmp.path());
    auto db = Database::init(tmp.path(), {});
    ASSERT_TRUE(db.ok());
    // The deals and logs keep their integer ids, but the check has no order row left to look at.
    exec(db.value(), "DELETE FROM trade_orders");
    auto lines = migrate(db.value());
    EXPECT_EQ(lines.back(), (std::pair<std::string, std::string>{"trade_migrate_skip", "trade id already TEXT"}));
    // The skip applies to all tables, so the deals stay as they were.
    EXPECT_EQ(scalar(db.value(), "SELECT typeof(id) FROM trade_deals LIMIT 1"), "integer");
}

// The rebuild used to commit table by table (and statement by statement): a
// failure or a stop part-way left tables rebuilt, copies behind, or rows only
// in a copy. Now nothing changes unless every table is rebuilt.
TEST(TradeIdMigration, FailurePartWayLeavesEveryTableAsItWas) {
    TempDir tmp;
    make_old_database(tmp.path());
    auto db = Database::init(tmp.path(), {});
    ASSERT_TRUE(db.ok());
    // A view in the place of the deals copy makes the copy step fail.
    exec(db.value(), "CREATE VIEW trade_deals_new AS SELECT 1 AS x");
    mabrint::Status status;
    auto lines = migrate(db.value(), &status);
    ASSERT_FALSE(status.ok());
    // SQLite refuses an insert into a view, so the error comes from copying the rows.
    EXPECT_TRUE(status.error().starts_with("复制数据到 trade_deals_new 失败: ")) << status.error();
    // The orders were already rebuilt when the deals failed, so there is finished work to undo.
    EXPECT_EQ(lines.back(), (std::pair<std::string, std::string>{"trade_migrate_table_start", "trade_deals"}));

    // Grouping by type would give a second row if even one id had stayed text.
    EXPECT_EQ(rows(db.value(), "SELECT typeof(id), COUNT(*) FROM trade_orders GROUP BY 1"),
              (Rows{{"integer", "2"}}));
    // Asks for the exact name, because the wider pattern used above would also find the test's own
    // view.
    EXPECT_EQ(scalar(db.value(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'trade_orders_new'"), "0");
    // Taken last, as the lock is then held to the end of the test and the helpers above need it
    // themselves. A transaction left open would make the next BEGIN on this connection fail.
    auto locked = db->lock();
    EXPECT_FALSE(mabrint::store::sql::in_transaction(locked->connection()));
}

}  // namespace
}  // namespace store_test
