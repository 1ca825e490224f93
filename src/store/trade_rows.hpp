#pragma once
// Building a TradeRecord from a row of "security, account, trade_date, id,
// data, created_at, updated_at".
#include "store/database.hpp"
#include "store/sqlite_support.hpp"
#include "store/trade_records.hpp"

namespace mabrint::store {

enum class DataParse { before_keys, after_keys };

// Strict: texts must be TEXT and UTF-8, times INTEGER, data one JSON value.
// The data column is read first; `when` says whether it is parsed before or
// after the key columns are read (which failure is reported first).
Result<TradeRecord> read_trade_record(const sql::Statement& stmt, DataParse when);

// The section's table and the held lock. The section is mapped first, so a
// bad section fails at once without waiting for the lock.
struct LockedSection {
    std::string table;
    Database::Lock lock;
};
Result<LockedSection> lock_section(const Database& db, const std::string& section);

}  // namespace mabrint::store
