/*
 * Writes the start-up log and does its own UTC calendar arithmetic. init creates the dated folder,
 * empties the file and records the folder in dir_; until then write drops its lines. Afterwards
 * each write opens the file, appends one line and closes it again. mutex_ guards dir_ and keeps
 * lines from different threads apart, and the free functions at the end forward to one shared
 * instance.
 */
#include "shell/startup_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace mabrint::shell {

namespace {

// Pads to two digits, so 5 becomes "05". The buffer has room for seven characters, ample for
// calendar fields.
std::string two(std::uint32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", v);
    return buf;
}

// Pads to four digits. The 24 bytes hold the longest signed 64-bit number with its sign and
// terminator.
std::string four(std::int64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(v));
    return buf;
}

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace

// Works in whole integers without the C library's time zone or locale. As an example for the steps
// below, 2026-03-15 is day 20527 after the epoch.
UtcDateTime utc_from_millis(std::int64_t millis) {
    if (millis < 0) millis = 0;
    std::int64_t days = millis / 86'400'000;
    std::int64_t ms_of_day = millis % 86'400'000;
    if (ms_of_day < 0) {
        ms_of_day += 86'400'000;
        --days;
    }
    // Days to civil date on 400-year eras.
    const std::int64_t z = days + 719'468;
    // The shift makes day 0 the first of March of year 0, so a leap day falls at the end of its
    // year. An era is 400 years or 146097 days; day 20527 becomes z = 739995, which is era 5 with
    // 9510 days left over.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Takes the leap days out before dividing by 365, giving the year within the era, 0 to 399.
    // For 9510 that is (9510 - 6) / 365 = 26.
    const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    // Day of the year counted from the first of March: 9510 - (9490 + 6) = 14.
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March on span 153 days, which lets one division find the month, with March
    // as 0. Day 14 gives mp = 0 and d = 15.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // The first 306 days are March to December. January and February come after them and belong to
    // the next civil year, so y gains one for those months.
    const std::int64_t m = doy < 306 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return UtcDateTime{y,
                       static_cast<std::uint32_t>(m),
                       static_cast<std::uint32_t>(d),
                       static_cast<std::uint32_t>(ms_of_day / 3'600'000),
                       static_cast<std::uint32_t>((ms_of_day % 3'600'000) / 60'000),
                       static_cast<std::uint32_t>((ms_of_day % 60'000) / 1'000)};
}

UtcDateTime startup_log_timestamp() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return utc_from_millis(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string format_timestamp(const UtcDateTime& t) {
    return four(t.year) + "-" + two(t.month) + "-" + two(t.day) + " " + two(t.hour) + ":" + two(t.minute) + ":" +
           two(t.second);
}

std::string format_day(const UtcDateTime& t) { return four(t.year) + two(t.month) + two(t.day); }

// The folder is chosen by the UTC day of the start and then kept, so a run that crosses midnight
// stays in one file.
void StartupLog::init(const std::filesystem::path& app_data_dir) {
    const auto dir = app_data_dir / "log" / format_day(startup_log_timestamp());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "[startup_log] 创建日志目录失败 %s: %s\n", dir.c_str(), os_error(ec.value()).c_str());
        return;
    }
    // Failing to empty the file is reported, but the folder is still recorded, because write can
    // create the file itself.
    int fd = ::open((dir / "startup.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::fprintf(stderr, "[startup_log] 重置启动日志失败 %s: %s\n", dir.c_str(), os_error(errno).c_str());
    else
        ::close(fd);
    std::lock_guard lock(mutex_);
    if (!dir_) dir_ = dir;
}

// The mutex is held until the line is written, which keeps concurrent lines whole and in order.
void StartupLog::write(const std::string& step, const std::string& detail) {
    std::lock_guard lock(mutex_);
    if (!dir_) return;
    const std::string line = "[" + format_timestamp(startup_log_timestamp()) + "] [" + step + "] " + detail + "\n";
    int fd = ::open((*dir_ / "startup.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "[startup_log] 写入启动日志失败: %s\n", os_error(errno).c_str());
        return;
    }
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // A write may be interrupted or take only part of the line: if 40 of 60 bytes go out, the
        // next round sends the other 20. Other errors drop the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::optional<std::filesystem::path> StartupLog::directory() const {
    std::lock_guard lock(mutex_);
    return dir_;
}

// Constructed on first use, which the language makes safe across threads.
StartupLog& startup_log() {
    static StartupLog log;
    return log;
}

void startup_log_init(const std::filesystem::path& app_data_dir) { startup_log().init(app_data_dir); }
void startup_log_write(const std::string& step, const std::string& detail) { startup_log().write(step, detail); }

}  // namespace mabrint::shell
