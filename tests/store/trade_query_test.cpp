/*
 * Runs queries over a day's trade records and checks filtering, sorting, paging, the values
 * carried by each record and the error texts. The fixture first chooses how queries are answered,
 * then writes six records whose fields look alike but differ in JSON type. A test usually starts
 * from a query naming just the security, account and date, changes a few fields, and compares the
 * returned ids with a written list. Without a sort field the result is in id order, which the
 * expected lists rely on. Argument errors come in a fixed order, and a row that cannot be read
 * fails the query before filters or the sort field matter.
 */
#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

#include "store/trade_cache.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::store::TradeQuery;
using mabrint::store::trade_query_records_body;
using nlohmann::json;
using Ids = std::vector<std::string>;

// Every query test runs against the held sections and against the table
// read anew, which must answer alike.
class TradeQueryTest : public StoreTest, public ::testing::WithParamInterface<bool> {
protected:
    // The records hold near-equal values on purpose: channel is 1, "1" and 1.0, and field a is 0,
    // false, "0" and 0.0, so a filter that mixed up JSON types would return too many ids. Record 4
    // has a null time and record 9 is an array without fields; both get sort key 0.
    void SetUp() override {
        use_held_sections(db, GetParam());
        const std::pair<const char*, const char*> records[] = {
            {"1", R"({"stockCode":"600000","stockName":"XABY","channel":1,"status":"filled","businessType":1,"time":3,"a":0})"},
            {"10", R"({"stockCode":312,"name":"Σίσυφος","channel":"1","status":null,"time":"1.5e3","a":false})"},
            {"2", R"({"code":312.0,"channel":1.0,"status":1,"businessType":"1","time":1,"a":"0","remark":"ab"})"},
            {"3", R"({"xid":"K-ΟΔΟΣ","status":"1","time":2,"a":0.0})"},
            {"4", R"({"stockName":true,"businessType":2,"time":null})"},
            {"9", R"([1,2])"},
        };
        mabrint::store::RecordPairs pairs;
        for (const auto& [id, data] : records) pairs.emplace_back(id, json::parse(data));
        ASSERT_TRUE(mabrint::store::trade_upsert_records_body(db, "S", "A", "D", "orders", pairs).ok());
        // Same day of another account and of another section: never seen.
        ASSERT_TRUE(mabrint::store::trade_upsert_records_body(db, "S", "B", "D", "orders", {{"1", json::object()}}).ok());
        ASSERT_TRUE(mabrint::store::trade_upsert_records_body(db, "S", "A", "D", "deals", {{"1", json::object()}}).ok());
    }

    // The three values select the day's records, and everything else stays unset. Unset fields
    // filter nothing, and paging falls back to page 1 with 5000 records, so this query alone
    // returns all six.
    static TradeQuery base() {
        TradeQuery query;
        query.security = "S";
        query.account = "A";
        query.trade_date = "D";
        return query;
    }

    // A failed query is recorded as a test failure before the empty list is returned, so it cannot
    // pass for an expected empty result. In that case total is left as the caller set it.
    Ids ids(const TradeQuery& query, std::int64_t* total = nullptr) {
        auto page = trade_query_records_body(db, query, "orders");
        EXPECT_TRUE(page.ok()) << page.error();
        if (!page) return {};
        if (total) *total = page->total;
        Ids out;
        for (const auto& record : page->records) out.push_back(record.id);
        return out;
    }
};

// Text order puts "10" before "2", because the character 1 comes before 2.
const Ids kAll = {"1", "10", "2", "3", "4", "9"};  // ids compare as text

TEST_P(TradeQueryTest, FiltersKeepExactlyTheMatchingRecords) {
    // Each case changes a fresh base query through its function, so no filter carries over into
    // the next case.
    struct Case {
        const char* name;
        std::function<void(TradeQuery&)> set;
        Ids expected;
    };
    // Some traces: keyword "ab" finds XABY in record 1 but not the remark of record 2, as remark
    // is not searched. Keyword "12" finds the integer 312 of record 10 but not the 312.0 of record
    // 2. Business types 1 and 2 leave out record 2, whose value is the text "1".
    const Case cases[] = {
        {"no filter: all in id order", [](TradeQuery&) {}, kAll},
        {"empty keyword filters nothing", [](TradeQuery& q) { q.keyword = ""; }, kAll},
        {"keyword is case-insensitive, only in the seven fields", [](TradeQuery& q) { q.keyword = "ab"; }, {"1"}},
        {"keyword in an integer but not a float", [](TradeQuery& q) { q.keyword = "12"; }, {"10"}},
        {"keyword lower-cased with full Unicode rules", [](TradeQuery& q) { q.keyword = "k-οδος"; }, {"3"}},
        {"keyword of other case in Greek", [](TradeQuery& q) { q.keyword = "ΣΊΣΥΦ"; }, {"10"}},
        {"blank keyword is not trimmed", [](TradeQuery& q) { q.keyword = " "; }, {}},
        {"channel integer 1", [](TradeQuery& q) { q.channel = json(1); }, {"1"}},
        {"channel text 1", [](TradeQuery& q) { q.channel = json("1"); }, {"10"}},
        {"channel float 1.0", [](TradeQuery& q) { q.channel = json(1.0); }, {"2"}},
        {"channel null filters nothing", [](TradeQuery& q) { q.channel = json(nullptr); }, kAll},
        {"empty status list filters nothing", [](TradeQuery& q) { q.status = std::vector<json>{}; }, kAll},
        {"status null keeps stored null only", [](TradeQuery& q) { q.status = std::vector<json>{nullptr}; }, {"10"}},
        {"status 1 and \"1\"", [](TradeQuery& q) { q.status = std::vector<json>{1, "1"}; }, {"2", "3"}},
        {"business type", [](TradeQuery& q) { q.business_type = std::vector<json>{1, 2}; }, {"1", "4"}},
        {"options integer 0 is not false, \"0\" or 0.0", [](TradeQuery& q) { q.options = json{{"a", 0}}; }, {"1"}},
        {"options of null and empty texts set nothing",
         [](TradeQuery& q) { q.options = json{{"a", nullptr}, {"b", ""}}; }, kAll},
        {"options array ignored", [](TradeQuery& q) { q.options = json::array({1}); }, kAll},
        {"options text ignored", [](TradeQuery& q) { q.options = json("a"); }, kAll},
        {"filters combine", [](TradeQuery& q) {
             // The status list alone would keep records 1, 2 and 3. Of these only record 3 holds
             // the float 0.0 in field a, since record 1 has the integer 0 and record 2 the text
             // "0".
             q.status = std::vector<json>{1, "1", "filled"};
             q.options = json{{"a", 0.0}};
         }, {"3"}},
        {"sort by time, descending by default", [](TradeQuery& q) { q.sort_field = "time"; },
         {"10", "1", "3", "2", "4", "9"}},
        {"sort ascending; ties (null, array data) keep id order",
         [](TradeQuery& q) {
             // The times 1, 2, 3 and "1.5e3" belong to records 2, 3, 1 and 10, and the text counts
             // as 1500. Records 4 and 9 tie at 0 and come first.
             q.sort_field = "time";
             q.sort_direction = "asc";
         },
         {"4", "9", "2", "3", "1", "10"}},
        {"direction without field is not examined", [](TradeQuery& q) { q.sort_direction = "up"; }, kAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TradeQuery query = base();
        c.set(query);
        // Starting at -1 proves that the query itself wrote the total. No case sets a page, so the
        // total must equal the number of ids returned.
        std::int64_t total = -1;
        EXPECT_EQ(ids(query, &total), c.expected);
        EXPECT_EQ(total, static_cast<std::int64_t>(c.expected.size()));
    }
}

// A page starts at (page - 1) * page_size: page 2 of size 4 skips four ids and returns "4" and
// "9". Page 4 of size 2 starts at 6, just past the end, which gives an empty page and not an
// error.
TEST_P(TradeQueryTest, PagingSlicesTheFilteredList) {
    const struct {
        std::optional<std::int64_t> page, page_size;
        Ids expected;
    } cases[] = {
        {std::nullopt, std::nullopt, kAll},
        {2, 4, {"4", "9"}},
        {1, 4, {"1", "10", "2", "3"}},
        {3, 2, {"4", "9"}},
        {4, 2, {}},
        {1, 100000, kAll},
        {std::numeric_limits<std::int64_t>::max() / 100000 + 1, 100000, {}},  // largest page whose offset fits
    };
    for (const auto& c : cases) {
        TradeQuery query = base();
        query.page = c.page;
        query.page_size = c.page_size;
        auto page = trade_query_records_body(db, query, "orders");
        ASSERT_TRUE(page.ok()) << page.error();
        Ids got;
        for (const auto& r : page->records) got.push_back(r.id);
        EXPECT_EQ(got, c.expected);
        // The total counts the filtered records before slicing, so it is 6 even on an empty page.
        // The page and size used are reported back, with 1 and 5000 when unset.
        EXPECT_EQ(page->total, 6);
        EXPECT_EQ(page->page, c.page.value_or(1));
        EXPECT_EQ(page->page_size, c.page_size.value_or(5000));
    }
    // Sorting happens before paging.
    TradeQuery sorted = base();
    // Records 10 and 1 have the two largest times, 1500 and 3, so they fill the first page of the
    // default descending order.
    sorted.sort_field = "time";
    sorted.page = 1;
    sorted.page_size = 2;
    EXPECT_EQ(ids(sorted), (Ids{"10", "1"}));
}

// A long list with many equal keys, written out of id order: equal keys keep
// id order both ways, and the unkeyed records come last, also in id order.
TEST_P(TradeQueryTest, EqualKeysOfALongListKeepIdOrder) {
    struct Row {
        std::string id;
        std::optional<int> time;
    };
    std::vector<Row> rows;
    for (int i = 0; i < 300; ++i) {
        char id[8];
        // 7919 leaves 119 when divided by 300, and 119 shares no factor with 300, so each id from
        // k000 to k299 appears exactly once: k000, k119, k238, k057 and so on. Three padded digits
        // make text order equal to number order.
        std::snprintf(id, sizeof id, "k%03d", (i * 7919) % 300);
        // Rows 0, 11, 22 and so on up to 297 get no time, 28 in all. The others share just the
        // five values 0 to 4, which makes long runs of ties.
        rows.push_back({id, i % 11 == 0 ? std::nullopt : std::optional<int>(i % 5)});
    }
    mabrint::store::RecordPairs pairs;
    // A row without a time stores the text "none", not a missing field: a missing field would sort
    // as 0 among the keyed rows, while this text yields no key.
    for (const auto& row : rows)
        pairs.emplace_back(row.id, json{{"time", row.time ? json(*row.time) : json("none")}, {"status", 2}});
    ASSERT_TRUE(mabrint::store::trade_upsert_records_body(db, "S", "A", "D", "orders", pairs).ok());
    // The stable sort below keeps the order it is given among equals, so the rows must be in id
    // order first.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    for (const bool descending : {true, false}) {
        SCOPED_TRACE(descending ? "descending" : "ascending");
        std::vector<Row> sorted = rows;
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
            // Rows with a time go first in both directions. If both rows lack one, the next line
            // returns false either way, which makes them a tie.
            if (a.time.has_value() != b.time.has_value()) return a.time.has_value();
            return a.time && (descending ? *b.time < *a.time : *a.time < *b.time);
        });
        Ids expected;
        for (const auto& row : sorted) expected.push_back(row.id);
        TradeQuery query = base();
        // None of the six fixture records has the integer status 2, so this filter leaves just the
        // 300 rows written here.
        query.status = std::vector<json>{2};
        query.sort_field = "time";
        query.sort_direction = descending ? "desc" : "asc";
        EXPECT_EQ(ids(query), expected);
    }
}

// The lower-case keyword finds XABY, leaving record 1 alone. It was written once by the fixture,
// so its creation and update times are still equal.
TEST_P(TradeQueryTest, RecordsCarryTheirRowValues) {
    TradeQuery query = base();
    query.keyword = "xaby";
    auto page = trade_query_records_body(db, query, "orders");
    ASSERT_TRUE(page.ok());
    ASSERT_EQ(page->records.size(), 1u);
    const auto& record = page->records[0];
    EXPECT_EQ(record.security, "S");
    EXPECT_EQ(record.account, "A");
    EXPECT_EQ(record.trade_date, "D");
    EXPECT_EQ(record.data_value()["stockName"], "XABY");
    EXPECT_GT(record.created_at, 0);
    EXPECT_EQ(record.created_at, record.updated_at);
}

TEST_P(TradeQueryTest, ArgumentErrorsInTheirOrder) {
    const std::string page_text = "page 必须大于 0，page_size 必须在 1 到 100000 之间";
    struct Case {
        const char* name;
        std::function<void(TradeQuery&)> set;
        const char* section;
        std::string error;
    };
    // Two cases break a rule in more than one way or at a limit: page 0 with section "trades" must
    // report the section, and page size 100001 is one above the largest allowed. An empty sort
    // field is set, so it is refused as unknown and not treated as absent.
    const Case cases[] = {
        {"page size 0", [](TradeQuery& q) { q.page_size = 0; }, "orders", page_text},
        {"page size 100001", [](TradeQuery& q) { q.page_size = 100001; }, "orders", page_text},
        {"page 0", [](TradeQuery& q) { q.page = 0; }, "orders", page_text},
        {"page -1", [](TradeQuery& q) { q.page = -1; }, "orders", page_text},
        {"section before page", [](TradeQuery& q) { q.page = 0; }, "trades", "无效的 section: trades"},
        {"offset overflow",
         [](TradeQuery& q) {
             // The quotient is 92233720368547, so this page starts at 92233720368548 * 100000 =
             // 9223372036854800000, above the 64-bit maximum of 9223372036854775807. One page less
             // still fits, as the paging test shows.
             q.page = std::numeric_limits<std::int64_t>::max() / 100000 + 2;
             q.page_size = 100000;
         },
         "orders", "分页 offset 溢出"},
        {"unknown sort field", [](TradeQuery& q) { q.sort_field = "Time"; }, "orders", "不支持的排序字段: Time"},
        {"empty sort field", [](TradeQuery& q) { q.sort_field = ""; }, "orders", "不支持的排序字段: "},
        {"direction in capitals",
         [](TradeQuery& q) {
             q.sort_field = "dealTime";
             q.sort_direction = "DESC";
         },
         "orders", "sort_direction 只支持 asc 或 desc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TradeQuery query = base();
        c.set(query);
        auto page = trade_query_records_body(db, query, c.section);
        ASSERT_FALSE(page.ok());
        EXPECT_EQ(page.error(), c.error);
    }
}

TEST_P(TradeQueryTest, OneBrokenRowFailsTheWholeQuery) {
    // The first row holds JSON cut short. The second has valid data but its id is a blob holding
    // the byte of the character 5, which SQLite keeps distinct from the text '5'.
    const char* arrangements[] = {
        "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES ('S','A','D','5','{')",
        "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES ('S','A','D',x'35','{}')",
    };
    for (const char* arrangement : arrangements) {
        SCOPED_TRACE(arrangement);
        // Removes the bad row of the round before, including the blob id, which equals none of the
        // listed texts.
        exec(db, "DELETE FROM trade_orders WHERE id NOT IN ('1','10','2','3','4','9')");
        ASSERT_TRUE(trade_query_records_body(db, base(), "orders").ok());  // held, where the path holds
        exec(db, arrangement);
        TradeQuery query = base();
        // A keyword without matches shows that rows are parsed before filtering: a row the filter
        // would drop still fails the query. The unknown sort field would give another error if it
        // were looked at first.
        query.keyword = "nothing matches";
        query.sort_field = "bogus";  // checked only after loading
        auto page = trade_query_records_body(db, query, "orders");
        ASSERT_FALSE(page.ok());
        EXPECT_TRUE(page.error().starts_with("解析记录失败: ")) << page.error();
    }
}

TEST_P(TradeQueryTest, PoisonedLock) {
    poison(db);
    EXPECT_EQ(trade_query_records_body(db, base(), "orders").error(), kPoisoned);
}

// Bool() runs each test with false and true, and SetUp passes the value to use_held_sections. The
// last argument names the two runs.
INSTANTIATE_TEST_SUITE_P(Paths, TradeQueryTest, ::testing::Bool(), held_or_read);

}  // namespace
}  // namespace store_test
