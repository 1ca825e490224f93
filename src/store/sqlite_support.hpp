#pragma once
// Thin RAII over the SQLite C API for the store's own use. Errors are the
// bare SQLite (or conversion) message; callers put their operation in front.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace mabrint::store::sql {

std::string error_message(sqlite3* db);

class Statement {
public:
    static Result<Statement> prepare(sqlite3* db, std::string_view text);

    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    // Bound texts must outlive the statement's use: they are not copied.
    Status bind_text(int index, std::string_view value);
    Status bind_int64(int index, std::int64_t value);

    // true: a row is ready; false: the statement is done.
    Result<bool> step();
    // Steps to completion and returns the number of rows changed.
    Result<std::int64_t> run();
    // Back to the start, bindings kept, for running again with new ones.
    void reset();

    // Strict column reads: the storage class must match and text must be UTF-8.
    Result<std::string> column_text(int index) const;
    Result<std::int64_t> column_int64(int index) const;

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    std::string column_label(int index) const;

    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// Runs every statement of the text in turn, each stepped once; a row it yields
// is ignored, only an SQLite error counts.
Status exec_batch(sqlite3* db, std::string_view text);

bool in_transaction(sqlite3* db);
// After a failure: roll back only while a transaction is still open; the
// rollback's own failure changes nothing for the caller.
void rollback_if_open(sqlite3* db);

// BEGIN DEFERRED, the body, COMMIT. A failed BEGIN fails with `begin_failed`
// and the SQLite text; a failed body or COMMIT rolls back while the
// transaction is still open (a failed COMMIT reports `commit_failed` + text).
template <class Body>
auto run_transaction(sqlite3* db, const std::string& begin_failed, const std::string& commit_failed, Body&& body)
    -> decltype(body()) {
    if (auto st = exec_batch(db, "BEGIN DEFERRED"); !st) return make_error(begin_failed + st.error());
    auto result = body();
    if (!result) {
        rollback_if_open(db);
        return result;
    }
    if (auto st = exec_batch(db, "COMMIT"); !st) {
        rollback_if_open(db);
        return make_error(commit_failed + st.error());
    }
    return result;
}

}  // namespace mabrint::store::sql
