/*
 * Answers one page of a section's trade records, filtered and optionally sorted. The entry
 * function locks the section, checks the paging and prepares the filters, then takes one of three
 * ways: it reads the table directly when the cache is disabled, answers from a held section, or
 * loads the section, answers from it and hands it to the cache. Rows are read in id order, and
 * sorting keeps that order for ties. Filters, sort choice and bound statement texts refer into the
 * query, so it must outlive them.
 */
#include "store/json_values.hpp"
#include "store/sqlite_support.hpp"
#include "store/trade_cache.hpp"
#include "store/trade_ordering.hpp"
#include "store/trade_record_cache.hpp"
#include "store/trade_rows.hpp"
#include "store/unicode_lower.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace mabrint::store {

using nlohmann::json;

namespace {

// A keyword hit in one of these members is enough for a record to pass.
constexpr const char* kKeywordFields[] = {"stockCode", "stockName", "securityCode", "securityName",
                                          "code",      "name",      "xid"};

// Text that a keyword is searched in: texts as such, integers in the signed
// 64-bit range in decimal; anything else has none.
std::optional<std::string> search_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    // Tested before is_number_integer, which is also true for unsigned numbers. A value above
    // 9223372036854775807 has no text and so never matches a keyword.
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::to_string(n);
    }
    if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
    return std::nullopt;
}

// The pointer refers into `data` and lasts only as long as that member does. A member that is
// present but null gives a pointer to a JSON null, not nullptr.
const json* member_of(const json& data, const char* name) {
    if (!data.is_object()) return nullptr;
    auto it = data.find(name);
    return it == data.end() ? nullptr : &*it;
}

bool matches_any(const json* value, const std::vector<json>& accepted) {
    // A missing member matches nothing, not even a null among the accepted values.
    if (!value) return false;
    for (const auto& candidate : accepted)
        if (json_equal(*value, candidate)) return true;
    return false;
}

// The filters of one query, prepared once.
struct Filters {
    std::optional<std::string> keyword;  // lower-cased
    const json* channel = nullptr;
    const std::vector<json>* status = nullptr;
    const std::vector<json>* business_type = nullptr;
    std::vector<std::pair<std::string, const json*>> conditions;

    // Empty texts, empty lists and nulls count as no filter. Options that are not an object are
    // ignored, and in {"a": 1, "b": ""} only the condition on a remains.
    explicit Filters(const TradeQuery& query) {
        if (query.keyword && !query.keyword->empty()) keyword = unicode_lower(*query.keyword);
        if (query.channel && !query.channel->is_null()) channel = &*query.channel;
        if (query.status && !query.status->empty()) status = &*query.status;
        if (query.business_type && !query.business_type->empty()) business_type = &*query.business_type;
        if (query.options && query.options->is_object())
            for (const auto& [name, value] : query.options->items())
                if (!value.is_null() && !(value.is_string() && value.get_ref<const std::string&>().empty()))
                    conditions.emplace_back(name, &value);
    }

    // Of a record read from its table.
    bool pass(const json& data) const {
        // Both public overloads end in the template below and differ only in how the channel,
        // status and business type members are found.
        return pass(data, [&](FilterField field) { return member_of(data, kFilterFields[field]); });
    }
    // Of a held record: its filter members are kept beside it.
    bool pass(const CachedRecord& record) const {
        return pass(*record.data, [&](FilterField field) { return record.filter_member(field); });
    }

private:
    template <class Member>
    bool pass(const json& data, Member member) const {
        if (keyword) {
            bool found = false;
            for (const char* field : kKeywordFields) {
                const json* value = member_of(data, field);
                if (!value) continue;
                auto text = search_text(*value);
                // A substring search with both sides lower-cased. Integers are searched in
                // decimal, so the keyword "0051" finds 600519.
                if (text && unicode_lower(*text).find(*keyword) != std::string::npos) {
                    found = true;
                    break;
                }
            }
            if (!found) return false;
        }
        if (channel) {
            const json* value = member(kChannel);
            if (!value || !json_equal(*value, *channel)) return false;
        }
        if (status && !matches_any(member(kStatus), *status)) return false;
        if (business_type && !matches_any(member(kBusinessType), *business_type)) return false;
        // Looked up by name in the data for held records too, since option names are arbitrary and
        // have no member kept beside the record.
        for (const auto& [name, expected] : conditions) {
            const json* value = member_of(data, name.c_str());
            if (!value || !json_equal(*value, *expected)) return false;
        }
        return true;
    }
};

}  // namespace

namespace {

// Whether the query sorts, by which field and in which direction; checked
// only once the records have been read.
struct SortChoice {
    // Null means no sorting. Otherwise it points at the query's own sort_field.
    const std::string* field = nullptr;
    bool descending = true;
};

Result<SortChoice> sort_choice(const TradeQuery& query) {
    SortChoice choice;
    // Without a sort field the direction is not looked at, so even an unsupported one raises no
    // error.
    if (!query.sort_field) return choice;
    const std::string& field = *query.sort_field;
    if (field != "time" && field != "dealTime" && field != "entrustTime")
        return make_error("不支持的排序字段: " + field);
    // Descending is the default when no direction is given.
    if (!query.sort_direction || *query.sort_direction == "desc") {
        choice.descending = true;
    } else if (*query.sort_direction == "asc") {
        choice.descending = false;
    } else {
        return make_error("sort_direction 只支持 asc 或 desc");
    }
    choice.field = &field;
    return choice;
}

// The ORDER BY gives the id order that unsorted pages show and that ties in a sort fall back on.
Result<sql::Statement> select_section(sqlite3* connection, const std::string& table, const TradeQuery& query) {
    auto stmt = sql::Statement::prepare(connection,
                                        "SELECT security, account, trade_date, id, data, created_at, updated_at FROM " +
                                            table +
                                            " WHERE security = ?1 AND account = ?2 AND trade_date = ?3 ORDER BY id ASC");
    if (!stmt) return make_error("准备查询语句失败: " + stmt.error());
    // Binds the query's own strings by address. Bound texts are not copied, so a temporary here
    // would leave the statement reading freed memory.
    for (auto [index, value] : {std::pair{1, &query.security}, {2, &query.account}, {3, &query.trade_date}})
        if (auto st = stmt->bind_text(index, *value); !st) return make_error("查询记录失败: " + st.error());
    return stmt;
}

// Reads every row of the statement, each through `take`.
template <class Take>
Status read_rows(sql::Statement& stmt, Take&& take) {
    // Ends when the statement is done, or at the first row that cannot be stepped or read. Rows
    // already passed to `take` stay with the caller, which has to discard them on failure.
    for (;;) {
        auto row = stmt.step();
        if (!row) return make_error("解析记录失败: " + row.error());
        if (!row.value()) return {};
        auto record = read_trade_record(stmt, DataParse::before_keys);
        if (!record) return make_error("解析记录失败: " + record.error());
        take(std::move(record).value());
    }
}

// The table read anew: only the records that pass stay in memory.
Result<TradeRecordPage> page_from_table(sqlite3* connection, const std::string& table, const TradeQuery& query,
                                        const Filters& filters, std::int64_t offset, std::int64_t page_size) {
    auto stmt = select_section(connection, table, query);
    if (!stmt) return make_error(stmt.error());
    std::vector<TradeRecord> kept;
    if (auto st = read_rows(*stmt, [&](TradeRecord record) {
            if (filters.pass(record.data)) kept.push_back(std::move(record));
        });
        !st)
        return make_error(st.error());

    TradeRecordPage result;
    result.total = static_cast<std::int64_t>(kept.size());
    // Checked after the rows are read, so a read error is reported ahead of an unsupported sort.
    auto sort = sort_choice(query);
    if (!sort) return make_error(sort.error());
    if (sort->field) sort_trade_records(kept, *sort->field, sort->descending);

    // A page past the end is not an error: it has no records but still carries the total.
    if (offset < result.total) {
        auto first = kept.begin() + offset;
        // With 12 matches and a page size of 5, page 3 has offset 10 and takes min(5, 2) = 2
        // records.
        auto count = std::min<std::int64_t>(page_size, result.total - offset);
        result.records.assign(std::make_move_iterator(first), std::make_move_iterator(first + count));
    }
    return result;
}

// The held records of the section that pass, sorted by the keys computed
// when each record was written.
Result<SectionOrder> order_section(const CachedSection& section, const TradeQuery& query, const Filters& filters) {
    // -1 stands for no sort as well as for a failed choice; the failure is returned after the
    // loop.
    auto sort = sort_choice(query);
    const int field = sort && sort->field ? sort_field_index(*sort->field) : -1;
    // Fresh memory is paid for page by page: each vector is made once, at
    // its full size, and the sort needs no buffer of its own.
    SectionOrder kept;
    // Sized for the case where every record passes, so the vector does not grow while it is
    // filled.
    kept.reserve(section.size());
    // The ranks side by side, with the place in id order that breaks their
    // ties: comparing through the scattered records missed the cache twice a
    // comparison.
    struct Keyed {
        std::int64_t order;
        std::uint32_t at;
        bool has_key;
    };
    std::vector<Keyed> keyed;
    if (field >= 0) keyed.reserve(section.size());
    for (const auto& entry : section) {
        if (!filters.pass(entry.second)) continue;
        if (field >= 0) {
            const SortRank& rank = entry.second.ranks[field];
            // Taken before the push_back below, so the size is the index this record is about to
            // get in `kept`.
            keyed.push_back({rank.order, static_cast<std::uint32_t>(kept.size()), rank.has_key});
        }
        kept.push_back(&entry);
    }
    if (!sort) return make_error(sort.error());
    // Without a sort, or with fewer than two records, the section's own order is already the
    // answer.
    if (field < 0 || kept.size() < 2) return kept;
    const bool descending = sort->descending;
    // Keyed before unkeyed, by key, and in id order where that ties: the
    // order a stable sort by rank gives.
    std::sort(keyed.begin(), keyed.end(), [descending](const Keyed& a, const Keyed& b) {
        if (a.has_key != b.has_key) return a.has_key;
        if (a.has_key && a.order != b.order) return descending ? b.order < a.order : a.order < b.order;
        // Positions are unique, so no two elements compare equal and an unstable sort gives a
        // fixed result. Ties stay in ascending id order in both directions: ranks 7, 9, 7 at
        // places 0, 1, 2 come out descending as places 1, 0, 2.
        return a.at < b.at;
    });
    SectionOrder sorted;
    sorted.reserve(kept.size());
    for (const Keyed& k : keyed) sorted.push_back(kept[k.at]);
    return sorted;
}

// One page of an order; the records share the held data.
TradeRecordPage page_of(const SectionOrder& kept, const TradeQuery& query, std::int64_t offset,
                        std::int64_t page_size) {
    TradeRecordPage result;
    result.total = static_cast<std::int64_t>(kept.size());
    // Also keeps the iterator arithmetic below within the vector, since offset may be far larger
    // than the total.
    if (offset < result.total) {
        auto count = std::min<std::int64_t>(page_size, result.total - offset);
        result.records.reserve(static_cast<std::size_t>(count));
        for (auto it = kept.begin() + offset, end = it + count; it != end; ++it) {
            const auto& [id, record] = **it;
            TradeRecord& out = result.records.emplace_back();
            // The held entries carry only their id, so the other three key texts are filled in
            // from the query that chose the section.
            out.security = query.security;
            out.account = query.account;
            out.trade_date = query.trade_date;
            out.id = id;
            out.held_data = record.data;
            out.held_row = record.row;
            out.created_at = record.created_at;
            out.updated_at = record.updated_at;
        }
    }
    return result;
}

// What tells one list's order from another's: the filters and the sort, as
// received. Empty when a text cannot be written exactly (the order is then
// not kept).
std::optional<std::string> order_key(const TradeQuery& query) {
    // An absent argument and a JSON null give the same key, which fits the filters, as both mean
    // no filter there. Page and page size are left out so that one kept order can serve all pages
    // of a list.
    auto or_null = [](const auto& value) { return value ? json(*value) : json(nullptr); };
    // Dumping a text that is not valid UTF-8 throws in nlohmann::json; such a query is still
    // answered, only without a kept order.
    try {
        // The fixed places in the array keep equal texts in different arguments apart, such as a
        // keyword "time" and a sort field "time".
        return json::array({or_null(query.keyword), or_null(query.channel), or_null(query.status),
                            or_null(query.business_type), or_null(query.options), or_null(query.sort_field),
                            or_null(query.sort_direction)})
            .dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The page from a held section, through the order kept for the query.
Result<TradeRecordPage> page_from_held(TradeRecordCache& cache, const SectionKey& key, const CachedSection& held,
                                       const TradeQuery& query, const Filters& filters, std::int64_t offset,
                                       std::int64_t page_size) {
    const auto query_key = order_key(query);
    std::uint64_t serial = 0;
    if (query_key)
        if (const SectionOrder* kept = cache.order(key, *query_key, &serial)) {
            // A kept order needs neither filtering nor sorting; only the page is cut from it, and
            // the serial set by the lookup goes out with it.
            auto page = page_of(*kept, query, offset, page_size);
            page.order = serial;
            return page;
        }
    auto made = order_section(held, query, filters);
    // An order that failed on its sort choice is returned as an error and never kept.
    if (!made) return make_error(made.error());
    // Must come before the order is moved into the cache on the next line.
    auto page = page_of(made.value(), query, offset, page_size);
    if (query_key) page.order = cache.keep_order(key, *query_key, std::move(made).value());
    return page;
}

}  // namespace

// The lock lives in `locked` until the return, so the section cannot be read and cached by two
// calls at once through the same lock.
Result<TradeRecordPage> trade_query_records_body(const Database& db, const TradeQuery& query,
                                                 const std::string& section) {
    auto locked = lock_section(db, section);
    if (!locked) return make_error(locked.error());
    const std::string& table = locked->table;
    sqlite3* connection = locked->lock.connection();

    // Absent paging means page 1 with 5000 records.
    const std::int64_t page = query.page.value_or(1);
    const std::int64_t page_size = query.page_size.value_or(5000);
    if (page < 1 || page_size < 1 || page_size > 100000)
        return make_error("page 必须大于 0，page_size 必须在 1 到 100000 之间");
    std::int64_t offset;
    // page is at least 1 here, so page - 1 cannot overflow and only the product needs the check.
    // Page 3 with size 5000 gives offset 10000.
    if (__builtin_mul_overflow(page - 1, page_size, &offset)) return make_error("分页 offset 溢出");

    const Filters filters(query);
    TradeRecordCache& cache = locked->lock.trade_cache();
    // A placeholder error: each branch below either assigns a result or returns.
    Result<TradeRecordPage> result = make_error(std::string());
    if (!cache.enabled()) {
        result = page_from_table(connection, table, query, filters, offset, page_size);
    } else {
        SectionKey key{table, query.security, query.account, query.trade_date};
        // The pointer belongs to the cache, and the page is built from it while the lock is still
        // held.
        if (const CachedSection* held = cache.find(connection, key)) {
            result = page_from_held(cache, key, *held, query, filters, offset, page_size);
        } else {
            // Read the whole section once, then answer from it and hold it.
            auto stmt = select_section(connection, table, query);
            // A failed read returns before anything is handed to the cache, so a partly loaded
            // section is never held.
            if (!stmt) return make_error(stmt.error());
            CachedSection loaded;
            if (auto st = read_rows(*stmt, [&](TradeRecord record) {
                    auto id = std::move(record.id);
                    // Rows arrive in id order, so the end is the expected place of each new entry
                    // and the hint spares a search.
                    loaded.emplace_hint(loaded.end(), std::move(id),
                                        make_cached_record(std::move(record.data), record.created_at,
                                                           record.updated_at));
                });
                !st)
                return make_error(st.error());
            auto kept = order_section(loaded, query, filters);
            // A bad sort returns here, before the section is handed to the cache.
            if (!kept) return make_error(kept.error());
            // The order points into `loaded`, so the page has to be built before the section is
            // moved away. This order is not kept; a later query that finds the section held makes
            // and keeps its own.
            result = page_of(kept.value(), query, offset, page_size);
            cache.keep(connection, key, std::move(loaded));
        }
    }
    if (!result) return result;
    // Set here for all three ways, since the helpers fill in only the total, the records and, for
    // a held section, the order serial.
    result->page = page;
    result->page_size = page_size;
    return result;
}

}  // namespace mabrint::store
