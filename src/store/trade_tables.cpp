/*
 * Maps section names to tables and builds the CREATE statements for the record and sequence
 * tables. The three record tables share one layout, so the same statements serve each of them. IF
 * NOT EXISTS leaves an existing table with its old columns, which is why a changed layout needs a
 * migration.
 */
#include "store/trade_tables.hpp"

#include "store/sqlite_support.hpp"

namespace mabrint::store {

// The match is exact, so "Orders" fails.
Result<std::string> section_table(const std::string& section) {
    if (section == "orders") return std::string("trade_orders");
    if (section == "deals") return std::string("trade_deals");
    if (section == "logs") return std::string("trade_logs");
    return make_error("无效的 section: " + section);
}

// strftime yields text; the columns' INTEGER affinity stores it as the integer that strict reading
// expects.
std::string record_table_create_sql(const std::string& table) {
    return "CREATE TABLE IF NOT EXISTS " + table +
           " ( security TEXT NOT NULL, account TEXT NOT NULL, trade_date TEXT NOT NULL, id TEXT NOT NULL, data TEXT "
           "NOT NULL, created_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')), updated_at INTEGER NOT NULL DEFAULT "
           "(strftime('%s', 'now')), PRIMARY KEY (security, account, trade_date, id) );";
}

// The migration builds its replacement from this too, so both tables agree. The key must match the
// ON CONFLICT columns in trade_update_sequence_body.
std::string sequence_table_create_sql(const std::string& table) {
    return "CREATE TABLE IF NOT EXISTS " + table +
           " ( security TEXT NOT NULL, account TEXT NOT NULL, trade_date TEXT NOT NULL, cluster INTEGER NOT NULL "
           "DEFAULT 0, order_seq INTEGER NOT NULL DEFAULT 0, deal_seq INTEGER NOT NULL DEFAULT 0, PRIMARY KEY "
           "(security, account, trade_date, cluster) );";
}

Status create_trade_tables(const Database::Lock& locked, const StartupLogWriter& log) {
    if (log) log("trade_create_tables_start", "create_trade_tables");
    const std::pair<const char*, std::string> tables[] = {
        {"trade_orders", record_table_create_sql("trade_orders")},
        {"trade_deals", record_table_create_sql("trade_deals")},
        {"trade_logs", record_table_create_sql("trade_logs")},
        {"trade_sequence", sequence_table_create_sql("trade_sequence")},
    };
    // Stops at the first failure and opens no transaction of its own.
    for (const auto& [name, statement] : tables)
        if (auto st = sql::exec_batch(locked.connection(), statement); !st)
            return make_error(std::string("创建 ") + name + " 表失败: " + st.error());
    if (log) log("trade_create_tables_ok", "create_trade_tables");
    return {};
}

}  // namespace mabrint::store
