/*
 * Runs the start-up sequence in the calling thread against a fake window host and checks what it
 * leaves behind. On success the database is registered, the ready flag is set, the login page gets
 * "db-ready" and the log lists each step. The failure tests make the database or the data
 * directory unavailable and check that the error is returned with no database registered or no log
 * opened.
 */
#include "shell/startup_thread.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "commands/readiness.hpp"
#include "desktop/fake_page.hpp"
#include "store/database.hpp"

using namespace mabrint;
using namespace mabrint::shell;
namespace fs = std::filesystem;

namespace {

// The app owns the host; the raw pointer only gives the tests access and is valid while app lives.
struct StartupFixture : ::testing::Test {
    desktop::FakeWindowHost* host = nullptr;
    std::unique_ptr<desktop::App> app;
    fs::path dir;

    void SetUp() override {
        auto h = std::make_unique<desktop::FakeWindowHost>();
        host = h.get();
        auto caps = desktop::Capabilities::from_json(nlohmann::json::parse(R"({"grants": []})"));
        app = std::make_unique<desktop::App>(std::move(h), std::make_shared<desktop::Runtime>(1, 1),
                                             std::move(caps).value());
        // The tests read this flag back through the app's states, so it has to be there before
        // start-up runs.
        app->states().manage(std::make_shared<commands::DbReady>());
        desktop::WindowSpec spec;
        spec.label = "login";
        ASSERT_TRUE(host->create_window(spec));
        // The page must be listening before run_startup, or the event would have no receiver to be
        // seen at.
        host->page_message("login", mabrint::testing::listen_text("db-ready"));
        dir = fs::temp_directory_path() / ("mabrint-startup-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The folder is removed and not created again, so the success test also covers its
        // creation by start-up.
        fs::remove_all(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // One test takes write permission away, and without it the content could not be removed.
        // The error code keeps a folder that was never made from throwing here.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir);
    }

    std::vector<std::string> steps(StartupLog& log) {
        std::ifstream in(*log.directory() / "startup.log");
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            // A line such as "[time] [db_ready] text" is cut between "] [" and the next "] ",
            // leaving "db_ready". The 3 skips the first separator, and lines without both marks
            // are left out.
            auto a = line.find("] [");
            auto b = line.find("] ", a + 3);
            if (a != std::string::npos && b != std::string::npos) out.push_back(line.substr(a + 3, b - a - 3));
        }
        return out;
    }
};

}  // namespace

TEST_F(StartupFixture, SuccessRegistersTheDatabaseThenFlagThenEvent) {
    StartupLog log;
    // The directory is passed as a function, so a failed lookup can be tried as well.
    auto st = run_startup(*app, [&] { return Result<fs::path>(dir); }, log);
    ASSERT_TRUE(st) << st.error();
    EXPECT_NE(app->states().get<store::Database>(), nullptr);
    EXPECT_TRUE(app->states().get<commands::DbReady>()->value.load());
    // The event is looked for only after the host's queue has been worked off.
    host->drain();
    auto ev = mabrint::testing::events(*host, "login");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "db-ready");

    // Exactly these lines, in this order, and nothing else.
    const std::vector<std::string> expected = {
        "startup_thread_start", "database_init_start",
        "db_init_create_dir_start", "db_init_create_dir_ok", "db_open_start", "db_open_ok", "db_wal_start", "db_wal_ok",
        "db_synchronous_start", "db_synchronous_ok", "kv_tables_start", "kv_tables_ok", "json_migration_start",
        "json_migration_ok", "db_init_done",
        "database_init_ok", "trade_tables_start", "trade_create_tables_start", "trade_create_tables_ok",
        "trade_tables_ok", "trade_migration_start", "trade_migrate_check_start", "trade_migrate_check_ok",
        "trade_migrate_skip", "trade_migration_ok", "db_ready"};
    EXPECT_EQ(steps(log), expected);
}

TEST_F(StartupFixture, UnwritableDatabaseStopsTheThreadOnly) {
    if (::geteuid() == 0) {
        // Root ignores permissions; a directory where the file should be works for everyone.
        fs::create_directories(dir / "app.db");
    } else {
        fs::create_directories(dir);
        // The folder can still be read and entered, but no file can be created in it.
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    }
    StartupLog log;
    auto st = run_startup(*app, [&] { return Result<fs::path>(dir); }, log);
    ASSERT_FALSE(st);
    // Only the start is compared, because the rest is the cause and differs between the two
    // set-ups above.
    EXPECT_EQ(st.error().rfind("数据库初始化失败: ", 0), 0u) << st.error();
    EXPECT_EQ(app->states().get<store::Database>(), nullptr);
    EXPECT_FALSE(app->states().get<commands::DbReady>()->value.load());
    host->drain();
    EXPECT_TRUE(mabrint::testing::events(*host, "login").empty());
    // In the read-only folder the log cannot be created either, so the steps are checked only if
    // there is one.
    if (log.directory()) EXPECT_EQ(steps(log).back(), "database_init_failed");
}

TEST_F(StartupFixture, NoDataDirectoryWritesNothing) {
    StartupLog log;
    auto st = run_startup(*app, [] { return Result<fs::path>(make_error("HOME is not set")); }, log);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error(), "获取应用数据目录失败: HOME is not set");
    // The log lives below the data directory, so without one there is nowhere to write and the
    // error is only returned.
    EXPECT_FALSE(log.directory());
}
