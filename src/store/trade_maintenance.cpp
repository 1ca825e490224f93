// Keeping the trade cache from growing without end.
#include <chrono>
#include <limits>

#include "store/sqlite_support.hpp"
#include "store/trade_cache.hpp"
#include "store/trade_record_cache.hpp"

namespace mabrint::store {

// Works in seconds: with now = 1000000 and max_days = 2 the span is 172800 and the cutoff 827200.
std::int64_t expiry_cutoff(std::int64_t now, std::int64_t max_days) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    constexpr auto highest = std::numeric_limits<std::int64_t>::max();
    // A span beyond the range keeps everything (huge maxDays) or nothing
    // (huge negative maxDays), which is what the saturated cutoff does.
    std::int64_t span;
    // 86400 is positive, so the product overflows towards the sign of max_days.
    if (__builtin_mul_overflow(max_days, std::int64_t{86400}, &span)) return max_days > 0 ? lowest : highest;
    std::int64_t cutoff;
    // Subtracting a positive span can only overflow downwards, a negative one only upwards.
    if (__builtin_sub_overflow(now, span, &cutoff)) return span > 0 ? lowest : highest;
    return cutoff;
}

// Opens no transaction here: the steps run one after another under the lock, and the first failure
// ends the run with an error instead of a count.
Result<std::uint64_t> trade_cleanup_expired_body(const Database& db, std::int64_t max_days) {
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    sqlite3* connection = locked->connection();

    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return make_error("获取当前时间失败: second time provided was later than self");
    // Whole seconds, the unit expiry_cutoff works in.
    auto now = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    const std::int64_t cutoff = expiry_cutoff(now, max_days);

    struct Step {
        const char* statement;
        const char* failure;
        bool binds_cutoff;
        const char* table;  // a record table whose held sections lose rows
    };
    // The order matters: counters go last because they are kept for keys that still have a row in
    // one of the three record tables, which is known only after the expired rows are gone. The
    // comparison is strict, so a row written exactly at the cutoff stays.
    static constexpr Step steps[] = {
        {"DELETE FROM trade_orders WHERE updated_at < ?1", "清理 orders 失败: ", true, "trade_orders"},
        {"DELETE FROM trade_deals WHERE updated_at < ?1", "清理 deals 失败: ", true, "trade_deals"},
        {"DELETE FROM trade_logs WHERE updated_at < ?1", "清理 logs 失败: ", true, "trade_logs"},
        {"DELETE FROM trade_sequence WHERE (security, account, trade_date) NOT IN ( SELECT DISTINCT security, "
         "account, trade_date FROM trade_orders UNION SELECT DISTINCT security, account, trade_date FROM trade_deals "
         "UNION SELECT DISTINCT security, account, trade_date FROM trade_logs )",
         "清理 sequence 失败: ", false, nullptr},
    };
    std::uint64_t total = 0;
    for (const auto& step : steps) {
        auto stmt = sql::Statement::prepare(connection, step.statement);
        if (!stmt) return make_error(step.failure + stmt.error());
        // The sequence statement has no parameter, and SQLite refuses to bind an index that a
        // statement lacks.
        if (step.binds_cutoff)
            if (auto st = stmt->bind_int64(1, cutoff); !st) return make_error(step.failure + st.error());
        auto changed = stmt->run();
        // Comes before the error return, so a failed delete also drops the held sections of its
        // table. A delete that changed no row leaves them held, which saves reading them again.
        if (step.table && (!changed || changed.value() > 0)) locked->trade_cache().forget_table(step.table);
        if (!changed) return make_error(step.failure + changed.error());
        total += static_cast<std::uint64_t>(changed.value());
    }
    return total;
}

// The held sections are dropped before the transaction starts, so they are gone even if it fails;
// the lock is kept throughout.
Result<std::uint64_t> trade_clear_cache_body(const Database& db) {
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    sqlite3* connection = locked->connection();
    // Emptied sections are simply read anew.
    locked->trade_cache().forget_table("trade_orders");
    locked->trade_cache().forget_table("trade_deals");
    return sql::run_transaction(
        connection, "开始清理本地交易缓存事务失败: ", "提交清理本地交易缓存事务失败: ",
        [&]() -> Result<std::uint64_t> {
            // Counts rows over the three tables. The caller gets the sum only if COMMIT succeeds,
            // because a failure in one table rolls back the deletes before it.
            std::uint64_t total = 0;
            // trade_logs is kept on purpose.
            for (const char* table : {"trade_orders", "trade_deals", "trade_sequence"}) {
                auto fail = [&](const std::string& cause) {
                    return make_error(std::string("清理 ") + table + " 失败: " + cause);
                };
                // A table name cannot be a bound parameter in SQLite, so it is joined into the
                // text; it comes from the fixed list above.
                auto stmt = sql::Statement::prepare(connection, std::string("DELETE FROM ") + table);
                if (!stmt) return fail(stmt.error());
                auto changed = stmt->run();
                if (!changed) return fail(changed.error());
                total += static_cast<std::uint64_t>(changed.value());
            }
            return total;
        });
}

}  // namespace mabrint::store
