/*
 * Exercises opening the database, the lock around its single connection, and the copying of the
 * write-ahead log. Database::init runs a fixed series of steps, logging each one and stopping at
 * the first failure with the same text in the log and in the result. Later tests use a store
 * opened by open_store and reach it through the key-value and trade functions, which report a
 * poisoned lock as an ordinary error. Each test has its own temporary directory, and inner blocks
 * close a store before its files are checked or reopened.
 */
#include <functional>
#include <thread>

#include "store/kv_store.hpp"
#include "store/trade_cache.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::store::kv_get;
using mabrint::store::kv_set;

// The order is part of the contract, since the whole list is compared. Each stage logs a start and
// then an ok, and the last entry closes the run, giving 13 in all. The indexes used below follow
// this list, so inserting a step shifts them.
const std::vector<std::string> kInitSteps = {
    "db_init_create_dir_start", "db_init_create_dir_ok", "db_open_start",        "db_open_ok",
    "db_wal_start",             "db_wal_ok",             "db_synchronous_start", "db_synchronous_ok",
    "kv_tables_start",          "kv_tables_ok",          "json_migration_start", "json_migration_ok",
    "db_init_done"};

TEST(DatabaseInit, FirstStartCreatesDirectoryAndDatabaseAndLogsEveryStep) {
    TempDir tmp;
    // Neither level of this path exists yet, so init has to create both.
    const auto dir = tmp.path() / "nested" / "data";
    LogRecorder log;
    auto db = Database::init(dir, log.writer());
    ASSERT_TRUE(db.ok()) << db.error();

    EXPECT_EQ(log.steps(), kInitSteps);
    const auto lines = log.lines();
    EXPECT_EQ(lines[0].second, "app_data_dir=" + dir.string());
    EXPECT_EQ(lines[1].second, "create_dir_all");
    EXPECT_EQ(lines[2].second, "db_path=" + (dir / "app.db").string());
    EXPECT_EQ(lines[3].second, "Connection::open");
    EXPECT_EQ(lines[4].second, "PRAGMA journal_mode=WAL");
    EXPECT_EQ(lines[7].second, "PRAGMA synchronous=NORMAL");
    EXPECT_EQ(lines[9].second, "create_tables");
    EXPECT_EQ(lines[11].second, "migrate_from_json");
    EXPECT_EQ(lines[12].second, "Database::init");

    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "app.db"));
    EXPECT_EQ(scalar(db.value(), "PRAGMA journal_mode"), "wal");
    // The synchronous level and the busy timeout belong to a connection and are not kept in the
    // file, so they must be read through the store's own connection.
    EXPECT_EQ(scalar(db.value(), "PRAGMA synchronous"), "1");  // NORMAL
    EXPECT_EQ(scalar(db.value(), "PRAGMA busy_timeout"), "5000");
    EXPECT_EQ(scalar(db.value(), "SELECT COUNT(*) FROM kv_store"), "0");
}

TEST(DatabaseInit, SecondStartKeepsRowsAndSkipsLegacyImport) {
    TempDir tmp;
    {
        auto db = Database::init(tmp.path(), {});
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(kv_set(db.value(), "theme", "dark").ok());
    }
    write_file(tmp.path() / "client-id.json", R"({"clientId":"abc"})");
    auto db = Database::init(tmp.path(), {});
    ASSERT_TRUE(db.ok()) << db.error();
    // The one row left shows that clientId was not imported. The value has quotes because strings
    // are stored as JSON text.
    EXPECT_EQ(rows(db.value(), "SELECT key, value FROM kv_store"),
              (std::vector<std::vector<std::string>>{{"theme", "\"dark\""}}));
}

// One way to make init fail. The directory that arrange returns is passed both to init and to
// expected, so the error text can contain the temporary path.
struct InitFailure {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> arrange;  // returns the data directory
    std::function<std::string(const std::filesystem::path&)> expected;           // from the data directory
    const char* failed_step;
};

// Builds a database without going through the store, so a case can plant a schema that init would
// not create. It returns void because the ASSERT macros need that, and a failed one leaves this
// helper but not the calling test.
void make_raw_database(const std::filesystem::path& file, const char* statements) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, statements, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
}

TEST(DatabaseInit, EachFailingStepLogsAndReturnsTheSameText) {
    // The cases follow the order of the init steps: each arrangement lets the earlier steps pass
    // and breaks the next one.
    const InitFailure cases[] = {
        {"directory blocked by a file",
         [](const std::filesystem::path& root) {
             // A plain file stands where the data directory should be, so creating the directory
             // fails.
             write_file(root / "blocker", "x");
             return root / "blocker";
         },
         [](const std::filesystem::path& dir) { return "创建应用数据目录失败 " + dir.string() + ": Not a directory"; },
         "db_init_create_dir_failed"},
        {"app.db is a directory",
         [](const std::filesystem::path& root) {
             // The data directory itself is fine here, but SQLite cannot open a directory as its
             // file.
             std::filesystem::create_directories(root / "app.db");
             return root;
         },
         [](const std::filesystem::path& dir) {
             return "打开数据库失败: unable to open database file: " + (dir / "app.db").string();
         },
         "db_open_failed"},
        {"app.db is not a database",
         [](const std::filesystem::path& root) {
             // SQLite does not read the file header while opening, so the open step succeeds and
             // the bad content shows up at the first statement that needs the file, the switch to
             // WAL.
             write_file(root / "app.db", std::string(4096, 'x'));
             return root;
         },
         [](const std::filesystem::path&) { return std::string("启用 WAL 模式失败: file is not a database"); },
         "db_wal_failed"},
        {"an index already holds the name kv_store",
         [](const std::filesystem::path& root) {
             // Tables and indexes share one namespace in SQLite, so the index blocks the creation
             // of the table.
             make_raw_database(root / "app.db", "CREATE TABLE t(x); CREATE INDEX kv_store ON t(x);");
             return root;
         },
         [](const std::filesystem::path&) {
             return std::string("创建 kv_store 表失败: there is already an index named kv_store");
         },
         "kv_tables_failed"},
        {"legacy import cannot insert",
         [](const std::filesystem::path& root) {
             // The table already exists with the expected columns, so table creation passes, and
             // the trigger then rejects the import's insert. It also shows that an existing but
             // empty table does not stop the import from being tried.
             make_raw_database(root / "app.db",
                               "CREATE TABLE kv_store ( key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER "
                               "NOT NULL DEFAULT 0 ); CREATE TRIGGER no_insert BEFORE INSERT ON kv_store BEGIN SELECT "
                               "RAISE(ABORT, 'blocked'); END;");
             write_file(root / "client-id.json", R"({"clientId":"abc"})");
             return root;
         },
         [](const std::filesystem::path&) { return std::string("插入数据失败 clientId: blocked"); },
         "json_migration_failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto dir = c.arrange(tmp.path());
        LogRecorder log;
        auto db = Database::init(dir, log.writer());
        ASSERT_FALSE(db.ok());
        EXPECT_EQ(db.error(), c.expected(dir));
        const auto lines = log.lines();
        ASSERT_FALSE(lines.empty());
        // The failed step must be the last one logged, which proves that nothing ran after it.
        EXPECT_EQ(lines.back().first, c.failed_step);
        EXPECT_EQ(lines.back().second, db.error());
    }
}

TEST(DatabaseInit, BlockedDirectoryTouchesNoDatabaseFile) {
    TempDir tmp;
    write_file(tmp.path() / "blocker", "x");
    LogRecorder log;
    // The obstacle is the parent this time, so the message must name the full requested path and
    // not the part that blocked it.
    auto db = Database::init(tmp.path() / "blocker" / "sub", log.writer());
    ASSERT_FALSE(db.ok());
    EXPECT_TRUE(db.error().starts_with("创建应用数据目录失败 " + (tmp.path() / "blocker" / "sub").string() + ": "));
    EXPECT_EQ(log.steps(), (std::vector<std::string>{"db_init_create_dir_start", "db_init_create_dir_failed"}));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app.db"));
}

TEST(DatabaseLock, AbandonedHolderPoisonsEveryLaterOperation) {
    TempDir tmp;
    auto db = open_store(tmp.path());
    ASSERT_TRUE(kv_set(db, "k", 1).ok());
    poison(db);
    // Two reads check that the poisoned state lasts and is not cleared by reporting it once. The
    // write afterwards has to fail in the same way.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto value = kv_get(db, "k");
        ASSERT_FALSE(value.ok());
        EXPECT_EQ(value.error(), kPoisoned);
    }
    auto write = kv_set(db, "k", 2);
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error(), kPoisoned);
}

TEST(DatabaseLock, OrdinaryFailuresDoNotPoison) {
    TempDir tmp;
    auto db = open_store(tmp.path());
    // A lone brace is not valid JSON, so reading this key fails while the lock is held. The later
    // write and read prove that such an error releases the lock normally.
    exec(db, "INSERT INTO kv_store (key, value) VALUES ('bad', '{')");
    EXPECT_FALSE(kv_get(db, "bad").ok());
    EXPECT_TRUE(kv_set(db, "good", true).ok());
    auto value = kv_get(db, "good");
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_EQ(value.value(), nlohmann::json(true));
}

TEST(DatabaseLock, ThreadsShareTheOneConnection) {
    TempDir tmp;
    auto db = open_store(tmp.path());
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Keys combine thread and index, such as "2:17", so no two writes share a row. Four
            // threads with 50 writes each must leave 200 rows, and a lost write would lower the
            // count.
            for (int i = 0; i < 50; ++i)
                if (!kv_set(db, std::to_string(t) + ":" + std::to_string(i), i).ok()) ++failures;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM kv_store"), "200");
}

// The write-ahead log is copied back into app.db while writes go on, by a
// connection other than the writer's: a section held in memory stays held
// (the copy is no change to the data), and closing the store leaves no log.
TEST(DatabaseLog, CopiedBackBesideTheWritesAndGoneAtClose) {
    TempDir tmp;
    const auto file = tmp.path() / "app.db";
    const mabrint::store::SectionKey section{"trade_orders", "S", "A", "D"};
    const std::string text(3000, 'x');
    // Tells whether the section is in the in-memory cache. The lock lasts only for the call, so
    // the store functions used afterwards can take it themselves.
    const auto held = [&](const Database& db) {
        auto locked = db.lock();
        return locked && locked->trade_cache().find(locked->connection(), section) != nullptr;
    };
    {
        auto db = open_store(tmp.path());
        mabrint::store::TradeQuery query;
        query.security = "S";
        query.account = "A";
        query.trade_date = "D";
        // This query brings the section into memory before any record exists, which gives the
        // later checks something that could be dropped.
        ASSERT_TRUE(mabrint::store::trade_query_records_body(db, query, "orders").ok());
        ASSERT_TRUE(held(db));
        const auto empty_size = std::filesystem::file_size(file);
        // About 1,500 pages of records, a commit per 50.
        for (int batch = 0; batch < 40; ++batch) {
            mabrint::store::RecordPairs records;
            // The keys run from 0 to 1999 without repeats, so 40 batches of 50 must end as 2000
            // rows.
            for (int i = 0; i < 50; ++i)
                records.emplace_back(std::to_string(batch * 50 + i), nlohmann::json{{"t", text}});
            auto merged = mabrint::store::trade_merge_records_body(db, "S", "A", "D", "orders", std::move(records));
            ASSERT_TRUE(merged.ok()) << merged.error();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // In WAL mode commits go to the log, and app.db grows only when pages are copied back. The
        // records hold about 6,000,000 bytes of text, so waiting for 4,000,000 shows real copying
        // without demanding the whole log. The deadline keeps a missing copy from hanging the
        // test.
        while (std::filesystem::file_size(file) < empty_size + 4'000'000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(std::filesystem::file_size(file), empty_size + 4'000'000) << "the log was not copied back";
        EXPECT_TRUE(held(db));
        EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM trade_orders"), "2000");
    }
    // The store has been closed by the end of the block, so the log must be gone, and the reopened
    // store has to find the rows in app.db itself.
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app.db-wal"));
    auto reopened = open_store(tmp.path());
    EXPECT_EQ(scalar(reopened, "SELECT COUNT(*) FROM trade_orders"), "2000");
}

}  // namespace
}  // namespace store_test
