/*
 * Covers the key-value functions and the db_ commands that add a change event to them. Values go
 * in as JSON, are kept as compact text in one row per key, and are parsed again on reading. The
 * commands write first, release the lock and then call the emitter, so a failed write gives no
 * event and a failing emitter does not undo a write. The tests look at the table directly through
 * SQL helpers, or plant rows there that kv_set would not produce.
 */
#include <limits>

#include "store/kv_store.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::store::db_clear;
using mabrint::store::db_delete;
using mabrint::store::db_set;
using mabrint::store::kv_clear;
using mabrint::store::kv_delete;
using mabrint::store::kv_get;
using mabrint::store::kv_set;
using nlohmann::json;

// Records each event twice: as a parsed value for comparing content, and as the text sent out,
// where member order is still visible. The emitter captures this object by pointer, so the object
// must outlive it.
struct Emitted {
    std::vector<std::pair<std::string, json>> events;
    std::vector<std::string> texts;  // as the page receives them
    mabrint::EventEmitter emitter() {
        return [this](const std::string& name, const json& payload) {
            events.emplace_back(name, mabrint::parsed_json(payload));
            // A raw payload carries finished JSON text as binary bytes, which are copied as they
            // are. Other payloads are serialized here.
            texts.push_back(mabrint::is_raw_json(payload)
                                ? std::string(payload.get_binary().begin(), payload.get_binary().end())
                                : payload.dump());
        };
    }
};

class KvStoreTest : public StoreTest {};

TEST_F(KvStoreTest, ValuesRoundTripInCompactSortedForm) {
    const struct {
        const char* name;
        const char* page_json;
        // Expected both in the table and when the value read back is dumped again, so a round trip
        // may not change the text. For example, 1.0 must not turn into 1, and the largest unsigned
        // 64-bit integer must keep all its digits.
        const char* stored;
    } cases[] = {
        {"members sorted, blanks dropped", R"({"b": 2, "a": {"d": [1, 2.5], "c": null}})",
         R"({"a":{"c":null,"d":[1,2.5]},"b":2})"},
        {"string keeps its quotes", R"("hello")", R"("hello")"},
        {"null is a value", "null", "null"},
        {"non-ASCII and solidus literal, controls escaped", R"(["中文/x", "tab\there\u0001"])",
         "[\"中文/x\",\"tab\\there\\u0001\"]"},
        {"integers and floats stay apart", "[1, 1.0, -3, 18446744073709551615]", "[1,1.0,-3,18446744073709551615]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json value = json::parse(c.page_json);
        ASSERT_TRUE(kv_set(db, "key", value).ok());
        EXPECT_EQ(scalar(db, "SELECT value FROM kv_store WHERE key = 'key'"), c.stored);
        auto read = kv_get(db, "key");
        ASSERT_TRUE(read.ok()) << read.error();
        // A stored null has to pass this too: it is a present value, unlike a missing key.
        ASSERT_TRUE(read.value().has_value());
        EXPECT_EQ(read.value()->dump(), c.stored);
    }
}

TEST_F(KvStoreTest, MissingKeyReadsAsEmpty) {
    auto read = kv_get(db, "never");
    // A missing key is a success without a value, so callers have to check has_value() before
    // using the result.
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read.value().has_value());
}

TEST_F(KvStoreTest, SecondWriteReplacesTheRowAndItsTime) {
    ASSERT_TRUE(kv_set(db, "k", 1).ok());
    // An old time is planted because two quick writes could fall in the same second, and an
    // unchanged timestamp would then go unnoticed.
    exec(db, "UPDATE kv_store SET updated_at = 5 WHERE key = 'k'");
    const auto before = now_seconds();
    ASSERT_TRUE(kv_set(db, "k", 2).ok());
    const auto after = now_seconds();
    auto stored = rows(db, "SELECT value, updated_at FROM kv_store");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0], "2");
    // The clock readings on both sides of the write bracket the new time, so the check does not
    // depend on how fast the test runs.
    EXPECT_GE(std::stoll(stored[0][1]), before);
    EXPECT_LE(std::stoll(stored[0][1]), after);
}

TEST_F(KvStoreTest, KeysAreExactTexts) {
    ASSERT_TRUE(kv_set(db, "", "empty").ok());
    ASSERT_TRUE(kv_set(db, "*", "star").ok());
    ASSERT_TRUE(kv_set(db, "Key", "upper").ok());
    ASSERT_TRUE(kv_set(db, "key", "lower").ok());
    EXPECT_EQ(*kv_get(db, "").value(), json("empty"));
    EXPECT_EQ(*kv_get(db, "*").value(), json("star"));
    EXPECT_EQ(*kv_get(db, "Key").value(), json("upper"));
    // The star is an ordinary key here and not a wildcard: deleting it must leave the other rows
    // in place.
    ASSERT_TRUE(kv_delete(db, "*").ok());
    EXPECT_FALSE(kv_get(db, "*").value().has_value());
    EXPECT_TRUE(kv_get(db, "").value().has_value());
}

TEST_F(KvStoreTest, StoredTextMustBeExactlyOneJsonValue) {
    const struct {
        const char* stored;
        bool ok;
    } cases[] = {
        {" \t\r\n{\"a\":1} \n", true},
        {"{\"a\":1} x", false},
        {"{\"a\":1}{}", false},
        {"\xEF\xBB\xBF{\"a\":1}", false},  // byte-order mark
        {"", false},
        {"{'a':1}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        exec(db, "DELETE FROM kv_store");
        {
            auto locked = db.lock();
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(locked->connection(), "INSERT INTO kv_store (key, value) VALUES ('k', ?1)", -1, &stmt,
                               nullptr);
            // Binding passes quotes and other special characters through without SQL escaping.
            // SQLITE_STATIC makes SQLite use the pointer without a copy, which works because the
            // literals outlive the statement.
            sqlite3_bind_text(stmt, 1, c.stored, -1, SQLITE_STATIC);
            ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
        }
        auto read = kv_get(db, "k");
        EXPECT_EQ(read.ok(), c.ok);
        if (!read.ok()) {
            EXPECT_TRUE(read.error().starts_with("解析 JSON 失败: ")) << read.error();
            // The message must also carry the parser's position, not just the fixed prefix.
            EXPECT_NE(read.error().find("line 1"), std::string::npos) << read.error();
        }
    }
    // A write repairs the key.
    ASSERT_TRUE(kv_set(db, "k", 3).ok());
    EXPECT_EQ(*kv_get(db, "k").value(), json(3));
}

TEST_F(KvStoreTest, BlobValueFailsAsQuery) {
    exec(db, "INSERT INTO kv_store (key, value) VALUES ('b', x'7B7D')");
    auto read = kv_get(db, "b");
    ASSERT_FALSE(read.ok());
    // The prefix is that of a failed query and not of a JSON error: the column type is rejected
    // before any parsing.
    EXPECT_TRUE(read.error().starts_with("查询失败: ")) << read.error();
}

TEST_F(KvStoreTest, NonFiniteNumberIsNotStored) {
    // The JSON library would write NaN as null, which would silently change the value, so the
    // write has to be refused and leave no row.
    auto write = kv_set(db, "n", std::numeric_limits<double>::quiet_NaN());
    ASSERT_FALSE(write.ok());
    EXPECT_TRUE(write.error().starts_with("序列化值失败: ")) << write.error();
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM kv_store"), "0");
}

TEST_F(KvStoreTest, WritersAnnounceChangesUnlessSkipped) {
    Emitted emitted;
    ASSERT_TRUE(db_set(db, "k", json::object(), false, emitted.emitter()).ok());
    // The flag set to true suppresses the event but not the write. Of the eight calls here three
    // are silent, which leaves five events in call order.
    ASSERT_TRUE(db_set(db, "quiet", 1, true, emitted.emitter()).ok());
    ASSERT_TRUE(db_delete(db, "absent", false, emitted.emitter()).ok());  // no row, still announced
    // Deleting the key "*" and clearing the table both announce "*" as the key, so a listener can
    // tell them apart only by the action.
    ASSERT_TRUE(db_delete(db, "*", false, emitted.emitter()).ok());
    ASSERT_TRUE(db_delete(db, "quiet", true, emitted.emitter()).ok());
    ASSERT_TRUE(db_clear(db, false, emitted.emitter()).ok());
    ASSERT_TRUE(db_clear(db, true, emitted.emitter()).ok());
    ASSERT_TRUE(db_clear(db, false, emitted.emitter()).ok());  // empty table, still announced

    const std::vector<std::pair<std::string, json>> expected = {
        {"db-changed", {{"key", "k"}, {"action", "set"}}},
        {"db-changed", {{"key", "absent"}, {"action", "delete"}}},
        {"db-changed", {{"key", "*"}, {"action", "delete"}}},
        {"db-changed", {{"key", "*"}, {"action", "clear"}}},
        {"db-changed", {{"key", "*"}, {"action", "clear"}}},
    };
    EXPECT_EQ(emitted.events, expected);
    // Comparing parsed values ignores member order, so the text is checked separately: sorted
    // members would put action before key.
    EXPECT_EQ(emitted.texts.front(), R"({"key":"k","action":"set"})");  // declared member order
}

TEST_F(KvStoreTest, EmitterRunsAfterTheLockIsReleased) {
    bool could_lock = false;
    mabrint::EventEmitter emit = [&](const std::string&, const json&) {
        // Reads through the store: only possible when the writer let go.
        std::thread reader([&] { could_lock = kv_get(db, "k").ok(); });
        reader.join();
    };
    ASSERT_TRUE(db_set(db, "k", 1, false, emit).ok());
    EXPECT_TRUE(could_lock);
}

TEST_F(KvStoreTest, FailingEmitterDoesNotFailTheWrite) {
    // The exception must stay inside db_set, which still reports success because the row is
    // already written.
    mabrint::EventEmitter emit = [](const std::string&, const json&) { throw std::runtime_error("no windows"); };
    EXPECT_TRUE(db_set(db, "k", 1, false, emit).ok());
    EXPECT_EQ(*kv_get(db, "k").value(), json(1));
}

TEST_F(KvStoreTest, FailedWritesReportTheirTextAndEmitNothing) {
    // This row has to exist before the triggers, which would block its insert. It is needed
    // because a delete trigger runs once per deleted row, so without a row the delete and the
    // clear would succeed.
    ASSERT_TRUE(kv_set(db, "keep", 1).ok());
    exec(db,
         "CREATE TRIGGER no_insert BEFORE INSERT ON kv_store BEGIN SELECT RAISE(ABORT, 'insert blocked'); END;"
         "CREATE TRIGGER no_delete BEFORE DELETE ON kv_store BEGIN SELECT RAISE(ABORT, 'delete blocked'); END;");
    Emitted emitted;
    auto set = db_set(db, "new", 1, false, emitted.emitter());
    auto del = db_delete(db, "keep", false, emitted.emitter());
    auto clear = db_clear(db, false, emitted.emitter());
    ASSERT_FALSE(set.ok());
    ASSERT_FALSE(del.ok());
    ASSERT_FALSE(clear.ok());
    EXPECT_EQ(set.error(), "插入数据失败: insert blocked");
    EXPECT_EQ(del.error(), "删除数据失败: delete blocked");
    EXPECT_EQ(clear.error(), "清空数据失败: delete blocked");
    // All three commands asked for an event, so an empty list shows that nothing is announced when
    // the write fails.
    EXPECT_TRUE(emitted.events.empty());
    EXPECT_EQ(rows(db, "SELECT key FROM kv_store"), (std::vector<std::vector<std::string>>{{"keep"}}));
}

TEST_F(KvStoreTest, PoisonedLockFailsEveryCommandWithoutEvent) {
    poison(db);
    Emitted emitted;
    // The read and the three writing commands must return the same poison text, with no
    // operation-specific prefix in front of it.
    EXPECT_EQ(kv_get(db, "k").error(), kPoisoned);
    EXPECT_EQ(db_set(db, "k", 1, false, emitted.emitter()).error(), kPoisoned);
    EXPECT_EQ(db_delete(db, "k", false, emitted.emitter()).error(), kPoisoned);
    EXPECT_EQ(db_clear(db, false, emitted.emitter()).error(), kPoisoned);
    EXPECT_TRUE(emitted.events.empty());
}

}  // namespace
}  // namespace store_test
