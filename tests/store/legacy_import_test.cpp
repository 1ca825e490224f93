/*
 * Runs the import of legacy JSON files into kv_store against a real database in a temporary
 * folder. Each test opens the database, writes the files it needs into the same folder, calls
 * migrate_from_json and compares the whole table with the expected rows. The order matters:
 * Database::init runs the import itself, so files written before it would already be taken when
 * the test makes its own call. Stored values are compared as JSON text, which is why strings
 * appear with their quotes.
 */
#include "store/kv_store.hpp"
#include "store/legacy_import.hpp"
#include "store_test_support.hpp"

namespace store_test {
namespace {

using mabrint::store::migrate_from_json;
using Rows = std::vector<std::vector<std::string>>;

class LegacyImportTest : public ::testing::Test {
protected:
    TempDir dir;
    LogRecorder log;

    // A database with an empty kv_store whose import has not run yet.
    Database fresh_db() {
        auto db = Database::init(dir.path(), {});
        // Throws because ASSERT macros return void and cannot be used in a function that returns a
        // value.
        if (!db) throw std::runtime_error(db.error());
        return std::move(db).value();
    }
    // Sorting by key keeps the expected rows independent of the order in which files are imported.
    Rows kv_rows(const Database& db) { return rows(db, "SELECT key, value FROM kv_store ORDER BY key"); }
};

TEST_F(LegacyImportTest, ImportsTheListedKeysOfEachFileCompactAndSorted) {
    auto db = fresh_db();
    write_file(dir.path() / "security.json",
               R"({"securitys": [{"b": 1, "a": 2}], "currentSite": "站点一", "other": 1})");
    // A listed key holding null is still imported, as the text "null".
    write_file(dir.path() / "client-id.json", R"({"clientId": null})");
    write_file(dir.path() / "settings.json", R"([1, 2])");  // not an object: nothing taken
    // Line breaks, spaces and tabs around the object are accepted.
    write_file(dir.path() / "column-settings.json", "\r\n {\"columns\": {\"x\": [true]}, \"columns\": {\"y\": 1}}\t");

    ASSERT_TRUE(migrate_from_json(db, dir.path(), log.writer()).ok());
    EXPECT_EQ(kv_rows(db), (Rows{{"clientId", "null"},
                                 {"columns", R"({"y":1})"},  // the last duplicate wins
                                 {"currentSite", "\"站点一\""},
                                 {"securitys", R"([{"a":2,"b":1}])"}}));
    // A valid file that is not an object, like settings.json here, is passed over without a log
    // line.
    EXPECT_TRUE(log.lines().empty());
    // The legacy files are only read.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "security.json"));
}

TEST_F(LegacyImportTest, NonEmptyStoreSkipsTheImport) {
    auto db = fresh_db();
    // One row under an unrelated key is enough to skip every file.
    ASSERT_TRUE(mabrint::store::kv_set(db, "existing", 1).ok());
    write_file(dir.path() / "client-id.json", R"({"clientId": "abc"})");
    ASSERT_TRUE(migrate_from_json(db, dir.path(), log.writer()).ok());
    EXPECT_EQ(kv_rows(db), (Rows{{"existing", "1"}}));
}

TEST_F(LegacyImportTest, NoFilesImportsNothingAndSucceeds) {
    auto db = fresh_db();
    ASSERT_TRUE(migrate_from_json(db, dir.path(), log.writer()).ok());
    EXPECT_TRUE(kv_rows(db).empty());
}

// A damaged file used to stop the import, and with it every start while the
// table stayed empty: now it is skipped and logged, and the rest comes in.
TEST_F(LegacyImportTest, DamagedFilesAreLoggedAndSkipped) {
    auto db = fresh_db();
    write_file(dir.path() / "security.json", R"({"currentAccount": "A1"})");
    // A leading byte order mark counts as a parse failure, so clientId is not imported.
    write_file(dir.path() / "client-id.json", "\xEF\xBB\xBF{\"clientId\": \"bom\"}");
    write_file(dir.path() / "captcha-setting.json", R"({"captchaEnabled": tru})");
    std::filesystem::create_directory(dir.path() / "settings.json");  // exists, cannot be read
    // Bad UTF-8 is reported as a read failure, not a parse failure.
    write_file(dir.path() / "column-settings.json", "{\"columns\": \"\xFF\"}");  // not UTF-8

    ASSERT_TRUE(migrate_from_json(db, dir.path(), log.writer()).ok());
    EXPECT_EQ(kv_rows(db), (Rows{{"currentAccount", "\"A1\""}}));

    const auto lines = log.lines();
    // Must stop on a mismatch, since the loop below indexes four prefixes by line number.
    ASSERT_EQ(lines.size(), 4u);
    const char* expected_prefixes[] = {
        "解析 JSON 失败 client-id.json: ",
        "解析 JSON 失败 captcha-setting.json: ",
        "读取文件失败 settings.json: Is a directory",
        "读取文件失败 column-settings.json: ",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].first, "json_migration_file_failed");
        EXPECT_TRUE(lines[i].second.starts_with(expected_prefixes[i])) << lines[i].second;
    }
}

TEST_F(LegacyImportTest, StartWithOnlyDamagedFilesSucceedsEveryTime) {
    // Written before init on purpose, so that the start itself meets the file.
    write_file(dir.path() / "settings.json", "{");
    // The first start imports nothing, so the second finds the table empty and logs the same
    // failure again.
    for (int start = 0; start < 2; ++start) {
        LogRecorder start_log;
        auto db = Database::init(dir.path(), start_log.writer());
        ASSERT_TRUE(db.ok()) << db.error();
        auto steps = start_log.steps();
        EXPECT_NE(std::find(steps.begin(), steps.end(), "json_migration_file_failed"), steps.end());
        EXPECT_EQ(steps.back(), "db_init_done");
    }
}

TEST_F(LegacyImportTest, InsertFailureStopsTheImportKeepingEarlierRows) {
    auto db = fresh_db();
    // The trigger refuses only clientId, and its message becomes the end of the returned error.
    exec(db,
         "CREATE TRIGGER no_client BEFORE INSERT ON kv_store WHEN NEW.key = 'clientId' BEGIN SELECT RAISE(ABORT, "
         "'refused'); END;");
    write_file(dir.path() / "security.json", R"({"currentSite": "s"})");
    write_file(dir.path() / "client-id.json", R"({"clientId": "abc"})");
    write_file(dir.path() / "captcha-setting.json", R"({"captchaEnabled": true})");
    auto st = migrate_from_json(db, dir.path(), log.writer());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "插入数据失败 clientId: refused");
    // The row from security.json stays, while captchaEnabled, which comes after the failure, is
    // absent.
    EXPECT_EQ(kv_rows(db), (Rows{{"currentSite", "\"s\""}}));
}

TEST_F(LegacyImportTest, PoisonedLockFails) {
    auto db = fresh_db();
    poison(db);
    EXPECT_EQ(migrate_from_json(db, dir.path(), log.writer()).error(), kPoisoned);
}

}  // namespace
}  // namespace store_test
