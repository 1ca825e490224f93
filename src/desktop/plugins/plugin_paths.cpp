/*
 * Works out the folders the plug-ins use from environment variables and user-dirs.dirs, then
 * answers lookups by number or by scope variable. from_environment fills a PluginPaths once, and
 * the lookups afterwards only read its fields, so later changes to the environment have no effect
 * on it. Lookups answer nullopt for anything they do not know, leaving the caller to refuse it. No
 * folder is created or checked for existence here.
 */
#include "desktop/plugins/plugin_paths.hpp"

#include <cstdlib>
#include <fstream>

namespace mabrint::desktop::plugins {

namespace {

// Unset, empty and relative values all give the fallback, so XDG_CACHE_HOME=cache still means
// ~/.cache and the result does not depend on the working directory.
std::filesystem::path xdg_base(const char* variable, const std::filesystem::path& fallback) {
    const char* value = std::getenv(variable);
    if (value && *value && std::filesystem::path(value).is_absolute()) return value;
    return fallback;
}

}  // namespace

std::filesystem::path xdg_desktop_directory(const std::filesystem::path& home, const std::filesystem::path& config_home) {
    return xdg_user_directory(home, config_home, "XDG_DESKTOP_DIR", "Desktop");
}

std::filesystem::path xdg_user_directory(const std::filesystem::path& home, const std::filesystem::path& config_home,
                                         const std::string& key, const std::string& fallback) {
    std::ifstream in(config_home / "user-dirs.dirs");
    std::string line;
    // The file is shell assignments: the last one stands.
    std::optional<std::filesystem::path> found;
    while (std::getline(in, line)) {
        std::size_t at = line.find_first_not_of(" \t");
        // This only compares a prefix. The check for '=' below is what rejects a longer name that
        // begins with the same key, and a line starting with # fails here.
        if (at == std::string::npos || line.compare(at, key.size(), key) != 0) continue;
        at = line.find_first_not_of(" \t", at + key.size());
        if (at == std::string::npos || line[at] != '=') continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line[at] != '"') continue;
        const std::size_t end = line.find('"', at + 1);
        if (end == std::string::npos) continue;
        std::string value = line.substr(at + 1, end - at - 1);
        std::filesystem::path dir;
        // The 5 is the length of "$HOME". From "$HOME/Desk" that leaves "/Desk", and relative_path
        // drops its slash because joining an absolute path would discard `home`. A bare "$HOME"
        // leaves nothing, which gives `home` with a trailing separator that is removed below.
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
            dir = home / std::filesystem::path(value.substr(5)).relative_path();
        else if (!value.empty() && value.front() == '/')
            dir = value;
        else
            continue;
        // Without a trailing separator, as the other folders are written.
        found = dir.has_filename() ? dir : dir.parent_path();
    }
    // A file that cannot be opened yields no lines, so it ends here with the fallback just like
    // one without a usable entry.
    return found.value_or(home / fallback);
}

std::optional<std::filesystem::path> PluginPaths::base_directory(int number) const {
    // The enum has int as its underlying type, so casting an unlisted number is well defined; it
    // matches no case and reaches the nullopt at the end.
    switch (static_cast<BaseDirectory>(number)) {
        case BaseDirectory::Cache: return cache_home;
        case BaseDirectory::Config: return config_home;
        case BaseDirectory::Data: return data_home;
        case BaseDirectory::LocalData: return data_home;
        case BaseDirectory::Temp: return temp;
        case BaseDirectory::AppConfig: return app_config();
        case BaseDirectory::AppData: return app_data();
        case BaseDirectory::AppLocalData: return app_local_data();
        case BaseDirectory::AppCache: return app_cache();
        case BaseDirectory::AppLog: return app_log();
        case BaseDirectory::Desktop:
            if (desktop.empty()) return std::nullopt;
            return desktop;
        case BaseDirectory::Home: return home;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> PluginPaths::variable(const std::string& name) const {
    if (name == "$APPCONFIG") return app_config();
    if (name == "$APPDATA") return app_data();
    if (name == "$APPLOCALDATA") return app_local_data();
    if (name == "$APPCACHE") return app_cache();
    if (name == "$APPLOG") return app_log();
    if (name == "$RESOURCE" && !executable.empty()) return executable.parent_path();
    if (name == "$DOWNLOAD") return download;
    return std::nullopt;
}

// The order matters: the fallbacks are built from `home`, and user-dirs.dirs is looked up under
// `config_home`, so both must be set before the user folders are read.
Result<PluginPaths> PluginPaths::from_environment(const std::string& identifier, const std::string& product_name) {
    PluginPaths paths;
    paths.identifier = identifier;
    paths.product_name = product_name;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return make_error("could not determine the user's home directory: HOME is not set");
    paths.home = home;
    paths.config_home = xdg_base("XDG_CONFIG_HOME", paths.home / ".config");
    paths.data_home = xdg_base("XDG_DATA_HOME", paths.home / ".local" / "share");
    paths.cache_home = xdg_base("XDG_CACHE_HOME", paths.home / ".cache");
    paths.temp = xdg_base("TMPDIR", "/tmp");
    paths.desktop = xdg_desktop_directory(paths.home, paths.config_home);
    paths.download = xdg_user_directory(paths.home, paths.config_home, "XDG_DOWNLOAD_DIR", "Downloads");
    std::error_code ec;
    // With the error code passed in, a failure is returned as an error Result instead of being
    // thrown.
    paths.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return make_error("cannot find the program's own path: " + ec.message());
    return paths;
}

}  // namespace mabrint::desktop::plugins
