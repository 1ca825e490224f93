/*
 * Checks the three steps by which trade records are ordered: reading a decimal text, taking a sort
 * key from a record's JSON data, and sorting by that key. The first two tests compare tables of
 * inputs with expected numbers, where an empty optional means that no number or no key exists. The
 * sorting tests build records whose ids are their load positions, so a sorted list of ids shows
 * directly how ties were settled. The last test also checks the comparison function by itself,
 * since the sort is only defined when that function is consistent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "store/trade_ordering.hpp"

namespace store_test {
namespace {

using mabrint::store::compare_trade_records;
using mabrint::store::parse_decimal_text;
using mabrint::store::sort_trade_records;
using mabrint::store::trade_sort_key;
using mabrint::store::TradeRecord;
using nlohmann::json;

TEST(DecimalText, FollowsTheNumeralRuleExactly) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1500", 1500},     {"1.5e3", 1500},   {"+2", 2},          {"-0.5", -0.5},     {".5", 0.5},
        {"5.", 5},          {"1E-2", 0.01},    {"1e+2", 100},      {"1e400", inf},     {"-1e400", -inf},
        {"1e-400", 0.0},    {"inf", inf},      {"-Infinity", -inf}, {"INF", inf},
        {"0.1", 0.1},       {"9007199254740993", 9007199254740992.0},  // correctly rounded
        {"", std::nullopt}, {" 15", std::nullopt}, {"15 ", std::nullopt}, {"0x10", std::nullopt},
        {"1,000", std::nullopt}, {"09:30:05", std::nullopt}, {".", std::nullopt}, {"1.2.3", std::nullopt},
        {"1e", std::nullopt}, {"e5", std::nullopt}, {"+", std::nullopt}, {"infinit", std::nullopt},
        {"nan(1)", std::nullopt}, {"--1", std::nullopt}, {"１２", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto value = parse_decimal_text(c.text);
        // Presence is asserted first: once it matches, a present result means that the expected
        // value may be dereferenced too. Overflow counts as present, so 1e400 gives infinity and
        // 1e-400 gives zero, not an empty result.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.value);
        }
    }
    // These four stand outside the table because == cannot judge them: NaN equals nothing, itself
    // included, and -0 == 0 holds, so only the sign bit shows that the minus sign was kept.
    EXPECT_TRUE(std::isnan(*parse_decimal_text("NaN")));
    EXPECT_FALSE(std::signbit(*parse_decimal_text("nan")));
    EXPECT_TRUE(std::signbit(*parse_decimal_text("-nan")));
    EXPECT_TRUE(std::signbit(*parse_decimal_text("-0")));
}

// A missing field, a null and data that is no object all give key 0, while a value that is there
// but is no number, such as true or "09:30", gives no key. Field names are case-sensitive, so
// "Time" counts as missing. The largest unsigned 64-bit integer has no exact double, and both
// sides round it to the same one.
TEST(SortKey, TakesNumbersNumericTextsAndZeroForMissing) {
    const struct {
        const char* data;
        std::optional<double> key;
    } cases[] = {
        {R"({"time": 1})", 1.0},        {R"({"time": 1.0})", 1.0},        {R"({"time": "1"})", 1.0},
        {R"({"time": -3})", -3.0},      {R"({"time": 18446744073709551615})", 18446744073709551615.0},
        {R"({"time": null})", 0.0},     {R"({"other": 5})", 0.0},         {R"([1, 2])", 0.0},
        {R"("text")", 0.0},             {R"({"Time": 5})", 0.0},          {R"({"time": true})", std::nullopt},
        {R"({"time": [1]})", std::nullopt}, {R"({"time": {}})", std::nullopt}, {R"({"time": "09:30"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        auto key = trade_sort_key(json::parse(c.data), "time");
        ASSERT_EQ(key.has_value(), c.key.has_value());
        if (key) {
            EXPECT_EQ(*key, *c.key);
        }
    }
}

// The id is the position in the input, so "0" was loaded first. A discarded JSON value stands for
// a record without the "time" field, which differs from nullptr, stored as an explicit null.
std::vector<TradeRecord> records_with_times(const std::vector<json>& times) {
    std::vector<TradeRecord> out;
    for (std::size_t i = 0; i < times.size(); ++i) {
        TradeRecord record;
        record.id = std::to_string(i);
        record.data = times[i].is_discarded() ? json::object() : json{{"time", times[i]}};
        out.push_back(record);
    }
    return out;
}

std::vector<std::string> ids_after_sort(const std::vector<json>& times, bool descending) {
    auto records = records_with_times(times);
    sort_trade_records(records, "time", descending);
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

// Descending is not ascending read backwards, because ties stay in load order: times 5, 1, 5, 1
// give ids 1, 3, 0, 2 ascending and 0, 2, 1, 3 descending. The sign places a NaN: -nan comes
// before -inf and NaN after inf.
TEST(SortTradeRecords, OrdersByTotalOrderAndKeepsTiesInLoadOrder) {
    using Ids = std::vector<std::string>;
    const json missing = json(json::value_t::discarded);
    const struct {
        const char* name;
        std::vector<json> times;
        Ids ascending;
        Ids descending;
    } cases[] = {
        {"plain numbers", {3, 1, 2}, {"1", "2", "0"}, {"0", "2", "1"}},
        {"ties keep load order both ways", {5, 1, 5, 1}, {"1", "3", "0", "2"}, {"0", "2", "1", "3"}},
        {"1, 1.0 and \"1\" are one key", {1, 1.0, "1", 0}, {"3", "0", "1", "2"}, {"0", "1", "2", "3"}},
        {"missing and null sort as +0", {-1, missing, nullptr, 1}, {"0", "1", "2", "3"}, {"3", "1", "2", "0"}},
        {"-0 before +0", {missing, "-0"}, {"1", "0"}, {"0", "1"}},
        {"nan and infinities", {"NaN", "inf", "-nan", "-inf", 0}, {"2", "3", "4", "1", "0"}, {"0", "1", "4", "3", "2"}},
        {"no keys at all keep load order", {"09:30", true, "x"}, {"0", "1", "2"}, {"0", "1", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids_after_sort(c.times, false), c.ascending);
        EXPECT_EQ(ids_after_sort(c.times, true), c.descending);
    }
}

// Keyed and unkeyed records mixed: the comparison must stay a strict weak
// ordering (std::sort over an inconsistent one is undefined behaviour).
TEST(SortTradeRecords, MixedKeysGiveAStrictWeakOrderingAndLoseNothing) {
    // A fixed seed yields the same 400 picks on each run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::vector<json> pool = {json(1), json("2"), json(true), json("x"), json(nullptr), json(-1.5),
                                    json("nan"), json("-0"), json(json::array())};
    std::vector<json> times;
    for (int i = 0; i < 400; ++i) times.push_back(pool[random() % pool.size()]);
    auto records = records_with_times(times);

    for (bool descending : {false, true}) {
        auto less = [&](const TradeRecord& a, const TradeRecord& b) {
            return compare_trade_records("time", descending, a, b);
        };
        // Irreflexive, asymmetric, transitive, and incomparability transitive,
        // over one record of each kind.
        auto sample = records_with_times(pool);
        // The pool has nine kinds of value, so the three loops try 729 triples for each direction.
        // Comparing a record with itself is part of that.
        for (const auto& a : sample) {
            EXPECT_FALSE(less(a, a));
            for (const auto& b : sample) {
                if (less(a, b)) {
                    EXPECT_FALSE(less(b, a));
                }
                for (const auto& c : sample) {
                    if (less(a, b) && less(b, c)) {
                        EXPECT_TRUE(less(a, c));
                    }
                    // Two records are incomparable when neither sorts before the other, as with
                    // true and "x", which both lack a key. Such records must form groups, or a
                    // sort could not place them.
                    bool ab = !less(a, b) && !less(b, a), bc = !less(b, c) && !less(c, b);
                    if (ab && bc) {
                        EXPECT_TRUE(!less(a, c) && !less(c, a));
                    }
                }
            }
        }
        // The sort works on a copy, so the untouched records still supply the expected ids.
        auto sorted = records;
        sort_trade_records(sorted, "time", descending);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), less));
        std::vector<std::string> ids;
        for (const auto& r : sorted) ids.push_back(r.id);
        // A sorted result could still have dropped or doubled a record. Sorting both id lists as
        // text removes the order and leaves just that question.
        std::sort(ids.begin(), ids.end());
        std::vector<std::string> expected;
        for (const auto& r : records) expected.push_back(r.id);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected);
    }
}

}  // namespace
}  // namespace store_test
