#pragma once
// Shared pieces of the store tests: a temporary folder, a recorded start-up
// log and a store opened the way the start-up thread opens it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store/database.hpp"
#include "store/trade_record_cache.hpp"
#include "store/trade_id_migration.hpp"
#include "store/trade_sequence_migration.hpp"
#include "store/trade_tables.hpp"

namespace store_test {

using mabrint::store::Database;

// The wall clock in whole seconds, as SQLite's 'now' reads it. std::time
// reads the kernel's coarse clock, which for a few milliseconds after each
// second still gives the second before: a bound taken with it can fall
// behind a time SQLite has just stored.
inline std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mabrint-store-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class LogRecorder {
public:
    mabrint::StartupLogWriter writer() {
        return [this](const std::string& step, const std::string& detail) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(step, detail);
        };
    }
    std::vector<std::pair<std::string, std::string>> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& [step, detail] : lines()) out.push_back(step);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> lines_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Raw SQL on the store's own connection, for arranging and inspecting.
inline void exec(const Database& db, const std::string& text) {
    auto locked = db.lock();
    ASSERT_TRUE(locked.ok()) << locked.error();
    char* message = nullptr;
    int rc = sqlite3_exec(locked->connection(), text.c_str(), nullptr, nullptr, &message);
    std::string error = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << text << ": " << error;
}

inline std::vector<std::vector<std::string>> rows(const Database& db, const std::string& text) {
    std::vector<std::vector<std::string>> out;
    auto locked = db.lock();
    EXPECT_TRUE(locked.ok());
    if (!locked) return out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(locked->connection(), text.c_str(), -1, &stmt, nullptr), SQLITE_OK) << text;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* value = sqlite3_column_text(stmt, i);
            row.emplace_back(value ? reinterpret_cast<const char*>(value) : "<NULL>");
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
}

inline std::string scalar(const Database& db, const std::string& text) {
    auto result = rows(db, text);
    return result.empty() || result[0].empty() ? "<none>" : result[0][0];
}

// Database::init, then the trade tables and the migrations under one lock,
// as the start-up thread does.
inline Database open_store(const std::filesystem::path& dir) {
    auto db = Database::init(dir, {});
    if (!db) throw std::runtime_error(db.error());
    {
        auto locked = db->lock();
        if (!locked) throw std::runtime_error(locked.error());
        if (auto st = mabrint::store::create_trade_tables(locked.value(), {}); !st) throw std::runtime_error(st.error());
        if (auto st = mabrint::store::migrate_trade_id_to_text(locked.value(), {}); !st)
            throw std::runtime_error(st.error());
        if (auto st = mabrint::store::migrate_trade_sequence_per_cluster(locked.value(), {}); !st)
            throw std::runtime_error(st.error());
    }
    return std::move(db).value();
}

// Marks the lock poisoned the way a faulting holder does.
inline void poison(const Database& db) {
    try {
        auto locked = db.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

inline const std::string kPoisoned = "锁定数据库失败: poisoned lock: another task failed inside";

// Whether trade queries answer from held sections or read the table anew.
inline void use_held_sections(const Database& db, bool on) {
    auto locked = db.lock();
    if (!locked) throw std::runtime_error(locked.error());
    locked->trade_cache().set_enabled(on);
}

// Test names for suites run over both query paths.
inline std::string held_or_read(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "cached" : "uncached";
}

class StoreTest : public ::testing::Test {
protected:
    TempDir dir;
    Database db = open_store(dir.path());
};

}  // namespace store_test
