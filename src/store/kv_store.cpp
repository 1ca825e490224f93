/*
 * Stores JSON values as compact text in the kv_store table and tells listeners about changes. The
 * kv_ functions take the Database lock, run one statement and let go on return; the db_ writers
 * call them first and emit afterwards, so a listener that reads the store back does not wait on
 * its own notifier. Errors get a prefix for the step that failed, except a lock failure, which is
 * passed on as it came.
 */
#include "store/kv_store.hpp"

#include <sqlite3.h>

#include "store/json_values.hpp"
#include "store/sqlite_support.hpp"

namespace mabrint::store {

using nlohmann::json;

namespace {

// Prepares, binds the texts in order and runs one statement.
Status execute_texts(sqlite3* connection, const char* text, std::initializer_list<std::string_view> values) {
    auto stmt = sql::Statement::prepare(connection, text);
    if (!stmt) return make_error(stmt.error());
    // SQLite numbers parameters from 1, so for {key, text} the key goes to ?1 and the text to ?2.
    // The views must stay valid until run has finished.
    int index = 1;
    for (auto value : values)
        if (auto st = stmt->bind_text(index++, value); !st) return st;
    if (auto ran = stmt->run(); !ran) return make_error(ran.error());
    return {};
}

void emit_change(const EventEmitter& emit, const std::string& key, const char* action) {
    if (!emit) return;
    // The payload is built inside the try too, so a failure there is dropped like one in the
    // emitter.
    try {
        emit("db-changed", db_changed_payload(key, action));
    } catch (...) {
        // Delivery is best effort; the change has been made.
    }
}

}  // namespace

Result<std::optional<json>> kv_get(const Database& db, const std::string& key) {
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    // Declared after the lock and so destroyed before it: the statement is finalised while the
    // mutex is still held.
    auto stmt = sql::Statement::prepare(locked->connection(), "SELECT value FROM kv_store WHERE key = ?1");
    if (!stmt) return make_error("查询失败: " + stmt.error());
    if (auto st = stmt->bind_text(1, key); !st) return make_error("查询失败: " + st.error());
    auto row = stmt->step();
    if (!row) return make_error("查询失败: " + row.error());
    // A missing key gives an empty optional, while a stored JSON null gives an optional that holds
    // null.
    if (!row.value()) return std::optional<json>();
    auto text = stmt->column_text(0);
    if (!text) return make_error("查询失败: " + text.error());
    auto value = parse_json_text(text.value());
    if (!value) return make_error("解析 JSON 失败: " + value.error());
    return std::optional<json>(std::move(value).value());
}

Status kv_set(const Database& db, const std::string& key, const json& value) {
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    // Serialised before the table is touched, so a value that cannot be written leaves the old row
    // as it was.
    auto text = compact_json_text(value);
    if (!text) return make_error("序列化值失败: " + text.error());
    if (auto st = execute_texts(locked->connection(),
                                "INSERT OR REPLACE INTO kv_store (key, value, updated_at) VALUES (?1, ?2, "
                                "strftime('%s', 'now'))",
                                {key, text.value()});
        !st)
        return make_error("插入数据失败: " + st.error());
    return {};
}

Status kv_delete(const Database& db, const std::string& key) {
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    // Deleting a key that has no row is a success, and db_delete then sends its notice all the
    // same.
    if (auto st = execute_texts(locked->connection(), "DELETE FROM kv_store WHERE key = ?1", {key}); !st)
        return make_error("删除数据失败: " + st.error());
    return {};
}

Status kv_clear(const Database& db) {
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    if (auto st = execute_texts(locked->connection(), "DELETE FROM kv_store", {}); !st)
        return make_error("清空数据失败: " + st.error());
    return {};
}

// A json object would sort its members and put action first, so the text is put together by hand.
// Bytes in the key that are not UTF-8 are replaced instead of raising an exception.
json db_changed_payload(const std::string& key, const std::string& action) {
    // {key, action} in this order.
    return raw_json("{\"key\":" + json(key).dump(-1, ' ', false, json::error_handler_t::replace) +
                    ",\"action\":" + json(action).dump() + "}");
}

Status db_set(const Database& db, const std::string& key, const json& value, bool skip_event, const EventEmitter& emit) {
    if (auto st = kv_set(db, key, value); !st) return st;
    if (!skip_event) emit_change(emit, key, "set");
    return {};
}

Status db_delete(const Database& db, const std::string& key, bool skip_event, const EventEmitter& emit) {
    if (auto st = kv_delete(db, key); !st) return st;
    if (!skip_event) emit_change(emit, key, "delete");
    return {};
}

Status db_clear(const Database& db, bool skip_event, const EventEmitter& emit) {
    if (auto st = kv_clear(db); !st) return st;
    // A row may itself have the key "*"; the action "clear" tells the two notices apart.
    if (!skip_event) emit_change(emit, "*", "clear");
    return {};
}

}  // namespace mabrint::store
