#pragma once
// The framework plug-ins the pages call as "plugin:NAME|command". Their
// argument shapes are listed in src/desktop/plugins/README.md.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "desktop/app.hpp"
#include "desktop/plugins/fs_scope.hpp"
#include "desktop/plugins/plugin_paths.hpp"

namespace mabrint::desktop::plugins {

// Registers, in this order: process, dialog, fs, os, autostart, opener, http
// (no commands), store and path (resolve_directory only). `register_dialog` registers the dialog plug-in in
// its place (the GTK one, `register_dialog_plugin`); without it only the
// name is registered. The updater comes after these, from its own module.
// The file scope is put into managed state (`FsScope`) before any plug-in.
void register_framework_plugins(App& app, const PluginPaths& paths,
                                const std::function<void(App&)>& register_dialog = {});

// What the plug-ins share: paths, the file scope, and one strand on the
// blocking pool so file work runs off the main thread in call order.
struct PluginContext {
    using IoStrand = boost::asio::strand<boost::asio::thread_pool::executor_type>;
    PluginContext(App& a, PluginPaths p, std::shared_ptr<FsScope> s);

    App& app;
    PluginPaths paths;
    std::shared_ptr<FsScope> scope;
    IoStrand io;

    // Runs `work` on the strand and answers the call with its outcome.
    void answer_later(Invoke& call, std::function<Result<nlohmann::json>()> work);
};

std::map<std::string, PluginCommand> process_commands(App& app);
std::map<std::string, PluginCommand> fs_commands(std::shared_ptr<PluginContext> context);
std::map<std::string, PluginCommand> os_commands(std::shared_ptr<PluginContext> context);
std::map<std::string, PluginCommand> autostart_commands(std::shared_ptr<PluginContext> context);
std::map<std::string, PluginCommand> opener_commands(std::shared_ptr<PluginContext> context);
std::map<std::string, PluginCommand> store_commands(std::shared_ptr<PluginContext> context);
std::map<std::string, PluginCommand> path_commands(std::shared_ptr<PluginContext> context);

// --- pieces with rules of their own ---

// The path a file command names: `path` joined onto the `baseDir` folder when
// one is given, then checked against the scope. Fails with
// "forbidden path: {path}" (the joined path as given) outside it.
Result<std::filesystem::path> resolve_scoped_path(const PluginPaths& paths, const FsScope& scope,
                                                  const std::string& path, std::optional<std::int64_t> base_dir);

// The XDG autostart entry that starts `executable` with no arguments.
std::string autostart_entry_text(const std::filesystem::path& executable, const std::string& name);
// A path quoted for the Exec key of a desktop entry.
std::string desktop_exec_quote(const std::string& path);

// The text `version` answers, from /etc/os-release contents; empty when none.
std::string os_version_from_release(const std::string& os_release);
// The BCP-47 tag for a POSIX locale value ("zh_CN.UTF-8" -> "zh-CN");
// nullopt for an empty, "C" or "POSIX" value.
std::optional<std::string> bcp47_locale(const std::string& posix);

// Whether the opener may open `url`: its scheme (compared without case) and
// the rest match one of the URL patterns, where "*" matches anything.
bool url_allowed(const std::vector<std::string>& patterns, const std::string& url);

// A link that leaves the program: opened by the desktop's handler when the
// opener's URL scope allows it, else refused; either way logged on failure.
void open_outside(PluginContext& context, const std::string& url);

// The page script of the opener's link handling: a click on an external link
// that asks for a new browsing context goes to the system's browser.
std::string opener_link_script();

}  // namespace mabrint::desktop::plugins
