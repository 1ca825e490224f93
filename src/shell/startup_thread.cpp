/*
 * Opens and upgrades the database on a thread of its own, then announces it to the rest of the
 * application. run_startup goes through its steps in order and returns at the first failure,
 * before the Database is published. Its steps are written to the log it is given, and the same log
 * writer is passed on to the store functions.
 */
#include "shell/startup_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands/readiness.hpp"
#include "store/database.hpp"
#include "store/trade_id_migration.hpp"
#include "store/trade_sequence_migration.hpp"
#include "store/trade_tables.hpp"

namespace mabrint::shell {

// A relative or empty XDG_DATA_HOME is ignored: "/data" gives /data/<identifier>, while "data"
// falls through to HOME. The folder is only named here, not created.
Result<std::filesystem::path> app_data_dir(const std::string& identifier) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / identifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return make_error("could not determine the user's data directory: HOME is not set");
    return std::filesystem::path(home) / ".local" / "share" / identifier;
}

// The folder lookup and the log are passed in, so the body does not depend on the environment or
// the shared log. If the lookup fails there is no log file yet, and the returned message is the
// sole report.
Status run_startup(desktop::App& app, const std::function<Result<std::filesystem::path>()>& data_dir, StartupLog& log) {
    auto dir = data_dir();
    if (!dir) return make_error("获取应用数据目录失败: " + dir.error());
    log.init(*dir);
    StartupLogWriter write = [&log](const std::string& step, const std::string& detail) { log.write(step, detail); };
    write("startup_thread_start", "app_data_dir=" + dir->string());
    write("database_init_start", "Database::init");
    auto db = store::Database::init(*dir, write);
    if (!db) {
        write("database_init_failed", db.error());
        return make_error("数据库初始化失败: " + db.error());
    }
    write("database_init_ok", "Database::init");
    {
        // The lock lives in this block alone, so it is released before the database is handed to
        // the states and others can ask for it. Tables are created first, as the migrations work
        // on them.
        auto locked = db->lock();
        if (!locked) {
            write("database_lock_failed", store::kPoisonedLockText);
            return make_error(locked.error());
        }
        write("trade_tables_start", "create_trade_tables");
        if (auto st = store::create_trade_tables(*locked, write); !st) {
            write("trade_tables_failed", st.error());
            return make_error("交易数据表创建失败: " + st.error());
        }
        write("trade_tables_ok", "create_trade_tables");
        write("trade_migration_start", "migrate_trade_id_to_text");
        if (auto st = store::migrate_trade_id_to_text(*locked, write); !st) {
            write("trade_migration_failed", st.error());
            return make_error("迁移 trade id 失败: " + st.error());
        }
        write("trade_migration_ok", "migrate_trade_id_to_text");
        if (auto st = store::migrate_trade_sequence_per_cluster(*locked, write); !st) {
            write("trade_sequence_migration_failed", st.error());
            return make_error("迁移 trade_sequence 失败: " + st.error());
        }
    }
    // State first, then the flag, then the event: whoever sees either can use the store.
    app.states().manage(std::make_shared<store::Database>(std::move(db).value()));
    // The flag is skipped if no DbReady was registered, but the event is still sent.
    if (auto ready = app.states().get<commands::DbReady>()) ready->value.store(true);
    write("db_ready", "DbReady=true");
    app.emit("db-ready", nullptr);
    return {};
}

// The identifier is copied because the thread can outlive the caller's string; app is held by
// reference and must outlive the thread.
std::thread start_startup_thread(desktop::App& app, const std::string& identifier) {
    return std::thread([&app, identifier] {
        auto st = run_startup(app, [&identifier] { return app_data_dir(identifier); }, startup_log());
        // After a failure DbReady stays unset and "db-ready" is not emitted; the windows keep
        // running.
        if (!st) std::fprintf(stderr, "%s\n", st.error().c_str());
    });
}

}  // namespace mabrint::shell
