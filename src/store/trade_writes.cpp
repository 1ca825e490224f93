// Merge, lookup, upsert and deletion of trade records by id.
#include "store/json_values.hpp"
#include "store/sqlite_support.hpp"
#include "store/trade_cache.hpp"
#include "store/trade_rows.hpp"

namespace mabrint::store {

using nlohmann::json;

namespace {

struct RecordKey {
    const std::string& security;
    const std::string& account;
    const std::string& trade_date;
};

// Binds ?1..?3 to the key and ?4 to the id.
Status bind_key(sql::Statement& stmt, const RecordKey& key, const std::string& id) {
    const std::string* values[] = {&key.security, &key.account, &key.trade_date, &id};
    for (int i = 0; i < 4; ++i)
        if (auto st = stmt.bind_text(i + 1, *values[i]); !st) return st;
    return {};
}

// The stored data text of one record, empty when there is none.
Result<std::optional<std::string>> read_stored_data(sqlite3* connection, const std::string& table,
                                                    const RecordKey& key, const std::string& id) {
    auto stmt = sql::Statement::prepare(
        connection, "SELECT data FROM " + table + " WHERE security = ?1 AND account = ?2 AND trade_date = ?3 AND id = ?4");
    if (!stmt) return make_error(stmt.error());
    if (auto st = bind_key(*stmt, key, id); !st) return make_error(st.error());
    auto row = stmt->step();
    if (!row) return make_error(row.error());
    if (!row.value()) return std::optional<std::string>();
    auto text = stmt->column_text(0);
    if (!text) return make_error(text.error());
    return std::optional<std::string>(std::move(text).value());
}

// Runs an insert statement of the record tables: ?1..?4 the key and id, ?5 the data text.
Status write_record(sqlite3* connection, const std::string& statement, const RecordKey& key, const std::string& id,
                    const std::string& data_text) {
    auto stmt = sql::Statement::prepare(connection, statement);
    if (!stmt) return make_error(stmt.error());
    if (auto st = bind_key(*stmt, key, id); !st) return st;
    if (auto st = stmt->bind_text(5, data_text); !st) return st;
    if (auto ran = stmt->run(); !ran) return make_error(ran.error());
    return {};
}

Result<std::uint64_t> merge_pairs(sqlite3* connection, const std::string& table, const RecordKey& key,
                                  const RecordPairs& records) {
    const std::string upsert = "INSERT INTO " + table +
                               " (security, account, trade_date, id, data, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                               "strftime('%s', 'now')) ON CONFLICT(security, account, trade_date, id) DO UPDATE SET "
                               "data = excluded.data, updated_at = excluded.updated_at";
    for (const auto& [id, patch] : records) {
        auto stored = read_stored_data(connection, table, key, id);
        if (!stored) return make_error("读取待合并交易记录失败: " + stored.error());
        json base = json::object();
        if (stored.value()) {
            auto parsed = parse_json_text(*stored.value());
            if (!parsed) return make_error("解析已有交易记录失败: " + parsed.error());
            base = std::move(parsed).value();
        }
        if (!patch.is_object()) return make_error("交易记录 patch 必须是 JSON 对象，id=" + id);
        if (!base.is_object()) return make_error("已有交易记录不是 JSON 对象，id=" + id);
        // One level deep: the patch's members replace the stored ones whole.
        for (const auto& [name, value] : patch.items()) base[name] = value;
        auto text = compact_json_text(base);
        if (!text) return make_error("序列化合并后的交易记录失败: " + text.error());

        if (auto st = write_record(connection, upsert, key, id, text.value()); !st)
            return make_error("合并交易记录失败: " + st.error());
    }
    return static_cast<std::uint64_t>(records.size());
}

}  // namespace

Result<std::uint64_t> trade_merge_records_body(const Database& db, const std::string& security,
                                               const std::string& account, const std::string& trade_date,
                                               const std::string& section, RecordPairs records) {
    auto locked = lock_section(db, section);
    if (!locked) return make_error(locked.error());
    const std::string& table = locked->table;
    sqlite3* connection = locked->lock.connection();
    const RecordKey key{security, account, trade_date};
    return sql::run_transaction(connection, "开始交易记录事务失败: ", "提交交易记录事务失败: ",
                          [&] { return merge_pairs(connection, table, key, records); });
}

Result<std::optional<TradeRecord>> trade_find_record_body(const Database& db, const std::string& security,
                                                          const std::string& account, const std::string& trade_date,
                                                          const std::string& section, const std::string& id) {
    auto locked = lock_section(db, section);
    if (!locked) return make_error(locked.error());
    const std::string& table = locked->table;
    sqlite3* connection = locked->lock.connection();
    auto fail = [](const std::string& cause) { return make_error("查询交易记录失败: " + cause); };

    auto stmt = sql::Statement::prepare(connection,
                                        "SELECT security, account, trade_date, id, data, created_at, updated_at FROM " +
                                            table +
                                            " WHERE security = ?1 AND account = ?2 AND trade_date = ?3 AND id = ?4");
    if (!stmt) return fail(stmt.error());
    if (auto st = bind_key(*stmt, RecordKey{security, account, trade_date}, id); !st) return fail(st.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!row.value()) return std::optional<TradeRecord>();
    auto record = read_trade_record(*stmt, DataParse::after_keys);
    if (!record) return fail(record.error());
    return std::optional<TradeRecord>(std::move(record).value());
}

Result<std::uint64_t> trade_upsert_records_body(const Database& db, const std::string& security,
                                                const std::string& account, const std::string& trade_date,
                                                const std::string& section, RecordPairs records) {
    auto locked = lock_section(db, section);
    if (!locked) return make_error(locked.error());
    const std::string& table = locked->table;
    sqlite3* connection = locked->lock.connection();
    const RecordKey key{security, account, trade_date};
    const std::string statement = "INSERT OR REPLACE INTO " + table +
                                  " (security, account, trade_date, id, data, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
                                  "strftime('%s', 'now'))";
    std::uint64_t count = 0;
    for (const auto& [id, data] : records) {
        auto text = compact_json_text(data);
        if (!text) return make_error("序列化数据失败: " + text.error());
        if (auto st = write_record(connection, statement, key, id, text.value()); !st)
            return make_error("插入记录失败: " + st.error());
        ++count;
    }
    return count;
}

Result<std::uint64_t> trade_delete_records_body(const Database& db, const std::string& security,
                                                const std::string& account, const std::string& trade_date,
                                                const std::string& section, std::vector<std::string> ids) {
    auto locked = lock_section(db, section);
    if (!locked) return make_error(locked.error());
    const std::string& table = locked->table;
    sqlite3* connection = locked->lock.connection();
    const RecordKey key{security, account, trade_date};
    return sql::run_transaction(connection, "开始删除交易记录事务失败: ", "提交删除交易记录事务失败: ",
                          [&]() -> Result<std::uint64_t> {
                              std::uint64_t total = 0;
                              for (const auto& id : ids) {
                                  auto stmt = sql::Statement::prepare(
                                      connection, "DELETE FROM " + table +
                                                      " WHERE security = ?1 AND account = ?2 AND trade_date = ?3 AND "
                                                      "id = ?4");
                                  if (!stmt) return make_error("删除交易记录失败: " + stmt.error());
                                  if (auto st = bind_key(*stmt, key, id); !st)
                                      return make_error("删除交易记录失败: " + st.error());
                                  auto changed = stmt->run();
                                  if (!changed) return make_error("删除交易记录失败: " + changed.error());
                                  total += static_cast<std::uint64_t>(changed.value());
                              }
                              return total;
                          });
}

}  // namespace mabrint::store
