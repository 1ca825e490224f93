/*
 * Opens the application's SQLite database and shares its one connection among threads through a
 * ticket lock. Database::init prepares the connection, the write-ahead log, the key-value table
 * and the import of older JSON data, and returns a Database only if they all succeed. Users call
 * lock() and reach the connection and the trade cache through the Lock it returns, whose
 * destructor passes the turn on. If a holder is unwound by an exception, the shared state is
 * marked poisoned and later lock() calls fail.
 */
#include "store/database.hpp"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>

#include "base/utf8.hpp"
#include "store/json_values.hpp"
#include "store/legacy_import.hpp"
#include "store/sqlite_support.hpp"
#include "store/trade_record_cache.hpp"
#include "store/wal_checkpointer.hpp"

namespace mabrint::store {

// A ticket lock: holders are served in the order they asked.
struct Database::Lock::Shared {
    std::mutex state;  // guards the fields below, never held across work
    std::condition_variable turn;
    // Tickets are handed out from next_ticket, and the holder is the one whose number equals
    // serving; with both at 0 the lock is free.
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
    bool poisoned = false;
    sqlite3* connection = nullptr;
    TradeRecordCache trade_cache;  // its hooks are never called once the connection is closed
    std::unique_ptr<WalCheckpointer> checkpointer;

    explicit Shared(sqlite3* db) : connection(db) {}
    // Members are destroyed after this body, so trade_cache is still there while the connection
    // closes.
    ~Shared() {
        // Its connection closes first, so that the writer's is the last one
        // and its close checkpoints the whole log and removes it.
        if (checkpointer) {
            WalCheckpointer::detach(connection);
            checkpointer.reset();
        }
        sqlite3_close_v2(connection);
    }

    // Ends one turn, either for a Lock being destroyed or for a lock() call that found the state
    // poisoned. The poison mark is not cleared again.
    void release(bool poison) {
        {
            std::lock_guard guard(state);
            if (poison) poisoned = true;
            ++serving;
        }
        // Wakes all waiters because each waits for its own number; waking a single one could pick
        // a thread whose turn has not come.
        turn.notify_all();
    }
};

std::string lock_failure_text(const std::string& cause) { return "锁定数据库失败: " + cause; }

// Remembers how many exceptions were in flight at the start. A lock taken during clean-up with one
// in flight and released with one does not poison, whereas going from none to one does.
Database::Lock::Lock(std::shared_ptr<Shared> shared)
    : shared_(std::move(shared)), uncaught_at_start_(std::uncaught_exceptions()) {}

// A Lock that has been moved from holds no shared state and so releases nothing.
Database::Lock::~Lock() {
    if (shared_) shared_->release(std::uncaught_exceptions() > uncaught_at_start_);
}

// The pointer is meant for use while this Lock lives; afterwards the next holder may be using the
// connection.
sqlite3* Database::Lock::connection() const { return shared_->connection; }

TradeRecordCache& Database::Lock::trade_cache() const { return shared_->trade_cache; }

// The mutex is held just long enough to draw a ticket and wait for it, while the turn itself lasts
// as long as the returned Lock. The lock is not re-entrant: a thread that asks again while holding
// it waits for itself forever.
Result<Database::Lock> Database::lock() const {
    std::unique_lock guard(shared_->state);
    const std::uint64_t ticket = shared_->next_ticket++;
    // With serving at 4, ticket 6 waits for two releases.
    shared_->turn.wait(guard, [&] { return shared_->serving == ticket; });
    if (shared_->poisoned) {
        // release takes the same mutex, so it has to be free first. Passing the turn on lets the
        // waiters behind get this error too instead of hanging.
        guard.unlock();
        shared_->release(false);
        return make_error(lock_failure_text(kPoisonedLockText));
    }
    return Lock(shared_);
}

namespace {

constexpr const char* kCreateKvStore =
    "CREATE TABLE IF NOT EXISTS kv_store ( key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL "
    "DEFAULT (strftime('%s', 'now')) );";

void write_log(const StartupLogWriter& log, const std::string& step, const std::string& detail) {
    if (log) log(step, detail);
}

Result<sqlite3*> open_connection(const std::string& path) {
    // SQLite takes a C string, so an embedded NUL would cut the path short and open another file.
    if (path.find('\0') != std::string::npos) return make_error("path contains a NUL character: " + path);
    if (!utf8::is_valid(path)) return make_error("path is not valid Unicode: " + path);
    sqlite3* db = nullptr;
    // NOMUTEX switches off SQLite's own locking of the connection, so its users must hold the
    // Database lock. The URI flag makes names starting with "file:" be read as URIs.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // A failed open can still yield a handle; it carries the message and has to be closed after
    // that is read.
    if (rc != SQLITE_OK) {
        std::string message = sql::error_message(db);
        // The low byte is the primary code, so a detailed code such as 526 (14 + 512) still counts
        // as SQLITE_CANTOPEN, which is 14.
        if ((rc & 0xFF) == SQLITE_CANTOPEN) message += ": " + path;
        sqlite3_close_v2(db);
        return make_error(std::move(message));
    }
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 5 s for a lock held by another connection before reporting the database as busy.
    sqlite3_busy_timeout(db, 5000);
    return db;
}

}  // namespace

Result<Database> Database::init(std::filesystem::path app_data_dir, const StartupLogWriter& log) {
    // Logs the same text that it returns, so the log and the caller agree on the cause.
    auto fail = [&](const char* step, std::string text) -> Result<Database> {
        write_log(log, step, text);
        return make_error(std::move(text));
    };

    write_log(log, "db_init_create_dir_start", "app_data_dir=" + app_data_dir.string());
    std::error_code ec;
    std::filesystem::create_directories(app_data_dir, ec);
    if (ec) return fail("db_init_create_dir_failed", "创建应用数据目录失败 " + app_data_dir.string() + ": " + ec.message());
    write_log(log, "db_init_create_dir_ok", "create_dir_all");

    const std::string db_path = (app_data_dir / "app.db").string();
    write_log(log, "db_open_start", "db_path=" + db_path);
    auto opened = open_connection(db_path);
    if (!opened) return fail("db_open_failed", "打开数据库失败: " + opened.error());
    write_log(log, "db_open_ok", "Connection::open");
    // Owns the connection from here; the steps below close it on failure.
    auto shared = std::make_shared<Lock::Shared>(opened.value());

    write_log(log, "db_wal_start", "PRAGMA journal_mode=WAL");
    if (auto st = sql::exec_batch(shared->connection, "PRAGMA journal_mode=WAL;"); !st)
        return fail("db_wal_failed", "启用 WAL 模式失败: " + st.error());
    write_log(log, "db_wal_ok", "PRAGMA journal_mode=WAL");

    write_log(log, "db_synchronous_start", "PRAGMA synchronous=NORMAL");
    // In WAL mode this setting syncs at checkpoints and not at each commit: a power cut may lose
    // the latest commits but does not corrupt the file.
    if (auto st = sql::exec_batch(shared->connection, "PRAGMA synchronous=NORMAL;"); !st)
        return fail("db_synchronous_failed", "设置同步模式失败: " + st.error());
    write_log(log, "db_synchronous_ok", "PRAGMA synchronous=NORMAL");
    // Comes after the switch to WAL, as without it there is no log to checkpoint.
    shared->checkpointer = std::make_unique<WalCheckpointer>(db_path);
    shared->checkpointer->attach(shared->connection);

    Database db(std::move(shared));

    write_log(log, "kv_tables_start", "create_tables");
    {
        // Held for this statement alone; the import below receives the Database itself and could
        // not take the lock if it were still held here.
        auto locked = db.lock();
        if (!locked) return fail("kv_tables_failed", locked.error());
        if (auto st = sql::exec_batch(locked->connection(), kCreateKvStore); !st)
            return fail("kv_tables_failed", "创建 kv_store 表失败: " + st.error());
    }
    write_log(log, "kv_tables_ok", "create_tables");

    write_log(log, "json_migration_start", "migrate_from_json");
    if (auto st = migrate_from_json(db, app_data_dir, log); !st) return fail("json_migration_failed", st.error());
    write_log(log, "json_migration_ok", "migrate_from_json");

    write_log(log, "db_init_done", "Database::init");
    return db;
}

}  // namespace mabrint::store
