#pragma once
// The parsed records of recently queried sections, so that a query page does
// not re-read, re-parse and re-key the whole section. The write bodies keep
// it current; anything else that writes the record tables through the store's
// connection makes it forget those tables (SQLite's update hook and
// authorizer), and a commit by another connection makes it forget everything.
// Lives beside the connection and is only touched under the Database lock.
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/trade_ordering.hpp"
#include "store/trade_records.hpp"

struct sqlite3;

namespace mabrint::store {

// The fields a query may sort by, in the order of CachedRecord::ranks.
inline constexpr const char* kSortFields[] = {"time", "dealTime", "entrustTime"};
// Index into kSortFields; -1 when the text is none of them.
int sort_field_index(const std::string& field);

// The members a list filters on, in the order of CachedRecord::filtered.
enum FilterField { kChannel, kStatus, kBusinessType, kFilterFieldCount };
inline constexpr const char* kFilterFields[kFilterFieldCount] = {"channel", "status", "businessType"};

struct CachedRecord {
    // Never changed once held: a write holds a new object, so a page that
    // shares this one can still be written out after the lock is let go.
    std::shared_ptr<const nlohmann::json> data;
    std::shared_ptr<const RowText> row;  // the data as a page in rows writes it
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    SortRank ranks[3];  // by kSortFields, computed once per write
    // Copies of the data's kFilterFields members, discarded where it has none:
    // a filter reads them here instead of looking each up in the scattered
    // data, which was most of the time of a list over a large section.
    nlohmann::json filtered[kFilterFieldCount];
    const nlohmann::json* filter_member(FilterField field) const {
        return filtered[field].is_discarded() ? nullptr : &filtered[field];
    }
};
CachedRecord make_cached_record(nlohmann::json data, std::int64_t created_at, std::int64_t updated_at);

// Where the held sections' map nodes live: pooled by size, so that a
// section's nodes lie side by side instead of between the parsed data written
// with them. A query walks every node of a section: scattered over the heap,
// nearly every node was a cache and a TLB miss (a walk over 100,000 orders
// written out of id order took 31 ms, pooled 19).
std::pmr::memory_resource& section_node_pool();
template <class T>
struct SectionNodeAllocator {
    using value_type = T;
    SectionNodeAllocator() noexcept = default;
    template <class U>
    SectionNodeAllocator(const SectionNodeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(section_node_pool().allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { section_node_pool().deallocate(p, n * sizeof(T), alignof(T)); }
    friend bool operator==(const SectionNodeAllocator&, const SectionNodeAllocator&) noexcept { return true; }
};

// One section of one day: records by id in ascending byte order, which is
// SQLite's BINARY order of the id column.
using CachedSection = std::map<std::string, CachedRecord, std::less<std::string>,
                               SectionNodeAllocator<std::pair<const std::string, CachedRecord>>>;
// The records of a section that pass one query's filters, in its order.
using SectionOrder = std::vector<const CachedSection::value_type*>;

struct SectionKey {
    std::string table;
    std::string security;
    std::string account;
    std::string trade_date;
    auto operator<=>(const SectionKey&) const = default;
};

class TradeRecordCache {
public:
    // Records held at most, over all sections (a day's orders, deals and
    // logs); the least recently used sections go first. About 1.5 KB each for
    // a typical order: 150 MB per 100,000 in the store benchmark, row texts included.
    static constexpr std::size_t kMaxRecords = 300000;

    TradeRecordCache() = default;
    TradeRecordCache(const TradeRecordCache&) = delete;
    TradeRecordCache& operator=(const TradeRecordCache&) = delete;

    bool enabled() const { return enabled_; }
    // Off: every query reads the table, and nothing is held.
    void set_enabled(bool on);

    // The section when it is held and still current. Asks SQLite first
    // whether another connection has committed since the last look.
    const CachedSection* find(sqlite3* connection, const SectionKey& key);
    // Holds a section just read whole from its table.
    void keep(sqlite3* connection, const SectionKey& key, CachedSection records);
    // The held section for a writer to bring up to date, or null.
    CachedSection* for_write(const SectionKey& key);
    // Inside a transaction that has read nothing yet: the held section when
    // it is the table's as that transaction sees it, so that a writer may read
    // records from it. Asking pins the transaction's snapshot; when another
    // connection has committed since, everything held is forgotten.
    CachedSection* current_for_write(sqlite3* connection, const SectionKey& key);
    // After a writer changed a held section's size.
    void resized();

    // The order kept for `query_key` (the query's filters and sort) on a held
    // section, or null. A list is read in pages with one query, so its order
    // is worked out once; any write access to the section drops it. `serial`
    // gets the number the order was kept under.
    const SectionOrder* order(const SectionKey& key, const std::string& query_key,
                              std::uint64_t* serial = nullptr) const;
    // Keeps `order` for a held section and gives the number it is kept under,
    // never the same twice in the cache's life; 0 (nothing kept) when the
    // section is not held. Pages cut under one number are slices of one list
    // that no write changed in between.
    std::uint64_t keep_order(const SectionKey& key, std::string query_key, SectionOrder order);

    void forget(const SectionKey& key);
    void forget_table(std::string_view table);
    void forget_all();

    // While it lives, row changes on the record tables are the writer's own
    // and do not make the cache forget; the writer accounts for them.
    class OwnWrites {
    public:
        explicit OwnWrites(TradeRecordCache& cache) : cache_(cache) {
            cache_.own_writes_ = true;
            cache_.own_rows_ = 0;
        }
        ~OwnWrites() { cache_.own_writes_ = false; }
        OwnWrites(const OwnWrites&) = delete;
        OwnWrites& operator=(const OwnWrites&) = delete;
        // After one statement on `table` that reported `changed` rows: a
        // trigger or anything else that changed more rows makes the table
        // forgotten.
        void settle(std::string_view table, std::int64_t changed);

    private:
        TradeRecordCache& cache_;
    };

    std::size_t record_count() const { return records_; }

private:
    // Orders kept per section: a few lists (with their filters) at a time.
    static constexpr std::size_t kMaxOrders = 4;

    struct KeptOrder {
        std::string query_key;
        SectionOrder order;
        std::uint64_t serial = 0;
    };
    struct Held {
        CachedSection records;
        std::uint64_t last_used = 0;
        std::vector<KeptOrder> orders;  // oldest first
    };

    void attach(sqlite3* connection);
    void trim();
    static void on_row_change(void* self, int op, const char* database, const char* table, long long rowid);
    static int on_authorize(void* self, int action, const char* a, const char* b, const char* database,
                            const char* trigger);

    bool enabled_ = true;
    sqlite3* attached_ = nullptr;
    std::map<SectionKey, Held> sections_;
    std::size_t records_ = 0;
    std::uint64_t clock_ = 0;
    std::uint64_t orders_kept_ = 0;
    std::int64_t data_version_ = -1;
    bool own_writes_ = false;
    std::int64_t own_rows_ = 0;
};

}  // namespace mabrint::store
