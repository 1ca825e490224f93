/*
 * Rebuilds the record tables with text ids when a sample row shows that ids are still stored as
 * integers. The entry function works on the connection of the lock its caller holds: it probes
 * trade_orders, makes the trade cache forget what it holds, then copies, drops and renames the
 * existing tables inside one transaction. Progress goes to the log writer if there is one, and a
 * failure comes back as a Status naming the step and the SQLite text.
 */
#include "store/trade_id_migration.hpp"

#include "store/sqlite_support.hpp"
#include "store/trade_record_cache.hpp"
#include "store/trade_tables.hpp"

namespace mabrint::store {

namespace {

// One row decides: an empty trade_orders, or one that cannot be read, counts as needing no
// migration.
bool needs_migration(sqlite3* connection) {
    auto stmt = sql::Statement::prepare(connection, "SELECT typeof(id) FROM trade_orders LIMIT 1");
    if (!stmt) return false;
    auto row = stmt->step();
    if (!row || !row.value()) return false;
    auto type = stmt->column_text(0);
    return type && type.value() == "integer";
}

// COUNT(*) yields a row even when nothing matches, so the count decides. An SQLite error also
// reads as absent.
bool table_exists(sqlite3* connection, const std::string& table) {
    auto stmt = sql::Statement::prepare(connection, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
    if (!stmt || !stmt->bind_text(1, table)) return false;
    auto row = stmt->step();
    if (!row || !row.value()) return false;
    auto count = stmt->column_int64(0);
    return count && count.value() > 0;
}

// Opens no transaction of its own and relies on the caller's to undo a half-finished swap.
Status rebuild_table(sqlite3* connection, const std::string& table) {
    const std::string copy = table + "_new";
    if (auto st = sql::exec_batch(connection, record_table_create_sql(copy)); !st)
        return make_error("创建新表 " + copy + " 失败: " + st.error());
    // The cast turns id 42 into '42'. OR IGNORE skips a row that breaks a uniqueness or NOT NULL
    // rule of the new table, where a plain INSERT would fail the whole copy.
    if (auto st = sql::exec_batch(connection, "INSERT OR IGNORE INTO " + copy +
                                                  " SELECT security, account, trade_date, CAST(id AS TEXT), data, "
                                                  "created_at, updated_at FROM " + table + ";");
        !st)
        return make_error("复制数据到 " + copy + " 失败: " + st.error());
    if (auto st = sql::exec_batch(connection, "DROP TABLE " + table + "; ALTER TABLE " + copy + " RENAME TO " + table + ";");
        !st)
        return make_error("替换表 " + table + " 失败: " + st.error());
    return {};
}

}  // namespace

Status migrate_trade_id_to_text(const Database::Lock& locked, const StartupLogWriter& log) {
    auto write = [&](const std::string& step, const std::string& detail) {
        if (log) log(step, detail);
    };
    sqlite3* connection = locked.connection();

    write("trade_migrate_check_start", "migrate_trade_id_to_text");
    const bool needed = needs_migration(connection);
    write("trade_migrate_check_ok", std::string("needs_migration=") + (needed ? "true" : "false"));
    if (!needed) {
        write("trade_migrate_skip", "trade id already TEXT");
        return {};
    }

    write("trade_migrate_start", "INTEGER -> TEXT");
    locked.trade_cache().forget_all();  // the tables are rebuilt
    // All three tables in one transaction: without it, a stop between DROP and
    // RENAME would leave the rows only in the copy, which no later start reads.
    auto done = sql::run_transaction(connection, "开始迁移 trade id 事务失败: ", "提交迁移 trade id 事务失败: ",
                                     [&]() -> Status {
                                         for (const char* table : {"trade_orders", "trade_deals", "trade_logs"}) {
                                             write("trade_migrate_table_start", table);
                                             if (!table_exists(connection, table)) {
                                                 write("trade_migrate_table_skip", std::string(table) + " not exists");
                                                 continue;
                                             }
                                             // Returning the failure from the body makes
                                             // run_transaction roll back, which also undoes the
                                             // tables already rebuilt in this loop.
                                             if (auto st = rebuild_table(connection, table); !st) return st;
                                             write("trade_migrate_table_ok", table);
                                         }
                                         return {};
                                     });
    if (!done) return done;
    // Written only after COMMIT has succeeded, so a failed run leaves a log without this step.
    write("trade_migrate_done", "migrate_trade_id_to_text");
    return {};
}

}  // namespace mabrint::store
