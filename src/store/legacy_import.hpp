#pragma once
// Settings files of earlier versions, copied into an empty kv_store once.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/events.hpp"
#include "base/result.hpp"
#include "store/database.hpp"

namespace mabrint::store {

// Imports the legacy files when kv_store holds no row, then checkpoints the
// WAL. A file that cannot be read or parsed is skipped and reported through
// `log` as ("json_migration_file_failed", its error text) once the lock is
// released; the other files are still imported, so one damaged file cannot
// stop every start.
Status migrate_from_json(const Database& db, const std::filesystem::path& app_data_dir, const StartupLogWriter& log);

struct LegacyKey {
    const char* file_key;  // top-level member in the file
    const char* store_key; // kv_store key
};

// One file; `connection` belongs to a Database whose lock the caller holds.
// A read or parse failure comes back as the error; the caller decides.
Status migrate_json_file(sqlite3* connection, const std::filesystem::path& app_data_dir, const std::string& file_name,
                         const std::vector<LegacyKey>& keys);

}  // namespace mabrint::store
