#pragma once
// The native start-up log: log/<YYYYMMDD>/startup.log under the data folder,
// emptied once per start, one UTC-stamped line per step. It never fails
// towards its callers; problems go to standard error.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace mabrint::shell {

struct UtcDateTime {
    std::int64_t year;
    std::uint32_t month, day, hour, minute, second;
};

// Civil UTC time of `millis` since the epoch (negative counts as 0).
UtcDateTime utc_from_millis(std::int64_t millis);
UtcDateTime startup_log_timestamp();
std::string format_timestamp(const UtcDateTime& t);  // "2026-03-15 08:05:09"
std::string format_day(const UtcDateTime& t);        // "20260315"

class StartupLog {
public:
    // Creates the dated folder and empties the file; only the first success counts.
    void init(const std::filesystem::path& app_data_dir);
    void write(const std::string& step, const std::string& detail);
    std::optional<std::filesystem::path> directory() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> dir_;
};

// The process-wide log used by the start-up thread and the store.
StartupLog& startup_log();
void startup_log_init(const std::filesystem::path& app_data_dir);
void startup_log_write(const std::string& step, const std::string& detail);

}  // namespace mabrint::shell
