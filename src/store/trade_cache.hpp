#pragma once
// Work functions of the trade-record cache. Each maps its section (where it
// takes one) before it locks, then holds the Database lock until it returns.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "store/database.hpp"
#include "store/trade_records.hpp"

namespace mabrint::store {

using RecordPairs = std::vector<std::pair<std::string, nlohmann::json>>;

// The arguments of trade_query_records other than the section, as received;
// absent optional arguments stay absent and the defaults apply in the body.
struct TradeQuery {
    std::string security;
    std::string account;
    std::string trade_date;
    std::optional<std::int64_t> page;
    std::optional<std::int64_t> page_size;
    std::optional<std::string> keyword;
    std::optional<nlohmann::json> channel;
    std::optional<std::vector<nlohmann::json>> status;
    std::optional<std::vector<nlohmann::json>> business_type;
    std::optional<nlohmann::json> options;
    std::optional<std::string> sort_field;
    std::optional<std::string> sort_direction;
};

Result<TradeRecordPage> trade_query_records_body(const Database& db, const TradeQuery& query,
                                                 const std::string& section);

// One transaction: every patch (a JSON object) is merged one level deep into
// the stored object of its id, or none is. Returns the number of pairs.
Result<std::uint64_t> trade_merge_records_body(const Database& db, const std::string& security,
                                               const std::string& account, const std::string& trade_date,
                                               const std::string& section, RecordPairs records);

Result<std::optional<TradeRecord>> trade_find_record_body(const Database& db, const std::string& security,
                                                          const std::string& account, const std::string& trade_date,
                                                          const std::string& section, const std::string& id);

// Whole records, each its own statement (no transaction); returns the count.
Result<std::uint64_t> trade_upsert_records_body(const Database& db, const std::string& security,
                                                const std::string& account, const std::string& trade_date,
                                                const std::string& section, RecordPairs records);

// One transaction; returns the number of rows actually deleted.
Result<std::uint64_t> trade_delete_records_body(const Database& db, const std::string& security,
                                                const std::string& account, const std::string& trade_date,
                                                const std::string& section, std::vector<std::string> ids);

// The centre of counters written without one, and of those an older version
// kept per cache key only.
inline constexpr std::int64_t kNoCentre = 0;

// The counters of one centre (cluster) under a cache key; two centres that
// share a key keep their own numbers.
Result<TradeSequence> trade_get_sequence_body(const Database& db, const std::string& security,
                                              const std::string& account, const std::string& trade_date,
                                              std::int64_t cluster);
// Inserts the counters or raises each stored one to the larger value.
Status trade_update_sequence_body(const Database& db, const std::string& security, const std::string& account,
                                  const std::string& trade_date, std::int64_t cluster, std::int64_t order_seq,
                                  std::int64_t deal_seq);
// Days with counters, in descending text order.
Result<std::vector<std::string>> trade_get_dates_body(const Database& db, const std::string& security,
                                                      const std::string& account);

// Deletes records not written for `max_days` days, then orphaned counters.
// A cutoff beyond the 64-bit range is held at the end of the range.
Result<std::uint64_t> trade_cleanup_expired_body(const Database& db, std::int64_t max_days);
// Empties trade_orders, trade_deals and trade_sequence in one transaction.
Result<std::uint64_t> trade_clear_cache_body(const Database& db);

// The cutoff of the cleanup for a given now, saturated at the int64 range.
std::int64_t expiry_cutoff(std::int64_t now, std::int64_t max_days);

}  // namespace mabrint::store
