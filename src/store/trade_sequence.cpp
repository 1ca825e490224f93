// Per-day order and deal counters and the days that have them.
#include "store/sqlite_support.hpp"
#include "store/trade_cache.hpp"

namespace mabrint::store {

// A day with no row yet is not a failure: the reply carries the caller's own key and zeros for
// both counters, so a caller cannot tell a missing row from a stored 0 and 0. Other failures come
// back under one prefix, except a failed lock, whose error passes through as it is.
Result<TradeSequence> trade_get_sequence_body(const Database& db, const std::string& security,
                                              const std::string& account, const std::string& trade_date,
                                              std::int64_t cluster) {
    // Declared before the statement, so it is destroyed after it: the statement is gone before the
    // lock is released.
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    auto fail = [](const std::string& cause) { return make_error("查询序号失败: " + cause); };
    auto stmt = sql::Statement::prepare(locked->connection(),
                                        "SELECT security, account, trade_date, order_seq, deal_seq FROM trade_sequence "
                                        "WHERE security = ?1 AND account = ?2 AND trade_date = ?3 AND cluster = ?4");
    if (!stmt) return fail(stmt.error());
    // Parameters count from 1 and result columns from 0: security is bound as ?1 here but read
    // back as column 0 below.
    const std::string* keys[] = {&security, &account, &trade_date};
    for (int i = 0; i < 3; ++i)
        if (auto st = stmt->bind_text(i + 1, *keys[i]); !st) return fail(st.error());
    if (auto st = stmt->bind_int64(4, cluster); !st) return fail(st.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!row.value()) return TradeSequence{security, account, trade_date, cluster, 0, 0};

    TradeSequence sequence;
    // Not among the selected columns, since the WHERE clause already fixes it.
    sequence.cluster = cluster;
    std::string* texts[] = {&sequence.security, &sequence.account, &sequence.trade_date};
    for (int i = 0; i < 3; ++i) {
        auto text = stmt->column_text(i);
        if (!text) return fail(text.error());
        *texts[i] = std::move(text).value();
    }
    auto order_seq = stmt->column_int64(3);
    if (!order_seq) return fail(order_seq.error());
    auto deal_seq = stmt->column_int64(4);
    if (!deal_seq) return fail(deal_seq.error());
    sequence.order_seq = order_seq.value();
    sequence.deal_seq = deal_seq.value();
    return sequence;
}

// Inserts the day's row or raises the one there. Each counter is compared on its own: with 10 and
// 4 stored, a call with 8 and 6 leaves 10 and 6, so a late or repeated call cannot move either
// back.
Status trade_update_sequence_body(const Database& db, const std::string& security, const std::string& account,
                                  const std::string& trade_date, std::int64_t cluster, std::int64_t order_seq,
                                  std::int64_t deal_seq) {
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    // MAX(a, b) is SQLite's scalar maximum: counters only ever rise.
    auto stmt = sql::Statement::prepare(
        locked->connection(),
        "INSERT INTO trade_sequence (security, account, trade_date, cluster, order_seq, deal_seq) VALUES (?1, ?2, ?3, "
        "?6, ?4, ?5) ON CONFLICT(security, account, trade_date, cluster) DO UPDATE SET order_seq = MAX(trade_sequence.order_seq, "
        "excluded.order_seq), deal_seq = MAX(trade_sequence.deal_seq, excluded.deal_seq)");
    // The first failure is kept in st and skips the later steps, so stmt is dereferenced only
    // after a successful prepare.
    Status st = stmt ? stmt->bind_text(1, security) : Status(make_error(stmt.error()));
    if (st) st = stmt->bind_text(2, account);
    if (st) st = stmt->bind_text(3, trade_date);
    // The numbers follow the ?N marks, not the column list: cluster is the fourth column but is
    // bound as ?6.
    if (st) st = stmt->bind_int64(4, order_seq);
    if (st) st = stmt->bind_int64(5, deal_seq);
    if (st) st = stmt->bind_int64(6, cluster);
    if (st)
        if (auto ran = stmt->run(); !ran) st = make_error(ran.error());
    if (!st) return make_error("更新序号失败: " + st.error());
    return {};
}

// A day has one row per cluster, hence DISTINCT. No cluster is filtered out, so days whose rows
// the migration moved to kNoCentre are listed too. The order is that of text, descending.
Result<std::vector<std::string>> trade_get_dates_body(const Database& db, const std::string& security,
                                                      const std::string& account) {
    auto locked = db.lock();
    if (!locked) return make_error(locked.error());
    auto stmt = sql::Statement::prepare(
        locked->connection(),
        "SELECT DISTINCT trade_date FROM trade_sequence WHERE security = ?1 AND account = ?2 ORDER BY trade_date DESC");
    if (!stmt) return make_error("准备查询语句失败: " + stmt.error());
    Status st = stmt->bind_text(1, security);
    if (st) st = stmt->bind_text(2, account);
    if (!st) return make_error("查询日期列表失败: " + st.error());
    std::vector<std::string> dates;
    for (;;) {
        auto row = stmt->step();
        // A failure part way drops the dates gathered so far; the caller gets the whole list or an
        // error.
        if (!row) return make_error("解析日期失败: " + row.error());
        if (!row.value()) break;
        auto text = stmt->column_text(0);
        if (!text) return make_error("解析日期失败: " + text.error());
        dates.push_back(std::move(text).value());
    }
    return dates;
}

}  // namespace mabrint::store
