/*
 * Rebuilds trade_sequence so that cluster is part of its primary key, which SQLite's ALTER TABLE
 * cannot change in place. A look at the table's columns decides whether there is anything to do;
 * if so, a new table is created, filled and put under the old name in one transaction. The old
 * table must exist beforehand, as the copy reads from it.
 */
#include "store/trade_sequence_migration.hpp"

#include <string>

#include "store/sqlite_support.hpp"
#include "store/trade_cache.hpp"
#include "store/trade_tables.hpp"

namespace mabrint::store {

namespace {

// When the check itself fails the answer is true, so the table is left as it is rather than
// rebuilt on a guess.
bool has_cluster_column(sqlite3* connection) {
    auto stmt = sql::Statement::prepare(connection,
                                        "SELECT COUNT(*) FROM pragma_table_info('trade_sequence') WHERE name = 'cluster'");
    if (!stmt) return true;
    auto row = stmt->step();
    if (!row || !row.value()) return true;
    auto count = stmt->column_int64(0);
    return !count || count.value() > 0;
}

}  // namespace

Status migrate_trade_sequence_per_cluster(const Database::Lock& locked, const StartupLogWriter& log) {
    sqlite3* connection = locked.connection();
    // Silent unless it migrates: an ordinary start logs only its own steps.
    if (has_cluster_column(connection)) return {};
    auto done = sql::run_transaction(
        connection, "开始迁移 trade_sequence 事务失败: ", "提交迁移 trade_sequence 事务失败: ", [&]() -> Status {
            if (auto st = sql::exec_batch(connection, sequence_table_create_sql("trade_sequence_new")); !st)
                return make_error("创建新表 trade_sequence_new 失败: " + st.error());
            // A row with counters 12 and 7 keeps both and gains kNoCentre as its cluster.
            if (auto st = sql::exec_batch(connection,
                                          "INSERT INTO trade_sequence_new (security, account, trade_date, cluster, "
                                          "order_seq, deal_seq) SELECT security, account, trade_date, " +
                                              std::to_string(kNoCentre) +
                                              ", order_seq, deal_seq FROM trade_sequence;");
                !st)
                return make_error("复制数据到 trade_sequence_new 失败: " + st.error());
            // The drop comes first because the rename needs the name to be free.
            if (auto st = sql::exec_batch(connection,
                                          "DROP TABLE trade_sequence; ALTER TABLE trade_sequence_new RENAME TO "
                                          "trade_sequence;");
                !st)
                return make_error("替换表 trade_sequence 失败: " + st.error());
            return {};
        });
    if (!done) return done;
    // Reached only once the transaction has succeeded, so a failed migration is never logged as
    // done.
    if (log) log("trade_sequence_migrate_done", "trade_sequence -> per cluster");
    return {};
}

}  // namespace mabrint::store
