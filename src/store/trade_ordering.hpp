#pragma once
// Ordering of trade records by a numeric time member of their data.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/trade_records.hpp"

namespace mabrint::store {

// A whole text read as a decimal number: optional sign, then digits with at
// most one point and an optional exponent, or inf / infinity / nan in any
// case. No blanks, no hex. Empty when the text does not follow that rule.
std::optional<double> parse_decimal_text(std::string_view text);

// The sort key of `data` for `field`: a number's value, a decimal text's value,
// 0.0 for a missing member, null or non-object data; empty for anything else.
std::optional<double> trade_sort_key(const nlohmann::json& data, const std::string& field);

// Where a record goes for one field, in ascending order: keyed records by the
// IEEE 754 totalOrder of their key, then every record without a key.
struct SortRank {
    bool has_key = false;
    std::int64_t order = 0;  // totalOrder as an integer; 0 without a key
};
SortRank trade_sort_rank(const nlohmann::json& data, const std::string& field);
// Is a before b: keyed before unkeyed, keyed by order (reversed when descending).
// Inline: sorts call it a million times.
inline bool rank_before(const SortRank& a, const SortRank& b, bool descending) {
    if (a.has_key != b.has_key) return a.has_key;
    if (!a.has_key) return false;
    return descending ? b.order < a.order : a.order < b.order;
}

// Is a before b. Keyed records compare by IEEE 754 totalOrder (reversed when
// descending); equal keys are not ordered. Records without a key go after
// every keyed record, so the comparison stays a strict weak ordering when the
// two kinds are mixed.
bool compare_trade_records(const std::string& field, bool descending, const TradeRecord& a, const TradeRecord& b);

// Stable: records that compare equal keep their order, in both directions.
void sort_trade_records(std::vector<TradeRecord>& records, const std::string& field, bool descending);

}  // namespace mabrint::store
