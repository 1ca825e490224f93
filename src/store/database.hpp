#pragma once
// The one SQLite connection to app.db behind one mutex, shared by reference.
#include <filesystem>
#include <memory>
#include <string>

#include "base/events.hpp"
#include "base/result.hpp"

struct sqlite3;

namespace mabrint::store {

// The text behind "锁定数据库失败: " once an earlier holder was abandoned.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// "锁定数据库失败: {}" with the lock's failure text.
std::string lock_failure_text(const std::string& cause);

class Database {
public:
    // Holds the mutex. When it is destroyed by an exception unwinding through
    // its holder, the mutex is marked poisoned for the rest of the process.
    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : shared_(std::move(other.shared_)), uncaught_at_start_(other.uncaught_at_start_) {}
        Lock& operator=(Lock&&) = delete;
        Lock(const Lock&) = delete;
        ~Lock();

        sqlite3* connection() const;

    private:
        friend class Database;
        struct Shared;
        explicit Lock(std::shared_ptr<Shared> shared);

        std::shared_ptr<Shared> shared_;  // empty once moved from
        int uncaught_at_start_;
    };

    // Creates the directory, opens app.db (WAL, synchronous NORMAL, 5 s busy
    // timeout), creates kv_store and imports legacy settings into an empty
    // table. Every step is logged; a failure returns the text it logged.
    static Result<Database> init(std::filesystem::path app_data_dir, const StartupLogWriter& log);

    // Waits for the mutex, first come first served, so a merge waiting behind
    // a long query is not overtaken by the next query. Fails with
    // "锁定数据库失败: {}" when the mutex is poisoned.
    Result<Lock> lock() const;

private:
    explicit Database(std::shared_ptr<Lock::Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Lock::Shared> shared_;
};

}  // namespace mabrint::store
