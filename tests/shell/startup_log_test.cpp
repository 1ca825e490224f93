/*
 * Checks the start-up log: how times are formatted, and how the file is emptied by init and then
 * grows line by line. A log has no directory until init succeeds, and until then write does
 * nothing. Several instances on the same folder stand in for repeated starts.
 */
#include "shell/startup_log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace mabrint::shell;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The process id keeps parallel runs apart, and leftovers are removed first so that each test
// starts with an empty folder.
fs::path temp_dir(const char* name) {
    auto dir = fs::temp_directory_path() / (std::string("mabrint-shell-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

}  // namespace

TEST(StartupLog, CivilTimeFromMillis) {
    struct Case {
        std::int64_t ms;
        const char* stamp;
        const char* day;
    } cases[] = {
        {0, "1970-01-01 00:00:00", "19700101"},
        {-5'000, "1970-01-01 00:00:00", "19700101"},
        {86'399'999, "1970-01-01 23:59:59", "19700101"},
        {951'782'400'000, "2000-02-29 00:00:00", "20000229"},
        {4'107'542'400'000, "2100-03-01 00:00:00", "21000301"},
        {1'773'561'909'000, "2026-03-15 08:05:09", "20260315"},
    };
    // Times before 1970 are held at the epoch, so -5000 gives 00:00:00, and part seconds are cut
    // off, so 86399999 is still 23:59:59. The other rows cover leap years: 2000 has a 29 February.
    for (const auto& c : cases) {
        auto t = utc_from_millis(c.ms);
        EXPECT_EQ(format_timestamp(t), c.stamp) << c.ms;
        EXPECT_EQ(format_day(t), c.day) << c.ms;
    }
}

TEST(StartupLog, EmptiedAtInitThenAppendedLineByLine) {
    auto dir = temp_dir("log");
    StartupLog log;
    log.write("before", "init");  // skipped: no directory yet
    log.init(dir);
    // The directory is dereferenced next, so the test must stop if init failed.
    ASSERT_TRUE(log.directory());
    auto file = *log.directory() / "startup.log";
    EXPECT_EQ(log.directory()->parent_path(), dir / "log");
    EXPECT_EQ(slurp(file), "");
    log.write("db_ready", "DbReady=true");
    log.write("multi", "a\nb");

    StartupLog second;  // a second start the same day empties the file
    // The line is added without the log class, to show that init removes text from other writers
    // too.
    std::ofstream(file, std::ios::app) << "page line\n";
    second.init(dir);
    EXPECT_EQ(slurp(file), "");
    second.write("startup_thread_start", "app_data_dir=x");
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \[startup_thread_start\] app_data_dir=x\n)");
    // The match covers the whole file, so a second line or a missing line end would fail.
    EXPECT_TRUE(std::regex_match(slurp(file), line)) << slurp(file);

    // The first instance's lines were written whole and unescaped before.
    StartupLog third;
    third.init(dir);
    third.write("multi", "a\nb");
    // A line break in the detail is written as it is, so one entry can span several lines.
    EXPECT_NE(slurp(file).find("[multi] a\nb\n"), std::string::npos);
    fs::remove_all(dir);
}

TEST(StartupLog, UncreatableDirectoryLeavesTheLogOff) {
    auto dir = temp_dir("blocked");
    // A plain file named "log" makes it impossible to create a folder of that name, even for root.
    std::ofstream(dir / "log") << "a file in the way";
    StartupLog log;
    // Capturing has to start before init, which reports the failure on stderr.
    testing::internal::CaptureStderr();
    log.init(dir);
    // Writing with the log off must be harmless.
    log.write("step", "detail");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(log.directory());
    EXPECT_NE(err.find("[startup_log] 创建日志目录失败 "), std::string::npos) << err;
    fs::remove_all(dir);
}
