/*
 * Copies chosen top-level members of old JSON settings files into kv_store rows. migrate_from_json
 * takes the lock, leaves a table that has rows alone, and otherwise passes each parsed file to
 * import_keys, which writes one row per member found; migrate_json_file does the same for a single
 * file on a connection its caller has locked. Trouble with reading or parsing a file is collected
 * and logged after the lock is released, while an error from import_keys ends the import.
 */
#include "store/legacy_import.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/utf8.hpp"
#include "store/json_values.hpp"
#include "store/sqlite_support.hpp"

namespace mabrint::store {

namespace {

// One settings file, named relative to the data directory, and the members to take from it.
struct LegacyFile {
    const char* name;
    std::vector<LegacyKey> keys;
};

const std::vector<LegacyFile>& legacy_files() {
    // Built on the first call and kept until exit, so the returned reference stays valid. Store
    // keys must differ across files, since a later file would replace the row of an earlier one.
    static const std::vector<LegacyFile> files = {
        {"security.json",
         {{"securitys", "securitys"},
          {"currentSecurity", "currentSecurity"},
          {"currentSite", "currentSite"},
          {"currentAccount", "currentAccount"}}},
        {"client-id.json", {{"clientId", "clientId"}}},
        {"captcha-setting.json", {{"captchaEnabled", "captchaEnabled"}}},
        {"settings.json", {{"setting", "setting"}, {"hotkeys", "hotkeys"}}},
        {"column-settings.json", {{"columns", "columns"}}},
    };
    return files;
}

std::string os_error_text(int error) { return std::system_category().message(error); }

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return make_error(os_error_text(errno));
    std::string content;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal cut the read short before any data came; it is tried again.
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            int error = errno;
            ::close(fd);
            return make_error(os_error_text(error));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the whole content, not on each chunk, as a character may straddle the 64 KiB
    // boundary between two reads.
    if (!utf8::is_valid(content)) return make_error("stream did not contain valid UTF-8");
    return content;
}

// Reads and parses one file; empty when the file is absent. The failures here
// belong to the file, not to the database.
Result<std::optional<nlohmann::json>> read_legacy_file(const std::filesystem::path& app_data_dir,
                                                       const std::string& file_name) {
    const auto path = app_data_dir / file_name;
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A path that cannot be examined counts as absent, so it yields no error and is not reported
    // as skipped.
    if (ec || !std::filesystem::exists(status)) return std::optional<nlohmann::json>();

    auto text = read_whole_file(path);
    if (!text) return make_error("读取文件失败 " + file_name + ": " + text.error());
    auto parsed = parse_json_text(text.value());
    if (!parsed) return make_error("解析 JSON 失败 " + file_name + ": " + parsed.error());
    return std::optional<nlohmann::json>(std::move(parsed).value());
}

Status import_keys(sqlite3* connection, const nlohmann::json& root, const std::vector<LegacyKey>& keys) {
    // A root that is an array or a plain value has no members to offer; that is a success with
    // nothing imported.
    if (!root.is_object()) return {};
    for (const auto& key : keys) {
        auto member = root.find(key.file_key);
        if (member == root.end()) continue;
        // Strings are stored with their quotation marks: a member holding abc becomes the five
        // characters "abc", which kv_get can parse back.
        auto value_text = compact_json_text(*member);
        if (!value_text) return make_error(std::string("序列化值失败 ") + key.store_key + ": " + value_text.error());
        auto stmt = sql::Statement::prepare(connection, "INSERT OR REPLACE INTO kv_store (key, value) VALUES (?1, ?2)");
        // st carries the first failure through prepare, bind and run, so one return below reports
        // them all. value_text is declared before stmt and outlives it, which the uncopied binding
        // needs.
        Status st = stmt ? stmt->bind_text(1, key.store_key) : Status(make_error(stmt.error()));
        if (st) st = stmt->bind_text(2, value_text.value());
        if (st) {
            auto ran = stmt->run();
            if (!ran) st = make_error(ran.error());
        }
        if (!st) return make_error(std::string("插入数据失败 ") + key.store_key + ": " + st.error());
    }
    return {};
}

Result<std::int64_t> count_rows(sqlite3* connection) {
    auto stmt = sql::Statement::prepare(connection, "SELECT COUNT(*) FROM kv_store");
    if (!stmt) return make_error(stmt.error());
    auto row = stmt->step();
    if (!row) return make_error(row.error());
    if (!row.value()) return make_error("query returned no rows");
    return stmt->column_int64(0);
}  // the statement is finalised here: an open read would block the checkpoint

}  // namespace

// Does not look at whether kv_store already has rows: a key found in the file replaces the stored
// one.
Status migrate_json_file(sqlite3* connection, const std::filesystem::path& app_data_dir, const std::string& file_name,
                         const std::vector<LegacyKey>& keys) {
    auto root = read_legacy_file(app_data_dir, file_name);
    if (!root) return make_error(root.error());
    if (!root.value()) return {};
    return import_keys(connection, *root.value(), keys);
}

Status migrate_from_json(const Database& db, const std::filesystem::path& app_data_dir, const StartupLogWriter& log) {
    // Lives outside the locked block so that the messages can be logged once the mutex is free.
    std::vector<std::string> skipped;
    {
        auto locked = db.lock();
        if (!locked) return make_error(locked.error());
        sqlite3* connection = locked->connection();

        // Counting and inserting happen under one lock, so no other user of this Database can add
        // a row in between.
        auto rows = count_rows(connection);
        if (!rows) return make_error("查询数据计数失败: " + rows.error());
        // A single row of whatever key is enough to leave the files unread.
        if (rows.value() > 0) return {};

        for (const auto& file : legacy_files()) {
            auto root = read_legacy_file(app_data_dir, file.name);
            if (!root) {
                // A damaged file is the user's, not the database's: skip it and
                // import the rest rather than fail at every start.
                skipped.push_back(root.error());
                continue;
            }
            if (!root.value()) continue;
            if (auto st = import_keys(connection, *root.value(), file.keys); !st) return st;
        }

        // Moves the imported rows from the write-ahead log into the main database file. It also
        // runs when no file was found.
        if (auto st = sql::exec_batch(connection, "PRAGMA wal_checkpoint(FULL);"); !st)
            return make_error("执行 WAL checkpoint 失败: " + st.error());
    }
    if (log)
        for (const auto& text : skipped) log("json_migration_file_failed", text);
    return {};
}

}  // namespace mabrint::store
