// Merge, lookup, upsert and deletion of trade records by id.
#include <chrono>

#include "store/json_values.hpp"
#include "store/sqlite_support.hpp"
#include "store/trade_cache.hpp"
#include "store/trade_record_cache.hpp"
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

// The stored data text of one record, empty when there is none. `select`
// reads the data column by key and id; it is reset before it runs.
Result<std::optional<std::string>> read_stored_data(sql::Statement& select, const RecordKey& key,
                                                    const std::string& id) {
    select.reset();
    if (auto st = bind_key(select, key, id); !st) return make_error(st.error());
    auto row = select.step();
    if (!row) return make_error(row.error());
    if (!row.value()) return std::optional<std::string>();
    auto text = select.column_text(0);
    if (!text) return make_error(text.error());
    return std::optional<std::string>(std::move(text).value());
}

// A record as written, for bringing a held section up to date.
struct Written {
    std::string id;
    json data;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
};

// The time a write gives a row, as SQLite's strftime('%s', 'now') would:
// whole seconds since the epoch. Bound rather than asked back from the
// statement, which made SQLite keep every written row's times in a table of
// their own and cost about a third of a merge.
std::int64_t write_time() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Runs an insert statement of the record tables (reset first): ?1..?4 the
// key and id, ?5 the data text, ?6 the write's time. Accounts for the rows it
// changed with `own`.
Status write_record(sql::Statement& stmt, sqlite3* connection, const RecordKey& key, const std::string& id,
                    const std::string& data_text, std::int64_t now, TradeRecordCache::OwnWrites& own,
                    const std::string& table) {
    stmt.reset();
    if (auto st = bind_key(stmt, key, id); !st) return st;
    if (auto st = stmt.bind_text(5, data_text); !st) return st;
    if (auto st = stmt.bind_int64(6, now); !st) return st;
    if (auto done = stmt.run(); !done) return make_error(done.error());
    own.settle(table, sqlite3_changes64(connection));
    return {};
}

// Brings the held section (if any) up to date with records just committed.
void apply_written(TradeRecordCache& cache, const SectionKey& key, std::vector<Written>& written) {
    CachedSection* held = cache.for_write(key);
    if (!held) return;
    for (auto& record : written) {
        held->insert_or_assign(std::move(record.id), make_cached_record(std::move(record.data), record.created_at,
                                                                        record.updated_at));
    }
    cache.resized();
}

// The stored object of a record, which the merge's patch is laid over:
// shared from the held section when it is current (it holds what the table
// would give, the row's created_at included, which goes to `created_at`: a
// section whose times are not all integers is never held), else read from
// the table and parsed, and then the merge's own. Neither for a new record.
struct MergeBase {
    std::shared_ptr<const json> held;
    std::optional<json> read;
    const json* get() const { return held ? held.get() : read ? &*read : nullptr; }
};

Result<MergeBase> merge_base(std::optional<sql::Statement>& select, sqlite3* connection, const std::string& table,
                             const RecordKey& key, const std::string& id, const CachedSection* held,
                             std::optional<std::int64_t>& created_at) {
    created_at.reset();
    if (held) {
        auto it = held->find(id);
        if (it == held->end()) return MergeBase{};
        created_at = it->second.created_at;
        return MergeBase{it->second.data, std::nullopt};
    }
    if (!select) {
        auto prepared = sql::Statement::prepare(
            connection,
            "SELECT data FROM " + table + " WHERE security = ?1 AND account = ?2 AND trade_date = ?3 AND id = ?4");
        if (!prepared) return make_error("读取待合并交易记录失败: " + prepared.error());
        select.emplace(std::move(prepared).value());
    }
    auto stored = read_stored_data(*select, key, id);
    if (!stored) return make_error("读取待合并交易记录失败: " + stored.error());
    if (!stored.value()) return MergeBase{};
    auto parsed = parse_json_text(*stored.value());
    if (!parsed) return make_error("解析已有交易记录失败: " + parsed.error());
    return MergeBase{nullptr, std::move(parsed).value()};
}

// One level deep: the patch's members replace the stored ones whole. A
// record read from the table is the merge's own, and a small patch goes onto
// a copy of a held one. A pushed record is whole, so laying it over a copy
// of a held record copied every member twice: the result is a copy of the
// patch with only the held members it lacks brought in. The patch is
// copied, not taken over: it was made on another thread, and a held section
// of such records made a list over 100,000 a third slower.
json merged_record(const json& patch, MergeBase base) {
    if (!base.get()) return patch;
    if (base.read || patch.size() * 2 < base.held->size()) {
        json merged = base.read ? std::move(*base.read) : *base.held;
        auto& into = merged.get_ref<json::object_t&>();
        for (const auto& [name, value] : patch.get_ref<const json::object_t&>()) into.insert_or_assign(name, value);
        return merged;
    }
    json merged = patch;
    auto& members = merged.get_ref<json::object_t&>();
    for (const auto& [name, value] : base.held->get_ref<const json::object_t&>()) {
        auto at = members.lower_bound(name);
        if (at == members.end() || at->first != name) members.emplace_hint(at, name, value);
    }
    return merged;
}

// Runs inside the merge's transaction, before it has read anything. Each
// statement is prepared once for the whole batch. The held section, when
// current, is brought up to date record by record (a later patch of the same
// id starts from it); the caller forgets it when the transaction fails.
Result<std::uint64_t> merge_pairs(sqlite3* connection, const std::string& table, const RecordKey& key,
                                  const RecordPairs& records, TradeRecordCache& cache, const SectionKey& section,
                                  TradeRecordCache::OwnWrites& own) {
    auto upsert = sql::Statement::prepare(
        connection, "INSERT INTO " + table +
                        " (security, account, trade_date, id, data, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
                        "?5, ?6, ?6) ON CONFLICT(security, account, trade_date, id) DO UPDATE SET "
                        "data = excluded.data, updated_at = excluded.updated_at");
    if (!upsert) return make_error("合并交易记录失败: " + upsert.error());
    std::optional<sql::Statement> select;
    CachedSection* held = cache.current_for_write(connection, section);
    for (const auto& [id, patch] : records) {
        std::optional<std::int64_t> created_at;
        auto stored = merge_base(select, connection, table, key, id, held, created_at);
        if (!stored) return make_error(stored.error());
        MergeBase base = std::move(stored).value();
        if (!patch.is_object()) return make_error("交易记录 patch 必须是 JSON 对象，id=" + id);
        if (base.get() && !base.get()->is_object()) return make_error("已有交易记录不是 JSON 对象，id=" + id);
        json merged = merged_record(patch, std::move(base));
        auto text = compact_json_text(merged);
        if (!text) return make_error("序列化合并后的交易记录失败: " + text.error());

        const std::int64_t now = write_time();
        if (auto st = write_record(*upsert, connection, key, id, text.value(), now, own, table); !st)
            return make_error("合并交易记录失败: " + st.error());
        if (!held) continue;
        // A trigger's own writes may have made the cache forget the section.
        held = cache.for_write(section);
        if (!held) continue;
        // A row that was there keeps its created_at; a new one has the write's.
        held->insert_or_assign(id, make_cached_record(std::move(merged), created_at.value_or(now), now));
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
    TradeRecordCache& cache = locked->lock.trade_cache();
    const SectionKey held{table, security, account, trade_date};
    TradeRecordCache::OwnWrites own(cache);
    auto merged = sql::run_transaction(connection, "开始交易记录事务失败: ", "提交交易记录事务失败: ", [&] {
        return merge_pairs(connection, table, key, records, cache, held, own);
    });
    if (!merged) {
        cache.forget(held);
        return merged;
    }
    cache.resized();
    return merged;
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
    const std::string statement_text = "INSERT OR REPLACE INTO " + table +
                                       " (security, account, trade_date, id, data, created_at, updated_at) VALUES (?1, "
                                       "?2, ?3, ?4, ?5, ?6, ?6)";
    TradeRecordCache& cache = locked->lock.trade_cache();
    const SectionKey held{table, security, account, trade_date};
    // Inside a transaction someone else opened, the writes may yet be undone.
    if (sql::in_transaction(connection)) cache.forget(held);
    TradeRecordCache::OwnWrites own(cache);
    std::optional<sql::Statement> statement;  // prepared at the first record, then reused
    std::uint64_t count = 0;
    for (auto& [id, data] : records) {
        auto text = compact_json_text(data);
        if (!text) return make_error("序列化数据失败: " + text.error());
        if (!statement) {
            auto prepared = sql::Statement::prepare(connection, statement_text);
            if (!prepared) return make_error("插入记录失败: " + prepared.error());
            statement.emplace(std::move(prepared).value());
        }
        // Each record commits on its own, so the held section follows each one.
        // A replaced row is written anew: both its times are the write's.
        const std::int64_t now = write_time();
        std::vector<Written> written(1, Written{id, {}, now, now});
        if (auto st = write_record(*statement, connection, key, id, text.value(), now, own, table); !st)
            return make_error("插入记录失败: " + st.error());
        if (cache.for_write(held)) {
            written[0].data = std::move(data);
            apply_written(cache, held, written);
        }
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
    TradeRecordCache& cache = locked->lock.trade_cache();
    const SectionKey held{table, security, account, trade_date};
    std::vector<const std::string*> deleted;
    TradeRecordCache::OwnWrites own(cache);
    auto result = sql::run_transaction(connection, "开始删除交易记录事务失败: ", "提交删除交易记录事务失败: ",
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
                                  own.settle(table, changed.value());
                                  if (changed.value() > 0) deleted.push_back(&id);
                                  total += static_cast<std::uint64_t>(changed.value());
                              }
                              return total;
                          });
    if (!result) {
        cache.forget(held);
        return result;
    }
    if (CachedSection* records = cache.for_write(held)) {
        for (const std::string* id : deleted) records->erase(*id);
        cache.resized();
    }
    return result;
}

}  // namespace mabrint::store
