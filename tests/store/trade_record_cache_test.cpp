// Writes between two queries show in the second, whichever way the query
// answers: from held sections or from the table read anew.
#include <random>

#include "store/trade_cache.hpp"
#include "store/trade_records.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::store::RecordPairs;
using mabrint::store::TradeQuery;
using nlohmann::json;
using Ids = std::vector<std::string>;
namespace st = mabrint::store;

// Fixture for tests that write between queries. It starts with times 1, 2 and 3 on records 1, 2
// and 3, and its query sorts by time, so a changed time shows as a changed place in the list.
class TradeCacheWritesTest : public StoreTest, public ::testing::WithParamInterface<bool> {
protected:
    // The closing query matters as much as the write: in the held mode it loads the section, so
    // each test begins with a copy that a later write could leave out of date.
    void SetUp() override {
        use_held_sections(db, GetParam());
        ASSERT_TRUE(st::trade_upsert_records_body(db, "S", "A", "D", "orders",
                                                  {{"1", json{{"time", 1}, {"status", 1}}},
                                                   {"2", json{{"time", 2}, {"status", 2}}},
                                                   {"3", json{{"time", 3}, {"status", 1}}}})
                        .ok());
        // Held before every write below.
        ASSERT_EQ(ids(), (Ids{"3", "2", "1"}));
    }

    // No direction is set, so the order is descending and record 3 comes first.
    static TradeQuery query() {
        TradeQuery q;
        q.security = "S";
        q.account = "A";
        q.trade_date = "D";
        q.sort_field = "time";
        return q;
    }

    // The default argument builds a new query for each call, so changes to one made elsewhere do
    // not reach it. A failed query is recorded as a test failure and gives an empty list.
    Ids ids(TradeQuery q = query()) {
        auto page = st::trade_query_records_body(db, q, "orders");
        EXPECT_TRUE(page.ok()) << page.error();
        Ids out;
        if (page)
            for (const auto& r : page->records) out.push_back(r.id);
        return out;
    }

    // Failures come back as JSON texts and not as test failures. The callers compare with an
    // object, so a text cannot match, and the mismatch printed by the test then carries the
    // reason.
    json data_of(const std::string& id) {
        auto page = st::trade_query_records_body(db, query(), "orders");
        if (!page) return "query failed: " + page.error();
        for (const auto& r : page->records)
            if (r.id == id) return r.data_value();
        return "missing";
    }
};

TEST_P(TradeCacheWritesTest, MergeShowsInTheNextQuery) {
    // Rows made before today's writes; held again after the raw update.
    exec(db, "UPDATE trade_orders SET created_at = 5");
    // This query comes between the raw update and the merge so that the section is held again.
    // Without it the merge would find nothing held to keep in step.
    ASSERT_EQ(ids(), (Ids{"3", "2", "1"}));
    ASSERT_TRUE(st::trade_merge_records_body(db, "S", "A", "D", "orders",
                                             {{"1", json{{"time", 9}}}, {"4", json{{"time", 0}, {"status", 1}}}})
                    .ok());
    // The merge gives record 1 time 9 and adds record 4 with time 0, so the order 9, 3, 2, 0 reads
    // 1, 3, 2, 4.
    EXPECT_EQ(ids(), (Ids{"1", "3", "2", "4"}));
    EXPECT_EQ(data_of("1"), (json{{"status", 1}, {"time", 9}}));  // merged, not replaced
    TradeQuery filtered = query();
    // Record 1 passes this filter although its patch had no status, because the merge kept the
    // stored 1.
    filtered.status = std::vector<json>{1};
    EXPECT_EQ(ids(filtered), (Ids{"1", "3", "4"}));
    // The held times are the row's: created_at kept, updated_at rewritten.
    auto page = st::trade_query_records_body(db, query(), "orders");
    ASSERT_TRUE(page.ok());
    for (const auto& r : page->records) {
        // Two truths are compared: created_at is 5 exactly for the records that existed before the
        // merge. Record 4 was inserted by the merge and has its own creation time.
        EXPECT_EQ(r.created_at == 5, r.id != "4") << r.id;
        // Comparing with the column read by SQL catches a held copy whose times drifted from the
        // row, which the ids and data would not show.
        EXPECT_EQ(std::to_string(r.created_at), scalar(db, "SELECT created_at FROM trade_orders WHERE id = '" + r.id + "'"));
        EXPECT_EQ(std::to_string(r.updated_at), scalar(db, "SELECT updated_at FROM trade_orders WHERE id = '" + r.id + "'"));
    }
}

TEST_P(TradeCacheWritesTest, WritesBetweenPagesOfOneListShowInTheLaterPage) {
    // One page of a list as the page reads it: two records at a time.
    auto page = [&](TradeQuery q, std::int64_t number) {
        // The query is taken by value, so numbering the page here leaves the caller's query
        // unpaged for its next use.
        q.page = number;
        q.page_size = 2;
        auto read = st::trade_query_records_body(db, q, "orders");
        EXPECT_TRUE(read.ok()) << read.error();
        std::pair<Ids, std::int64_t> out;
        if (!read) return out;
        for (const auto& r : read->records) out.first.push_back(r.id);
        out.second = read->total;
        return out;
    };
    using Page = std::pair<Ids, std::int64_t>;
    const TradeQuery all = query();
    TradeQuery status_one = query();
    status_one.status = std::vector<json>{1};
    // These first pages make both lists, the full one and the filtered one, known before the
    // writes that follow.
    EXPECT_EQ(page(all, 1), (Page{{"3", "2"}, 3}));
    EXPECT_EQ(page(status_one, 1), (Page{{"3", "1"}, 2}));
    auto before = st::trade_query_records_body(db, query(), "orders");
    ASSERT_TRUE(before.ok());
    // The text is taken now, to be compared at the end. A page that shared changing data with the
    // held section would by then read differently.
    const auto before_text = st::serialize_trade_page(before.value());

    ASSERT_TRUE(st::trade_merge_records_body(db, "S", "A", "D", "orders",
                                             {{"3", json{{"time", 0}}}, {"4", json{{"time", 0}, {"status", 1}}}})
                    .ok());
    EXPECT_EQ(page(all, 2), (Page{{"3", "4"}, 4}));  // 2, 1, then 3 and 4 tied in id order
    // Status 1 now covers records 1, 3 and 4 with times 1, 0 and 0, so the first page takes 1 and
    // 3 and the second holds just 4.
    EXPECT_EQ(page(status_one, 2), (Page{{"4"}, 3}));
    // Replacing record 2 gives it status 1 as well as time 5. The filtered list becomes 2, 1, 3,
    // 4: a record that entered by a changed status pushes 3 onto the second page.
    ASSERT_TRUE(st::trade_upsert_records_body(db, "S", "A", "D", "orders", {{"2", json{{"time", 5}, {"status", 1}}}}).ok());
    EXPECT_EQ(page(status_one, 2), (Page{{"3", "4"}, 4}));
    // With 3 gone the full list is 2, 1, 4, so the second page shrinks to one record and the total
    // falls to 3.
    ASSERT_TRUE(st::trade_delete_records_body(db, "S", "A", "D", "orders", {"3"}).ok());
    EXPECT_EQ(page(all, 2), (Page{{"4"}, 3}));
    // A page read before the writes still says what was there when it was read.
    EXPECT_EQ(st::serialize_trade_page(before.value()), before_text);
}

// A reader that fetches a list page by page needs to know whether two pages were cut from the same
// order. The number answers that: equal and not zero means the same list, unchanged between the
// reads.
TEST_P(TradeCacheWritesTest, PagesOfOneUnchangedListShareTheNumberOfTheirOrder) {
    // A page's order number, as the page reads it from the rows it is sent.
    auto order_of = [&](TradeQuery q, std::int64_t number) -> std::uint64_t {
        q.page = number;
        q.page_size = 2;
        auto read = st::trade_query_records_body(db, q, "orders");
        EXPECT_TRUE(read.ok()) << read.error();
        if (!read) return 0;
        // The serialized rows must carry the same number as the result itself, under the key
        // "order".
        EXPECT_EQ(json::parse(st::serialize_trade_rows(read.value()))["order"], read->order);
        return read->order;
    };
    TradeQuery status_one = query();
    status_one.status = std::vector<json>{1};
    const auto first = order_of(query(), 1);
    const auto other = order_of(status_one, 1);
    // Zero is the number for no known order, so in this mode there is nothing more to compare and
    // the test ends.
    if (!GetParam()) {
        // read from the table: no order is kept, so no two pages are known to fit
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(other, 0u);
        return;
    }
    EXPECT_NE(first, 0u);
    EXPECT_NE(other, 0u);
    // The same records under another filter are another list and need their own number.
    EXPECT_NE(other, first);
    EXPECT_EQ(order_of(query(), 2), first);  // another list's read between changes nothing
    // The new record 4 belongs to both lists, so the write changes both orders.
    ASSERT_TRUE(st::trade_merge_records_body(db, "S", "A", "D", "orders", {{"4", json{{"time", 4}, {"status", 1}}}}).ok());
    const auto after = order_of(query(), 2);
    EXPECT_NE(after, 0u);
    // Being different from both earlier numbers shows that a number is not handed out again after
    // a write. A reused one would make an old page seem to fit a new one.
    EXPECT_NE(after, first);
    EXPECT_NE(after, other);
    // After the write the two pages of the filtered list agree again, so numbers change with the
    // list and not with each read.
    EXPECT_EQ(order_of(status_one, 2), order_of(status_one, 1));
}

TEST_P(TradeCacheWritesTest, UpsertAndDeleteShowInTheNextQuery) {
    exec(db, "UPDATE trade_orders SET created_at = 5");  // raw: the held section is forgotten
    EXPECT_EQ(ids(), (Ids{"3", "2", "1"}));
    ASSERT_TRUE(st::trade_upsert_records_body(db, "S", "A", "D", "orders", {{"2", json{{"time", 7}}}}).ok());
    // Record 2 moves from the middle to the front, its time having gone from 2 to 7.
    EXPECT_EQ(ids(), (Ids{"2", "3", "1"}));
    EXPECT_EQ(data_of("2"), (json{{"time", 7}}));  // replaced whole
    // An upsert replaces the row together with its creation time, unlike a merge, which keeps it.
    // The 5 set above must therefore be gone.
    EXPECT_NE(scalar(db, "SELECT created_at FROM trade_orders WHERE id = '2'"), "5");

    // Record 3 is listed twice and "nope" does not exist. The result counts rows really removed,
    // which makes 1, and neither the repeat nor the unknown id is an error.
    auto deleted = st::trade_delete_records_body(db, "S", "A", "D", "orders", {"3", "3", "nope"});
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ(deleted.value(), 1u);
    EXPECT_EQ(ids(), (Ids{"2", "1"}));
    // Other days and sections are other records.
    ASSERT_TRUE(st::trade_delete_records_body(db, "S", "A", "E", "orders", {"1"}).ok());
    // Record 1 exists in the orders of day D, and the same id is deleted here from another
    // section. Dropping it from the held orders by id alone would lose it from the list below.
    ASSERT_TRUE(st::trade_delete_records_body(db, "S", "A", "D", "deals", {"1"}).ok());
    EXPECT_EQ(ids(), (Ids{"2", "1"}));
}

TEST_P(TradeCacheWritesTest, FailedWritesLeaveTheAnswerAsTheTableIs) {
    // A merge that fails half way is rolled back whole.
    auto merged = st::trade_merge_records_body(db, "S", "A", "D", "orders",
                                               {{"1", json{{"time", 9}}}, {"2", 5}});
    // The patch for record 2 is the number 5, not an object, so the merge fails after record 1 was
    // patched. If that first patch had survived, record 1 with time 9 would lead the list.
    ASSERT_FALSE(merged.ok());
    EXPECT_EQ(ids(), (Ids{"3", "2", "1"}));
    // An upsert keeps the records written before its failure.
    exec(db, "CREATE TRIGGER no_x BEFORE INSERT ON trade_orders WHEN NEW.id = 'x' BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // The trigger stops the insert of 'x' only. Record 5 comes before it and stays, while record 6
    // comes after it and is not written.
    auto upserted = st::trade_upsert_records_body(db, "S", "A", "D", "orders",
                                                  {{"5", json{{"time", 5}}}, {"x", json::object()}, {"6", json::object()}});
    ASSERT_FALSE(upserted.ok());
    EXPECT_EQ(ids(), (Ids{"5", "3", "2", "1"}));
    // Writes inside a transaction opened outside the store, then rolled back.
    exec(db, "BEGIN");
    // Within the open transaction this connection sees its own uncommitted row, so record 7 with
    // time 8 must lead.
    ASSERT_TRUE(st::trade_upsert_records_body(db, "S", "A", "D", "orders", {{"7", json{{"time", 8}}}}).ok());
    EXPECT_EQ(ids(), (Ids{"7", "5", "3", "2", "1"}));
    // The rollback takes the row out of the table without a call to a store function, and an
    // answer that still listed 7 would show a held copy that outlived it.
    exec(db, "ROLLBACK");
    EXPECT_EQ(ids(), (Ids{"5", "3", "2", "1"}));
}

TEST_P(TradeCacheWritesTest, WritesOutsideTheStoreBodiesShow) {
    // The cases run in order on one table, and each starts from what the one before left. After
    // the insert of 8, for instance, setting record 3 to time 0 gives 8, 2, 1, 3. Moving or
    // removing a case changes the lists expected after it.
    const struct {
        const char* name;
        const char* sql;
        Ids expected;
    } cases[] = {
        {"insert", "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES ('S','A','D','8','{\"time\":8}')",
         {"8", "3", "2", "1"}},
        {"update", "UPDATE trade_orders SET data = '{\"time\":0}' WHERE id = '3'", {"8", "2", "1", "3"}},
        {"delete one", "DELETE FROM trade_orders WHERE id = '8'", {"2", "1", "3"}},
        {"delete all (SQLite's truncation calls no hook)", "DELETE FROM trade_orders", {}},
        {"table rebuilt",
         "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES ('S','A','D','a','{}');"
         "CREATE TABLE t2 AS SELECT * FROM trade_orders; DROP TABLE trade_orders;"
         "CREATE TABLE trade_orders ( security TEXT NOT NULL, account TEXT NOT NULL, trade_date TEXT NOT NULL, id TEXT "
         "NOT NULL, data TEXT NOT NULL, created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, "
         "PRIMARY KEY (security, account, trade_date, id) );"
         "INSERT INTO trade_orders SELECT * FROM t2 WHERE 0; DROP TABLE t2;",
         {}},
        {"trigger writing another record during a merge",
         "CREATE TRIGGER echo AFTER UPDATE ON trade_orders WHEN NEW.id = 'b' BEGIN "
         "INSERT OR REPLACE INTO trade_orders (security, account, trade_date, id, data) VALUES ('S','A','D','c','{\"time\":3}'); END;"
         "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES ('S','A','D','b','{\"time\":1}')",
         {"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(db, c.sql);
        EXPECT_EQ(ids(), c.expected);
    }
    // The trigger fires inside a store body's own statement.
    ASSERT_TRUE(st::trade_merge_records_body(db, "S", "A", "D", "orders", {{"b", json{{"time", 2}}}}).ok());
    // The merge updates b to time 2, and the trigger then writes c with time 3. The store was
    // asked to write b only, so c shows that side effects of its own statement are noticed too.
    EXPECT_EQ(ids(), (Ids{"c", "b"}));
}

TEST_P(TradeCacheWritesTest, ClearAndCleanupShow) {
    // Makes record 2 look long untouched, while 1 and 3 keep the update time of the fixture's
    // write.
    exec(db, "UPDATE trade_orders SET updated_at = 1 WHERE id = '2'");
    // Loads the section again after the raw update, so that the cleanup has a held copy to
    // correct.
    EXPECT_EQ(ids(), (Ids{"3", "2", "1"}));
    auto cleaned = st::trade_cleanup_expired_body(db, 1);
    ASSERT_TRUE(cleaned.ok());
    // Just record 2 was old enough to go. The clear below then removes the rest.
    EXPECT_EQ(ids(), (Ids{"3", "1"}));
    ASSERT_TRUE(st::trade_clear_cache_body(db).ok());
    EXPECT_EQ(ids(), Ids{});
}

// SQLite's update and commit hooks report the work of their own connection only, so a commit made
// elsewhere has to be noticed in another way.
TEST_P(TradeCacheWritesTest, CommitsOfAnotherConnectionShow) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "app.db").c_str(), &other), SQLITE_OK);
    // Waits up to five seconds for a lock held by the fixture's connection before reporting that
    // the database is busy.
    sqlite3_busy_timeout(other, 5000);
    ASSERT_EQ(sqlite3_exec(other, "UPDATE trade_orders SET data = '{\"time\":5}' WHERE id = '1'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    // The other connection gave record 1 time 5, which moves it from last to first.
    EXPECT_EQ(ids(), (Ids{"1", "3", "2"}));
}

TEST_P(TradeCacheWritesTest, MergesStartFromTheLatestRecord) {
    // An id twice in one batch: the second patch goes onto the first's result.
    ASSERT_TRUE(st::trade_merge_records_body(db, "S", "A", "D", "orders",
                                             {{"1", json{{"time", 9}}}, {"1", json{{"status", 5}}}})
                    .ok());
    // Had both patches started from the stored record, the second would have brought back time 1.
    EXPECT_EQ(data_of("1"), (json{{"status", 5}, {"time", 9}}));
    // Another connection's commit, with no query in between.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "app.db").c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    ASSERT_EQ(sqlite3_exec(other, "UPDATE trade_orders SET data = '{\"time\":4,\"status\":2,\"x\":1}' WHERE id = '2'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(other);
    ASSERT_TRUE(st::trade_merge_records_body(db, "S", "A", "D", "orders", {{"2", json{{"status", 3}}}}).ok());
    // Both time 4 and the field x come from the other connection's commit. A merge onto the older
    // held record would have written back time 2 without x, losing that commit.
    EXPECT_EQ(data_of("2"), (json{{"status", 3}, {"time", 4}, {"x", 1}}));
    // The times are now 9, 4 and 3 for records 1, 2 and 3.
    EXPECT_EQ(ids(), (Ids{"1", "2", "3"}));
}

INSTANTIATE_TEST_SUITE_P(Paths, TradeCacheWritesTest, ::testing::Bool(), held_or_read);

// Random records and random writes: the held answer is byte for byte the
// answer of a second connection reading the table anew.
TEST(TradeCacheAgreement, HeldAnswersMatchTheTableUnderRandomWrites) {
    TempDir dir;
    Database held = open_store(dir.path());
    // Both connections open the same database, but writes below go through the first only. The
    // second thus reads what was really committed and serves as the reference.
    Database fresh = open_store(dir.path());
    use_held_sections(fresh, false);

    // The seed is fixed, so a round that fails can be run again.
    std::mt19937 random(16);
    // Gives a number from 0 to n - 1, so n must be above zero.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The list mixes numbers, numeric texts, both zeros, NaN, infinity, null and values without a
    // key, so ties and unkeyed records turn up often. 7 and "7" also give the keyword query
    // something to find.
    const json values[] = {nullptr, 1, -1, 2.5, -0.0, 0.0, "3", "1.5e3", "09:30", "nan", "-inf", true, json::array(),
                           json::object(), 7, "7"};
    auto random_data = [&]() {
        json data = json::object();
        // A field is left out one time in four, which mixes missing fields with stored nulls.
        for (const char* field : {"time", "dealTime", "entrustTime", "status", "stockCode", "channel"})
            if (pick(4) != 0) data[field] = values[pick(static_cast<int>(std::size(values)))];
        return data;
    };
    // With just 200 ids, later rounds often hit records that already exist, so merges,
    // replacements and deletes do real work.
    auto random_id = [&]() { return std::to_string(pick(200)); };

    auto queries = [&]() {
        // Three fields in two directions with three queries each make 18 per round: a second page
        // of 30, a status filter without paging, and a keyword search without a sort field. The
        // same query object is reused, so each step must clear what the next should not inherit.
        std::vector<TradeQuery> out;
        for (const char* field : {"time", "dealTime", "entrustTime"})
            for (const char* direction : {"asc", "desc"}) {
                TradeQuery q;
                q.security = "S";
                q.account = "A";
                q.trade_date = "D";
                q.sort_field = field;
                q.sort_direction = direction;
                q.page = 2;
                q.page_size = 30;
                out.push_back(q);
                q.page = std::nullopt;
                q.page_size = std::nullopt;
                q.status = std::vector<json>{1, "3", nullptr};
                out.push_back(q);
                q.status = std::nullopt;
                q.keyword = "7";
                // The direction stays set, but it is not examined without a sort field, so this
                // result is in id order.
                q.sort_field = std::nullopt;
                out.push_back(q);
            }
        return out;
    };

    // The table is not reset between rounds, so a held copy that went wrong in one round can still
    // show in a later one.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        switch (pick(3)) {
            case 0: {
                RecordPairs patches;
                for (int i = 0; i < 20; ++i) patches.emplace_back(random_id(), random_data());
                // Fails, and is rolled back, when it meets a record that is no object.
                (void)st::trade_merge_records_body(held, "S", "A", "D", "orders", patches);
                break;
            }
            case 1: {
                RecordPairs records;
                // One record in five is a plain number and not an object. Such records get sort
                // key 0, and they are what can make a later merge fail.
                for (int i = 0; i < 5; ++i) records.emplace_back(random_id(), pick(5) ? random_data() : json(pick(9)));
                ASSERT_TRUE(st::trade_upsert_records_body(held, "S", "A", "D", "orders", records).ok());
                break;
            }
            default: {
                std::vector<std::string> ids;
                // The ids may repeat or be unknown, and the delete must still succeed.
                for (int i = 0; i < 10; ++i) ids.push_back(random_id());
                ASSERT_TRUE(st::trade_delete_records_body(held, "S", "A", "D", "orders", ids).ok());
            }
        }
        // The comparison runs after failed merges too, where the held answer has to match a table
        // that was rolled back.
        for (const auto& q : queries()) {
            auto ours = st::trade_query_records_body(held, q, "orders");
            auto table = st::trade_query_records_body(fresh, q, "orders");
            ASSERT_TRUE(ours.ok() && table.ok());
            // The whole page is compared as text, so a difference in data, order or total shows,
            // not just a wrong list of ids.
            ASSERT_EQ(st::serialize_trade_page(ours.value()), st::serialize_trade_page(table.value()));
            // Held records write their rows from text kept since their last write.
            // (Only held answers number the order they were cut from.)
            ours->order = table->order;
            ASSERT_EQ(st::serialize_trade_rows(ours.value()), st::serialize_trade_rows(table.value()));
        }
    }
}

}  // namespace
}  // namespace store_test
