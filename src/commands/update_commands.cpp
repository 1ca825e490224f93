/*
 * Lets pages check for, download and install updates. A check files what it finds in the calling
 * window's table under a numeric handle, and later calls find it again by window label and handle.
 * The page commands read their arguments on the calling thread, do the slow work on the blocking
 * pool and answer from there. An install needs the package that a download has stored in the same
 * found update. Each found update has its own mutex and busy mark, while a separate mutex guards
 * the handle table.
 */
#include "commands/update_commands.hpp"

#include "desktop/bridge.hpp"

#include <boost/asio/post.hpp>
#include <limits>

#include "host/blocking_task.hpp"
#include "update/release.hpp"

namespace mabrint::commands {

namespace {

using nlohmann::json;

// A missing limit stays missing rather than becoming zero. The count comes in unsigned but the
// duration counts in a signed type, so larger values are clamped: 2^64 - 1 becomes the longest
// duration, where a plain cast would give -1.
std::optional<std::chrono::milliseconds> to_duration(std::optional<std::uint64_t> ms) {
    if (!ms) return std::nullopt;
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*ms > max ? max : *ms));
}

// Registers a found update in the window's table and describes it.
Result<json> answer_check(UpdaterPlugin& plugin, const std::string& label, Result<update::CheckOutcome> outcome) {
    // A failed check is an error, but finding no update is a success answered with null, so the
    // page can tell the two apart.
    if (!outcome) return make_error(outcome.error());
    if (!outcome->update) return json(nullptr);
    // Ownership is shared between the table and whichever command is working on the update. Each
    // check that finds one adds a new entry, even for a release found before.
    auto found = std::make_shared<FoundUpdate>(std::move(outcome->updater), std::move(*outcome->update));
    const std::uint32_t rid = plugin.add(label, found);
    // Member order is part of the reply.
    return desktop::bridge::raw_json(update_metadata_text(rid, found->update));
}

// Marks the update busy for one download or install; refuses a second.
class BusyGuard {
public:
    // The mark is tested and set under one lock, so two pool threads cannot both acquire it. The
    // lock ends with the constructor; the long work itself runs with only the mark set.
    explicit BusyGuard(FoundUpdate& found) : found_(found) {
        std::lock_guard lock(found_.mutex);
        if (!found_.busy) found_.busy = acquired_ = true;
    }
    // Only the guard that set the mark clears it. A refused second guard leaves the mark of the
    // running operation alone.
    ~BusyGuard() {
        if (!acquired_) return;
        std::lock_guard lock(found_.mutex);
        found_.busy = false;
    }
    bool acquired() const { return acquired_; }

private:
    // The update must outlive the guard. The caller therefore holds its shared pointer in a
    // variable declared before the guard.
    FoundUpdate& found_;
    bool acquired_ = false;
};

constexpr const char* kBusy = "the update is already being downloaded or installed";

// Reports progress to the window while fetching, and stores the package only once the whole
// download has succeeded. A failed attempt leaves a package from an earlier download in place.
Status download(desktop::App& app, const std::string& label, std::uint32_t rid, FoundUpdate& found,
                std::optional<std::chrono::milliseconds> timeout) {
    const std::string event = "updater://progress/" + std::to_string(rid);
    // Label and event name are copied into each callback. Calling from a pool thread works because
    // emit_to only queues the event for the main thread.
    const auto send = [&app, label, event](json payload) { app.emit_to(label, event, payload); };
    update::DownloadEvents events;
    events.started = [send](std::optional<std::uint64_t> length) {
        // The length is sent as null when it is not known, so the member is present either way.
        send({{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
    };
    events.progress = [send](std::size_t chunk) {
        send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
    };
    events.finished = [send] { send({{"event", "Finished"}}); };
    auto package = found.updater.download(found.update, events, timeout);
    if (!package) return make_error(package.error());
    std::lock_guard lock(found.mutex);
    found.package = std::move(*package);
    return {};
}

// Success drops the package, so a repeated install needs a new download. After a failure the
// package stays and the install can be tried again.
Status install(const UpdaterPlugin& plugin, FoundUpdate& found) {
    // The package is only read here: the busy mark keeps downloads away.
    const update::VerifiedPackage* package = nullptr;
    {
        // The lock covers only the look at the optional. The pointer stays valid afterwards
        // because the package lives inside the found update and is reset only at the end.
        std::lock_guard lock(found.mutex);
        if (found.package) package = &*found.package;
    }
    if (!package) return make_error("the update has not been downloaded yet");
    auto target = plugin.install_target();
    if (!target) return make_error(target.error());
    if (auto st = update::install_package(*package, *target); !st) return st;
    std::lock_guard lock(found.mutex);
    found.package.reset();
    return {};
}

// Reads arguments on the main thread, then runs `work` on the blocking pool
// and answers from there.
template <class Work>
void on_pool(desktop::App& app, desktop::Invoke& call, Work work) {
    // The task owns the responder and the work, since the handler has returned by the time the
    // pool runs it. Whatever `work` captures by reference must outlive the task.
    boost::asio::post(app.runtime().blocking_pool(), [responder = call.responder, work = std::move(work)]() mutable {
        // A thrown exception becomes a rejection with its text instead of escaping into the pool's
        // thread.
        try {
            Result<json> result = work();
            if (result)
                responder.resolve(std::move(result).value());
            else
                responder.reject(result.error());
        } catch (const std::exception& e) {
            responder.reject(e.what());
        }
    });
}

struct PackageCall {
    std::uint32_t rid = 0;
    std::optional<std::chrono::milliseconds> timeout;
};

PackageCall read_package_call(const desktop::Invoke& call, bool with_timeout) {
    Args args(call.command, call.args);
    const std::uint64_t rid = args.unsigned_integer("rid");
    // Checked before narrowing: 4294967297 would otherwise wrap to 1 and name a different update.
    if (rid > std::numeric_limits<std::uint32_t>::max())
        throw CommandFailure{"invalid args `rid` for command `" + call.command + "`: out of range"};
    // Without `with_timeout` the argument is not even read, so a malformed `timeout` does not make
    // a plain install fail.
    return {static_cast<std::uint32_t>(rid), with_timeout ? to_duration(args.optional_unsigned("timeout")) : std::nullopt};
}

std::string unknown_rid(std::uint32_t rid) { return "no update with the handle " + std::to_string(rid) + " in this window"; }

}  // namespace

UpdaterPlugin::UpdaterPlugin(update::UpdaterSettings settings, UpdaterEnvironment environment)
    : settings_(std::move(settings)), environment_(std::move(environment)) {}

// The data folder is asked for at each check, so a failure to find it is reported by that check
// and not at registration.
Result<update::CheckOutcome> UpdaterPlugin::check(std::optional<std::uint64_t> timeout_ms) const {
    if (!environment_.data_dir) return make_error("the application data folder is unknown");
    auto dir = environment_.data_dir();
    if (!dir) return make_error(dir.error());
    return update::check_for_update(settings_, environment_.current_version, *dir / "endpoints.json",
                                    to_duration(timeout_ms));
}

// One counter serves all windows, so windows do not each start again at 1: if the first window
// gets 1, the next find in another window gets 2.
std::uint32_t UpdaterPlugin::add(const std::string& window_label, std::shared_ptr<FoundUpdate> found) {
    std::lock_guard lock(mutex_);
    const std::uint32_t rid = next_rid_++;
    windows_[window_label][rid] = std::move(found);
    return rid;
}

// Returns null for a handle that belongs to another window. The shared pointer lets the caller go
// on using the update after the table's lock is released.
std::shared_ptr<FoundUpdate> UpdaterPlugin::find(const std::string& window_label, std::uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto window = windows_.find(window_label);
    if (window == windows_.end()) return nullptr;
    auto it = window->second.find(rid);
    return it == window->second.end() ? nullptr : it->second;
}

Result<std::filesystem::path> UpdaterPlugin::install_target() const {
    if (environment_.install_target) return *environment_.install_target;
    return update::running_executable();
}

std::string update_metadata_text(std::uint32_t rid, const update::Update& found) {
    return update::update_metadata_text(
        {rid, found.current_version, found.version, found.date, found.body, found.raw_json});
}

void register_update_commands(CommandTable& table) {
    table.add_async("check_update", [](CallContext& c) -> boost::asio::awaitable<Result<json>> {
        // Arguments and plug-in are fetched before the await. The shared pointer captured by the
        // work keeps the plug-in alive while the check runs on the pool.
        const auto timeout = c.args().optional_unsigned("timeout");
        auto plugin = c.state<UpdaterPlugin>("updater");
        // Named before the await: GCC 12 destroys a lambda temporary inside
        // co_await twice, which released the plug-in one time too many.
        auto work = [plugin, timeout] { return plugin->check(timeout); };
        auto outcome = co_await host::run_blocking<update::CheckOutcome>(c.blocking_pool(), std::move(work));
        co_return answer_check(*plugin, c.window_label(), std::move(outcome));
    });
}

Result<std::map<std::string, desktop::PluginCommand>> updater_plugin(desktop::App& app, const json& settings,
                                                                      UpdaterEnvironment environment) {
    // Settings are parsed before anything is registered, so bad settings leave no managed state
    // behind. The returned commands keep a reference to `app`, which must outlive them.
    auto parsed = update::parse_updater_settings(settings);
    if (!parsed) return make_error(parsed.error());
    auto plugin = std::make_shared<UpdaterPlugin>(std::move(*parsed), std::move(environment));
    if (!app.states().manage(plugin)) return make_error("the updater plug-in is already registered");

    std::map<std::string, desktop::PluginCommand> commands;
    commands["check"] = [&app, plugin](desktop::Invoke& call) {
        std::optional<std::uint64_t> timeout;
        try {
            // Read here and not on the pool, so a bad argument is rejected at once.
            timeout = Args(call.command, call.args).optional_unsigned("timeout");
        } catch (const CommandFailure& failure) {
            return call.responder.reject(failure.text);
        }
        on_pool(app, call, [plugin, timeout, label = call.window_label] {
            return answer_check(*plugin, label, plugin->check(timeout));
        });
    };
    // Builds the three package commands from two switches: `fetch` downloads, `put` installs. Only
    // the fetching ones take a `timeout`.
    const auto package_command = [&app, plugin](bool fetch, bool put) {
        return [&app, plugin, fetch, put](desktop::Invoke& call) {
            PackageCall args;
            try {
                args = read_package_call(call, fetch);
            } catch (const CommandFailure& failure) {
                return call.responder.reject(failure.text);
            }
            on_pool(app, call, [&app, plugin, fetch, put, args, label = call.window_label]() -> Result<json> {
                auto found = plugin->find(label, args.rid);
                if (!found) return make_error(unknown_rid(args.rid));
                // One guard spans both stages, so no other call can slip in between the download
                // and the install of download_and_install.
                BusyGuard busy(*found);
                if (!busy.acquired()) return make_error(kBusy);
                if (fetch)
                    if (auto st = download(app, label, args.rid, *found, args.timeout); !st) return make_error(st.error());
                // Reached only when the download, if one was asked for, has succeeded.
                if (put)
                    if (auto st = install(*plugin, *found); !st) return make_error(st.error());
                return json(nullptr);
            });
        };
    };
    commands["download"] = package_command(true, false);
    commands["install"] = package_command(false, true);
    commands["download_and_install"] = package_command(true, true);
    return commands;
}

}  // namespace mabrint::commands
