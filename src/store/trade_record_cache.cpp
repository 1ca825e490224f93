#include "store/trade_record_cache.hpp"

#include <sqlite3.h>

#include <cstring>
#include <iterator>
#include <mutex>

namespace mabrint::store {

using nlohmann::json;

namespace {

bool is_record_table(const char* name) {
    return name && (std::strcmp(name, "trade_orders") == 0 || std::strcmp(name, "trade_deals") == 0 ||
                    std::strcmp(name, "trade_logs") == 0);
}

// -1 when it cannot be read: the caller then trusts nothing it holds.
std::int64_t read_data_version(sqlite3* connection) {
    sqlite3_stmt* stmt = nullptr;
    std::int64_t version = -1;
    if (sqlite3_prepare_v2(connection, "PRAGMA data_version", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return version;
}

// One pool behind a lock: the nodes are made and let go by the store's
// threads, a few at a time.
class LockedPool final : public std::pmr::memory_resource {
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
        std::lock_guard lock(mutex_);
        return pool_.allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
        std::lock_guard lock(mutex_);
        pool_.deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::mutex mutex_;
    std::pmr::unsynchronized_pool_resource pool_;
};

}  // namespace

std::pmr::memory_resource& section_node_pool() {
    // Never destroyed: a section may still be let go while the program exits.
    static auto* pool = new LockedPool;
    return *pool;
}

int sort_field_index(const std::string& field) {
    for (int i = 0; i < static_cast<int>(std::size(kSortFields)); ++i)
        if (field == kSortFields[i]) return i;
    return -1;
}

CachedRecord make_cached_record(json data, std::int64_t created_at, std::int64_t updated_at) {
    auto held = make_held_data(std::move(data));
    CachedRecord record{std::move(held.data), std::move(held.row), created_at, updated_at, {}, {}};
    for (int i = 0; i < static_cast<int>(std::size(kSortFields)); ++i)
        record.ranks[i] = trade_sort_rank(*record.data, kSortFields[i]);
    for (int i = 0; i < kFilterFieldCount; ++i) {
        record.filtered[i] = json(json::value_t::discarded);
        if (!record.data->is_object()) continue;
        auto it = record.data->find(kFilterFields[i]);
        if (it != record.data->end()) record.filtered[i] = *it;
    }
    return record;
}

void TradeRecordCache::set_enabled(bool on) {
    enabled_ = on;
    if (!on) forget_all();
}

const CachedSection* TradeRecordCache::find(sqlite3* connection, const SectionKey& key) {
    if (!enabled_ || sections_.empty()) return nullptr;
    const std::int64_t version = read_data_version(connection);
    if (version < 0 || version != data_version_) {
        // Another connection has committed: any table may have changed.
        forget_all();
        return nullptr;
    }
    auto it = sections_.find(key);
    if (it == sections_.end()) return nullptr;
    it->second.last_used = ++clock_;
    return &it->second.records;
}

void TradeRecordCache::keep(sqlite3* connection, const SectionKey& key, CachedSection records) {
    // Inside a transaction that someone else opened, what was read may still
    // be rolled back (ROLLBACK TO calls no hook).
    if (!enabled_ || records.size() > kMaxRecords || !sqlite3_get_autocommit(connection)) return;
    attach(connection);
    if (sections_.empty()) {
        data_version_ = read_data_version(connection);
        if (data_version_ < 0) return;
    }
    forget(key);
    records_ += records.size();
    sections_[key] = Held{std::move(records), ++clock_, {}};
    trim();
}

CachedSection* TradeRecordCache::for_write(const SectionKey& key) {
    auto it = sections_.find(key);
    if (it == sections_.end()) return nullptr;
    // The kept orders point into the records the writer may now change.
    it->second.orders.clear();
    return &it->second.records;
}

const SectionOrder* TradeRecordCache::order(const SectionKey& key, const std::string& query_key,
                                            std::uint64_t* serial) const {
    auto it = sections_.find(key);
    if (it == sections_.end()) return nullptr;
    for (const auto& kept : it->second.orders)
        if (kept.query_key == query_key) {
            if (serial) *serial = kept.serial;
            return &kept.order;
        }
    return nullptr;
}

std::uint64_t TradeRecordCache::keep_order(const SectionKey& key, std::string query_key, SectionOrder order) {
    auto it = sections_.find(key);
    if (it == sections_.end()) return 0;
    auto& orders = it->second.orders;
    if (orders.size() >= kMaxOrders) orders.erase(orders.begin());
    orders.push_back(KeptOrder{std::move(query_key), std::move(order), ++orders_kept_});
    return orders_kept_;
}

CachedSection* TradeRecordCache::current_for_write(sqlite3* connection, const SectionKey& key) {
    CachedSection* held = for_write(key);
    if (!held) return nullptr;
    const std::int64_t version = read_data_version(connection);
    if (version < 0 || version != data_version_) {
        forget_all();
        return nullptr;
    }
    return held;
}

void TradeRecordCache::resized() {
    records_ = 0;
    for (const auto& [key, held] : sections_) records_ += held.records.size();
    trim();
}

void TradeRecordCache::trim() {
    while (records_ > kMaxRecords && !sections_.empty()) {
        auto oldest = sections_.begin();
        for (auto it = sections_.begin(); it != sections_.end(); ++it)
            if (it->second.last_used < oldest->second.last_used) oldest = it;
        records_ -= oldest->second.records.size();
        sections_.erase(oldest);
    }
}

void TradeRecordCache::forget(const SectionKey& key) {
    auto it = sections_.find(key);
    if (it == sections_.end()) return;
    records_ -= it->second.records.size();
    sections_.erase(it);
}

void TradeRecordCache::forget_table(std::string_view table) {
    for (auto it = sections_.begin(); it != sections_.end();) {
        if (it->first.table == table) {
            records_ -= it->second.records.size();
            it = sections_.erase(it);
        } else {
            ++it;
        }
    }
}

void TradeRecordCache::forget_all() {
    sections_.clear();
    records_ = 0;
}

void TradeRecordCache::OwnWrites::settle(std::string_view table, std::int64_t changed) {
    if (cache_.own_rows_ != changed) cache_.forget_table(table);
    cache_.own_rows_ = 0;
}

// Hooks go on at the first section held: until then there is nothing to
// keep current. They replace any hook or authorizer of the connection; the
// store sets no other.
void TradeRecordCache::attach(sqlite3* connection) {
    if (attached_ == connection) return;
    attached_ = connection;
    sqlite3_update_hook(connection, &TradeRecordCache::on_row_change, this);
    sqlite3_set_authorizer(connection, &TradeRecordCache::on_authorize, this);
    // A rollback may undo rows the cache was brought up to date with.
    sqlite3_rollback_hook(connection, [](void* self) { static_cast<TradeRecordCache*>(self)->forget_all(); }, this);
}

void TradeRecordCache::on_row_change(void* self, int, const char*, const char* table, long long) {
    auto& cache = *static_cast<TradeRecordCache*>(self);
    if (!is_record_table(table)) return;
    if (cache.own_writes_) {
        ++cache.own_rows_;
    } else {
        cache.forget_table(table);
    }
}

int TradeRecordCache::on_authorize(void* self, int action, const char* a, const char*, const char*, const char*) {
    auto& cache = *static_cast<TradeRecordCache*>(self);
    switch (action) {
        case SQLITE_DELETE:
            // SQLite empties a whole table without calling the update hook, so
            // a DELETE is taken as a change when it is prepared. Statements
            // are never kept past the lock, so no query comes in between.
            if (!cache.own_writes_ && is_record_table(a)) cache.forget_table(a);
            return SQLITE_OK;
        case SQLITE_DROP_TABLE:
        case SQLITE_ALTER_TABLE:
            // Rebuilt or renamed tables: nothing held can be trusted.
            cache.forget_all();
            return SQLITE_OK;
        default: return SQLITE_OK;
    }
}

}  // namespace mabrint::store
