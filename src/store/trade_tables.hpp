#pragma once
// The trade-record cache's tables and the section -> table mapping.
#include <string>

#include "base/events.hpp"
#include "base/result.hpp"
#include "store/database.hpp"

namespace mabrint::store {

// "orders" -> trade_orders, "deals" -> trade_deals, "logs" -> trade_logs; any
// other text fails with "无效的 section: {}". Table names reach SQL only from here.
Result<std::string> section_table(const std::string& section);

// "CREATE TABLE IF NOT EXISTS {table} (...)" with the record tables' columns and key.
std::string record_table_create_sql(const std::string& table);

// Creates the four tables when missing. The caller holds the lock.
Status create_trade_tables(const Database::Lock& locked, const StartupLogWriter& log);

}  // namespace mabrint::store
