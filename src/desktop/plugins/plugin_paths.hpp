#pragma once
// Where the framework plug-ins keep and look for things: the application's
// own folders (derived from the identifier under the XDG base folders), the
// running executable and the program that opens URLs and files.
//
//   $APPCONFIG    = $XDG_CONFIG_HOME/<identifier>   (~/.config when unset)
//   $APPDATA      = $XDG_DATA_HOME/<identifier>     (~/.local/share when unset)
//   $APPLOCALDATA = $APPDATA (Linux has no separate local-data folder)
//   $APPCACHE     = $XDG_CACHE_HOME/<identifier>    (~/.cache when unset)
//   $APPLOG       = $APPCONFIG/logs                 (where the framework keeps app logs on Linux)
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace mabrint::desktop::plugins {

// The framework's base-directory numbers as pages send them in `baseDir`.
enum class BaseDirectory : int {
    Cache = 2,
    Config = 3,
    Data = 4,
    LocalData = 5,
    Temp = 12,
    AppConfig = 13,
    AppData = 14,
    AppLocalData = 15,
    AppCache = 16,
    AppLog = 17,
    Desktop = 18,
    Home = 21,
};

struct PluginPaths {
    std::string identifier = "com.mabrint.app";
    std::string product_name = "Mabrint";
    std::filesystem::path home;
    std::filesystem::path config_home;  // XDG_CONFIG_HOME
    std::filesystem::path data_home;    // XDG_DATA_HOME
    std::filesystem::path cache_home;   // XDG_CACHE_HOME
    std::filesystem::path temp;
    std::filesystem::path desktop;      // the user's desktop folder (XDG_DESKTOP_DIR)
    std::filesystem::path executable;   // the running program, started again by restart and at log-on
    std::string opener = "xdg-open";    // opens URLs and files with the desktop's default handler

    std::filesystem::path app_config() const { return config_home / identifier; }
    std::filesystem::path app_data() const { return data_home / identifier; }
    std::filesystem::path app_local_data() const { return app_data(); }
    std::filesystem::path app_cache() const { return cache_home / identifier; }
    std::filesystem::path app_log() const { return app_config() / "logs"; }
    std::filesystem::path autostart_entry() const { return config_home / "autostart" / (identifier + ".desktop"); }

    // The folder a `baseDir` number stands for; nullopt for one we do not serve.
    std::optional<std::filesystem::path> base_directory(int number) const;
    // The folder a scope variable ("$APPDATA") stands for; nullopt when unknown.
    std::optional<std::filesystem::path> variable(const std::string& name) const;

    // Reads HOME, the XDG base variables and the desktop entry of
    // user-dirs.dirs (relative values are ignored, as the
    // XDG rules say), TMPDIR and /proc/self/exe.
    static Result<PluginPaths> from_environment(const std::string& identifier, const std::string& product_name);
};

// The desktop folder as the XDG user-dirs rules give it: XDG_DESKTOP_DIR of
// `<config_home>/user-dirs.dirs` when it names "$HOME/..." or an absolute
// path, else `<home>/Desktop`.
std::filesystem::path xdg_desktop_directory(const std::filesystem::path& home, const std::filesystem::path& config_home);

}  // namespace mabrint::desktop::plugins
