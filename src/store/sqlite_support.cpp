/*
 * Wraps the SQLite C interface so that result codes become Result and Status errors. A Statement
 * is made by prepare, given parameters by the bind calls, driven by step or run, read through the
 * column calls while a row is current, and finalised by its destructor. Error texts are taken from
 * the connection, where a later call may replace them, so they are fetched right after the
 * failure. exec_batch and the transaction helpers work on the bare connection.
 */
#include "store/sqlite_support.hpp"

#include "base/utf8.hpp"
#include "store/json_values.hpp"

namespace mabrint::store::sql {

std::string error_message(sqlite3* db) {
    // SQLite hands out a null connection when it could not allocate one, hence the fallback text.
    const char* text = db ? sqlite3_errmsg(db) : nullptr;
    return text ? text : "out of memory";
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view text) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the view needs no terminator. Only the first statement in the text
    // is compiled.
    int rc = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return make_error(error_message(db));
    }
    // Blank text or a lone comment compiles without error but yields no statement.
    if (!stmt) return make_error("statement text holds no statement");
    return Statement(db, stmt);
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Status Statement::bind_text(int index, std::string_view value) {
    // A null pointer would bind SQL NULL instead of an empty text.
    const char* text = value.data() ? value.data() : "";
    // SQLITE_STATIC makes SQLite keep the pointer without copying, so the caller's bytes must stay
    // in place until the statement has run.
    if (sqlite3_bind_text64(stmt_, index, text, value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
        return make_error(error_message(db_));
    return {};
}

Status Statement::bind_int64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return make_error(error_message(db_));
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return make_error(error_message(db_));
}

Result<std::int64_t> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return make_error(row.error());
        if (!row.value()) break;
    }
    // The count belongs to the connection's latest INSERT, UPDATE or DELETE; after a SELECT it is
    // still that of an earlier statement.
    return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

// sqlite3_reset repeats the last step's error, which step() has reported.
void Statement::reset() { sqlite3_reset(stmt_); }

std::string Statement::column_label(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return "index " + std::to_string(index) + " (" + (name ? name : "?") + ")";
}

namespace {
const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}
}  // namespace

Result<std::string> Statement::column_text(int index) const {
    // The type is read first because sqlite3_column_text converts: an integer 5 would come back as
    // "5" and pass unnoticed.
    int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_TEXT)
        return make_error(std::string("invalid column type ") + storage_class_name(type) + " at " + column_label(index) +
                          ", expected TEXT");
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    // Asked after the text has been fetched, so it is the UTF-8 length; with it, text containing
    // NUL bytes is kept whole.
    int size = sqlite3_column_bytes(stmt_, index);
    std::string value(text ? text : "", text ? static_cast<std::size_t>(size) : 0);
    if (!utf8::is_valid(value)) return make_error("invalid UTF-8 text at " + column_label(index));
    return value;
}

// Stored text such as "12" is an error here, not converted. Columns count from 0, parameters from
// 1.
Result<std::int64_t> Statement::column_int64(int index) const {
    int type = sqlite3_column_type(stmt_, index);
    if (type != SQLITE_INTEGER)
        return make_error(std::string("invalid column type ") + storage_class_name(type) + " at " + column_label(index) +
                          ", expected INTEGER");
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Status exec_batch(sqlite3* db, std::string_view text) {
    const char* next = text.data();
    const char* end = text.data() + text.size();
    while (next < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // Compiles the first statement left and sets tail to what follows it. Statements already
        // run keep their effect when a later one fails.
        int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), &stmt, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return make_error(error_message(db));
        }
        next = tail ? tail : end;
        if (!stmt) continue;  // blanks or a comment at the end
        // One step is enough for statements whose rows do not matter; a row returned is dropped.
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            // Copied before finalising, which may change the connection's error text.
            std::string message = error_message(db);
            sqlite3_finalize(stmt);
            return make_error(std::move(message));
        }
        sqlite3_finalize(stmt);
    }
    return {};
}

bool in_transaction(sqlite3* db) { return sqlite3_get_autocommit(db) == 0; }

void rollback_if_open(sqlite3* db) {
    // SQLite ends the transaction itself on some errors, and a ROLLBACK would then fail for want
    // of one.
    if (in_transaction(db)) (void)exec_batch(db, "ROLLBACK");
}

}  // namespace mabrint::store::sql
