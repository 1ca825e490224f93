/*
 * Pins how the trade tables are created and how records, pages and counters are written as JSON.
 * Replies are mostly compared as exact text, so member order, escapes and number form count. The
 * compact rows form is instead decoded here by hand, following its key lists and its flat list of
 * values, and compared with the source data. Records carry their data either directly or as shared
 * held data, and both must give the same text.
 */
#include <set>

#include "store/trade_records.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::store::create_trade_tables;
using mabrint::store::section_table;
using mabrint::store::TradeRecord;
using mabrint::store::TradeRecordPage;
using mabrint::store::TradeSequence;
using nlohmann::json;

TEST(SectionTable, MapsExactlyTheThreeSections) {
    const std::pair<const char*, const char*> valid[] = {
        {"orders", "trade_orders"}, {"deals", "trade_deals"}, {"logs", "trade_logs"}};
    for (const auto& [section, table] : valid) EXPECT_EQ(section_table(section).value(), table);
    // Matching is exact, case and blanks included, and a table's own name is not a section. The
    // refused text comes back in the error as given.
    for (const char* bad : {"Orders", "order", "trade_orders", " deals", "", "logs; DROP TABLE kv_store"}) {
        auto table = section_table(bad);
        ASSERT_FALSE(table.ok()) << bad;
        EXPECT_EQ(table.error(), std::string("无效的 section: ") + bad);
    }
}

TEST(CreateTradeTables, CreatesFourTablesOnceAndLogsTwoLines) {
    TempDir tmp;
    auto db = Database::init(tmp.path(), {});
    ASSERT_TRUE(db.ok());
    // The second run meets tables that already exist; it has to succeed and log the same two
    // lines.
    for (int run = 0; run < 2; ++run) {
        LogRecorder log;
        {
            auto locked = db->lock();
            ASSERT_TRUE(create_trade_tables(locked.value(), log.writer()).ok());
        }
        EXPECT_EQ(log.lines(), (std::vector<std::pair<std::string, std::string>>{
                                   {"trade_create_tables_start", "create_trade_tables"},
                                   {"trade_create_tables_ok", "create_trade_tables"}}));
    }
    EXPECT_EQ(scalar(db.value(),
                     "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' AND name LIKE "
                     "'trade_%' ORDER BY name)"),
              "trade_deals,trade_logs,trade_orders,trade_sequence");

    const auto before = now_seconds();
    // Both times and both numbers are left to the tables' defaults; the clock readings on either
    // side bound the times.
    exec(db.value(),
         "INSERT INTO trade_orders (security, account, trade_date, id, data) VALUES ('s','a','d','1','{}');"
         "INSERT INTO trade_sequence (security, account, trade_date) VALUES ('s','a','d');");
    const auto after = now_seconds();
    auto times = rows(db.value(), "SELECT created_at, updated_at FROM trade_orders")[0];
    for (const auto& t : times) {
        EXPECT_GE(std::stoll(t), before);
        EXPECT_LE(std::stoll(t), after);
    }
    EXPECT_EQ(rows(db.value(), "SELECT order_seq, deal_seq FROM trade_sequence")[0],
              (std::vector<std::string>{"0", "0"}));
}

TEST(CreateTradeTables, StopsAtTheFirstFailingTable) {
    TempDir tmp;
    auto db = Database::init(tmp.path(), {});
    ASSERT_TRUE(db.ok());
    // In SQLite an index and a table can't share a name, so this index makes creating trade_deals
    // fail.
    exec(db.value(), "CREATE TABLE t(x); CREATE INDEX trade_deals ON t(x);");
    LogRecorder log;
    auto locked = db->lock();
    auto st = create_trade_tables(locked.value(), log.writer());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "创建 trade_deals 表失败: there is already an index named trade_deals");
    EXPECT_EQ(log.steps(), (std::vector<std::string>{"trade_create_tables_start"}));
}

TEST(TradeJson, RecordsPagesAndSequencesKeepTheirDeclaredMemberOrder) {
    // The outer members keep a fixed order, but nlohmann's json sorts an object's keys, so z, a, m
    // inside data come out as a, m, z.
    TradeRecord record{"券商\"1", "acc\\", "20240102", "7", json::parse(R"({"z":1,"a":[1.5,null],"m":"\n"})"), -5, 0, nullptr};
    std::string text;
    mabrint::store::serialize_trade_record(text, record);
    EXPECT_EQ(text,
              R"({"security":"券商\"1","account":"acc\\","trade_date":"20240102","id":"7",)"
              R"("data":{"a":[1.5,null],"m":"\n","z":1},"created_at":-5,"updated_at":0})");

    TradeRecord scalar_data{"s", "a", "d", "x", json("text"), 1, 2, nullptr};
    TradeRecordPage page{{scalar_data}, 12, 3, 5};
    EXPECT_EQ(mabrint::store::serialize_trade_page(page),
              R"({"records":[{"security":"s","account":"a","trade_date":"d","id":"x","data":"text",)"
              R"("created_at":1,"updated_at":2}],"total":12,"page":3,"page_size":5})");
    EXPECT_EQ(mabrint::store::serialize_trade_page(TradeRecordPage{{}, 0, 1, 5000}),
              R"({"records":[],"total":0,"page":1,"page_size":5000})");

    EXPECT_EQ(mabrint::store::serialize_trade_sequence(TradeSequence{"s", "a", "d", 2, -1, 0}),
              R"({"security":"s","account":"a","trade_date":"d","cluster":2,"order_seq":-1,"deal_seq":0})");
    EXPECT_EQ(mabrint::store::trade_record_response(std::nullopt), "null");
    EXPECT_EQ(mabrint::store::trade_record_response(scalar_data),
              R"({"security":"s","account":"a","trade_date":"d","id":"x","data":"text","created_at":1,"updated_at":2})");
}

// Rows name each list of members once; read back the way the page does, every
// record is its id and data again, whatever mix of shapes and kinds a page holds.
TEST(TradeJson, RowsReadBackToEveryRecordsData) {
    // Records 1, 2, 5 and 9 share the members a, b, c; 3 and 8 share "only"; 6 is an empty object.
    // 4, 7 and 10 are not objects and so have no list of keys. 9007199254740993 is 2^53 + 1, which
    // a double can't hold, so it shows whether integers stay integers.
    const std::vector<std::pair<std::string, json>> cases = {
        {"1", json::parse(R"({"b":"名\"称","a":[1.5,{"x":null}],"c":9007199254740993})")},
        {"2", json::parse(R"({"b":"x","a":-1,"c":0.1})")},
        {"3", json::parse(R"({"only":true})")},
        {"4", json("plain text")},
        {"5", json::parse(R"({"a":2,"b":"y","c":3})")},
        {"6", json::parse("{}")},
        {"7", json::array({1, "二"})},
        {"8", json::parse(R"({"only":false})")},
        {"9", json::parse(R"({"b":"z","a":[],"c":-2})")},
        {"10", json(4)},
    };
    // Held and plain data are written alike, held with its row text or
    // without, in any mix of shapes.
    const std::set<std::string> held = {"5", "8", "9", "10"}, held_bare = {"2"};
    // plain gets the same records with their data set directly, as the reference text for the held
    // forms.
    TradeRecordPage page{{}, 40, 2, 7}, plain = page;
    for (const auto& [id, data] : cases) {
        TradeRecord record{"s", "a", "d", id, {}, 1, 2, nullptr};
        plain.records.push_back(record);
        plain.records.back().data = data;
        if (held.count(id)) {
            auto both = mabrint::store::make_held_data(data);
            record.held_data = both.data;
            record.held_row = both.row;
        } else if (held_bare.count(id)) {
            // Without the prepared row text the writer has to build the row from the held value
            // itself.
            record.held_data = std::make_shared<const json>(data);
        } else {
            record.data = data;
        }
        page.records.push_back(std::move(record));
    }
    const auto text = mabrint::store::serialize_trade_rows(page);
    EXPECT_EQ(text, mabrint::store::serialize_trade_rows(plain));
    const auto reply = json::parse(text);
    EXPECT_EQ(reply["total"], 40);
    EXPECT_EQ(reply["page"], 2);
    EXPECT_EQ(reply["page_size"], 7);
    EXPECT_EQ(reply["keys"].size(), 3u);  // {a,b,c} three times, {only} twice, {} once
    // One flat list: shape, id, then the shape's values (or the data itself).
    const auto& rows = reply["rows"];
    std::size_t at = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        ASSERT_LT(at + 2, rows.size() + 1) << "rows end before record " << i;
        const json& shape = rows[at];
        EXPECT_EQ(rows[at + 1], cases[i].first);
        json data;
        // -1 marks data that is not an object: the whole value takes one slot, so the entry is
        // three long.
        if (shape == -1) {
            data = rows[at + 2];
            at += 3;
        } else {
            data = json::object();
            // An object's entry is two slots plus one value per key, in the order of that key
            // list: five for record 1, two for record 6.
            const auto& keys = reply["keys"][shape.get<std::size_t>()];
            ASSERT_LE(at + 2 + keys.size(), rows.size());
            for (std::size_t k = 0; k < keys.size(); ++k) data[keys[k].get<std::string>()] = rows[at + 2 + k];
            at += 2 + keys.size();
        }
        EXPECT_EQ(data, cases[i].second) << cases[i].first;
        // nlohmann compares 1 and 1.0 as equal, so the texts are compared as well.
        EXPECT_EQ(data.dump(), cases[i].second.dump()) << cases[i].first;  // number kinds kept
    }
    // Four entries of five slots, five of three and one of two: 37 in all.
    EXPECT_EQ(at, rows.size());  // nothing after the last record
    // Bytes that are not UTF-8 become U+FFFD, held or not.
    const json bad = {{"name", std::string("x\xff")}};
    TradeRecord bare{"s", "a", "d", "b", bad, 1, 2, nullptr};
    TradeRecord kept = bare;
    // Emptied so that the text can come only from the held data.
    kept.data = nullptr;
    std::tie(kept.held_data, kept.held_row) = [&] {
        auto both = mabrint::store::make_held_data(bad);
        return std::pair(both.data, both.row);
    }();
    const auto bad_text = mabrint::store::serialize_trade_rows(TradeRecordPage{{bare}, 1, 1, 1});
    // nlohmann's dump() throws on invalid UTF-8 by default; here the byte FF has to come out as
    // the three bytes EF BF BD.
    EXPECT_NE(bad_text.find("x\xEF\xBF\xBD"), std::string::npos) << bad_text;
    EXPECT_EQ(mabrint::store::serialize_trade_rows(TradeRecordPage{{kept}, 1, 1, 1}), bad_text);
    EXPECT_EQ(mabrint::store::serialize_trade_rows(TradeRecordPage{{}, 0, 1, 5000}),
              R"({"keys":[],"rows":[],"total":0,"page":1,"page_size":5000,"order":0})");
}

}  // namespace
}  // namespace store_test
