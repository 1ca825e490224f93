#pragma once
// The update check command and the "updater" plug-in's page commands (check,
// download, install, download_and_install). Updates found for a window are
// kept under a handle (`rid`) in that window's table; download progress
// reaches the invoking window as the event "updater://progress/<rid>".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_table.hpp"
#include "desktop/app.hpp"
#include "update/updater.hpp"

namespace mabrint::commands {

// An update found by a check, and its package once downloaded and verified.
struct FoundUpdate {
    FoundUpdate(update::Updater u, update::Update found) : updater(std::move(u)), update(std::move(found)) {}
    update::Updater updater;
    update::Update update;

    std::mutex mutex;
    std::optional<update::VerifiedPackage> package;  // guarded by mutex
    bool busy = false;                               // a download or install runs
};

struct UpdaterEnvironment {
    std::string current_version;
    // The application data folder, where `endpoints.json` may be.
    std::function<Result<std::filesystem::path>()> data_dir;
    // The file an install replaces; the running program when not given.
    std::optional<std::filesystem::path> install_target;
};

// Managed state of the updater for the life of the process.
class UpdaterPlugin {
public:
    UpdaterPlugin(update::UpdaterSettings settings, UpdaterEnvironment environment);

    // Blocking: one check with `endpoints.json` and the time limit.
    Result<update::CheckOutcome> check(std::optional<std::uint64_t> timeout_ms) const;

    std::uint32_t add(const std::string& window_label, std::shared_ptr<FoundUpdate> found);
    std::shared_ptr<FoundUpdate> find(const std::string& window_label, std::uint32_t rid) const;
    Result<std::filesystem::path> install_target() const;

private:
    update::UpdaterSettings settings_;
    UpdaterEnvironment environment_;
    mutable std::mutex mutex_;
    std::uint32_t next_rid_ = 1;
    std::map<std::string, std::map<std::uint32_t, std::shared_ptr<FoundUpdate>>> windows_;
};

// The reply for a found update, members in the documented order.
std::string update_metadata_text(std::uint32_t rid, const update::Update& found);

// check_update (asynchronous; argument `timeout`, optional milliseconds).
void register_update_commands(CommandTable& table);

// Reads the "updater" plug-in settings, places UpdaterPlugin into managed
// state and answers the plug-in's page commands, to be registered on the App
// under the name "updater".
Result<std::map<std::string, desktop::PluginCommand>> updater_plugin(desktop::App& app,
                                                                      const nlohmann::json& settings,
                                                                      UpdaterEnvironment environment);

}  // namespace mabrint::commands
