#pragma once
// Opens the database beside the windows coming up: data folder, start-up log,
// Database::init, trade tables, trade-id migration, then the managed Database,
// DbReady and "db-ready". A failure stops this thread only.
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "desktop/app.hpp"
#include "shell/startup_log.hpp"

namespace mabrint::shell {

// $XDG_DATA_HOME/<identifier>, with $HOME/.local/share as fallback.
Result<std::filesystem::path> app_data_dir(const std::string& identifier);

// The thread body; returns the stop message or nothing on success.
Status run_startup(desktop::App& app, const std::function<Result<std::filesystem::path>()>& data_dir, StartupLog& log);

// Starts the start-up thread; the caller joins it before the app goes away.
std::thread start_startup_thread(desktop::App& app, const std::string& identifier);

}  // namespace mabrint::shell
