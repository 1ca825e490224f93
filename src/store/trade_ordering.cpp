/*
 * Turns a member of a record's JSON data into a number and orders records by it. The value is read
 * as a double, from a JSON number or a decimal text, and then mapped to an integer whose plain
 * comparison gives a total order even with NaN and signed zeros. The pairwise comparison computes
 * both ranks on each call, while the vector sort computes them once per record and sorts
 * positions.
 */
#include "store/trade_ordering.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace mabrint::store {

using nlohmann::json;

namespace {

// Only `text` is folded, so `word` must be given in lower case. Folding covers ASCII letters and
// ignores the locale.
bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` is a decimal numeral: digits with at most one point and at
// least one digit, then an optional exponent.
bool is_decimal_numeral(std::string_view text) {
    // For "12.5e-3" the first loop counts three digits and stops at the e; the sign and one
    // exponent digit follow. "1." and ".5" pass, "." has no digit, and "1.2.3" stops at the second
    // point, which is no exponent.
    std::size_t i = 0, digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (is_digit(text[i])) {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) ++exponent_digits;
    return exponent_digits > 0 && i == text.size();
}

locale_t c_locale() {
    // strtod alone would follow the process locale's decimal point.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Maps a double onto integers in IEEE 754 totalOrder.
std::int64_t total_order_key(double value) {
    // For a negative value the mask is every bit but the sign, so flipping them makes larger
    // magnitudes smaller: -2.0 lands below -1.0. Positive values keep their bits; -0.0 becomes -1,
    // just below +0.0 at 0.
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

std::optional<double> parse_decimal_text(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    // One sign at most is removed, so "+-5" fails the numeral check.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    double value;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(body, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (is_decimal_numeral(body)) {
        std::string numeral(body);
        // Correctly rounded; overflow gives infinity and underflow zero.
        value = strtod_l(numeral.c_str(), nullptr, c_locale());
    } else {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> trade_sort_key(const json& data, const std::string& field) {
    if (!data.is_object()) return 0.0;
    auto member = data.find(field);
    if (member == data.end()) return 0.0;
    const json& value = *member;
    switch (value.type()) {
        case json::value_t::null: return 0.0;
        // Integers beyond 2^53 may round in a double: 9007199254740993 gets the same key as
        // 9007199254740992, and the two then tie.
        case json::value_t::number_unsigned: return static_cast<double>(value.get<std::uint64_t>());
        case json::value_t::number_integer: return static_cast<double>(value.get<std::int64_t>());
        case json::value_t::number_float: return value.get<double>();
        case json::value_t::string: return parse_decimal_text(value.get_ref<const std::string&>());
        // Booleans, arrays and objects have no key and sort last, unlike a missing member, which
        // counts as 0.0.
        default: return std::nullopt;
    }
}

SortRank trade_sort_rank(const json& data, const std::string& field) {
    auto key = trade_sort_key(data, field);
    if (!key) return {};
    return {true, total_order_key(*key)};
}

bool compare_trade_records(const std::string& field, bool descending, const TradeRecord& a, const TradeRecord& b) {
    return rank_before(trade_sort_rank(a.data, field), trade_sort_rank(b.data, field), descending);
}

void sort_trade_records(std::vector<TradeRecord>& records, const std::string& field, bool descending) {
    if (records.size() < 2) return;
    // Keys once per record, then a stable sort of positions.
    std::vector<std::pair<SortRank, std::size_t>> keyed;
    keyed.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) keyed.push_back({trade_sort_rank(records[i].data, field), i});
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const auto& a, const auto& b) { return rank_before(a.first, b.first, descending); });
    std::vector<TradeRecord> sorted;
    sorted.reserve(records.size());
    // Each index occurs once in `keyed`, so no record is moved from twice.
    for (const auto& [key, index] : keyed) sorted.push_back(std::move(records[index]));
    records = std::move(sorted);
}

}  // namespace mabrint::store
