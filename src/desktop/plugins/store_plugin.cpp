// The key-value store plug-in ("store"): JSON object files under the
// application data folder, loaded once per path and shared by every window
// that loads the same path. Pages hold a store by a numeric resource id.
#include <fstream>
#include <sstream>

#include "desktop/plugins/atomic_file.hpp"
#include "desktop/plugins/framework_plugins.hpp"
#include "desktop/plugins/plugin_args.hpp"

namespace mabrint::desktop::plugins {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One loaded file. `defaults` is kept apart from `data` so that reset and reload can go back to it
// after any number of changes. `path` is set before the store enters the table and not changed
// afterwards.
struct Store {
    fs::path path;
    json defaults = json::object();
    json data = json::object();
    bool auto_save = true;
};

// The mutex guards both maps, the id counter and the `data` of the stores they hold. `by_path` has
// one store per file, while several ids in `by_rid` may share it. Entries are not removed, so an
// id stays valid as long as the table lives.
struct StoreTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Store>> by_path;
    std::map<std::uint64_t, std::shared_ptr<Store>> by_rid;
    std::uint64_t next_rid = 1;

    // The caller must hold the mutex. Each call gives a new id: loading one path twice yields,
    // say, 1 and 2 for the same store, and a change made through one shows through the other.
    std::uint64_t add_rid(std::shared_ptr<Store> store) {
        const auto rid = next_rid++;
        by_rid.emplace(rid, std::move(store));
        return rid;
    }
};

// Store files live under $APPDATA; a path that leaves it is refused rather
// than written wherever the page points.
Result<fs::path> store_path(const PluginPaths& paths, const std::string& path) {
    if (path.empty()) return make_error("store path must not be empty");
    const fs::path root = normalise(paths.app_data());
    // Joining an absolute path discards the root, so "/etc/x" stays "/etc/x" here and has to be
    // caught by the check below.
    const fs::path full = normalise(root / fs::path(path));
    auto rel = full.lexically_relative(root);
    // With a root of /d/app, /d/app/a/b.json gives "a/b.json" and passes. /d/x.json gives
    // "../x.json" and is refused, as is the root itself, which gives ".".
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return make_error("store path outside the application data directory: " + path);
    return full;
}

Result<json> read_store_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return make_error("failed to read store file at path: " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    // The last argument turns parse exceptions off, so bad text, including an empty file, comes
    // back as a discarded value. Arrays and plain numbers are refused too, since callers merge the
    // result into an object.
    auto doc = json::parse(text.str(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return make_error("failed to deserialize store at path: " + path.string() + ": not a JSON object");
    return doc;
}

// Main-thread part of every command that works on a loaded store.
struct Loaded {
    // Shared ownership lets a command go on using the store after the lock is released.
    std::shared_ptr<Store> store;
    // Holds the table's mutex for as long as this value lives, unless a command unlocks it
    // earlier. While one is held, the same thread must not lock the table again.
    std::unique_lock<std::mutex> lock;
};

Result<Loaded> loaded_store(StoreTable& table, const Invoke& call) {
    auto rid = optional_int_arg(call, call.args.get(), "rid");
    if (!rid) return make_error(rid.error());
    if (!*rid) return make_error(invalid_arg(call, "rid", "missing"));
    std::unique_lock lock(table.mutex);
    // The sign is tested before the cast, since -1 would otherwise become a huge unsigned id.
    auto it = *rid > 0 ? table.by_rid.find(static_cast<std::uint64_t>(**rid)) : table.by_rid.end();
    if (it == table.by_rid.end()) return make_error("resource id " + std::to_string(**rid) + " is invalid");
    return Loaded{it->second, std::move(lock)};
}

}  // namespace

std::map<std::string, PluginCommand> store_commands(std::shared_ptr<PluginContext> context) {
    // The handlers that need the table share ownership of it, so it lives as long as any of them.
    auto table = std::make_shared<StoreTable>();
    std::map<std::string, PluginCommand> commands;

    // Saves a snapshot on the strand (so saves land in call order) and
    // answers with `reply` once it is on disk, or with the save's error.
    auto save_then = [context](Invoke& call, const Store& store, json reply) {
        // The text is produced now, not when the work runs, so changes made after this call do not
        // slip into its save.
        context->answer_later(call, [path = store.path, text = store.data.dump(2), reply = std::move(reply)]()
                                        -> Result<json> {
            if (auto st = replace_file(path, text); !st) return make_error(st.error());
            return reply;
        });
    };
    // A change: saved at once when the store saves itself, else answered now.
    auto changed = [save_then](Invoke& call, Loaded& loaded, json reply) {
        if (loaded.store->auto_save) {
            // The copy is made under the lock and serialised after it is released, so other
            // commands need not wait for that. save_then reads only the path and the data, hence
            // the empty defaults.
            Store snapshot{loaded.store->path, {}, loaded.store->data, true};
            loaded.lock.unlock();
            save_then(call, snapshot, std::move(reply));
        } else {
            loaded.lock.unlock();
            call.responder.resolve(std::move(reply));
        }
    };

    // The arguments are checked first, so a bad call is refused before the file or the table is
    // touched. The work then answers with a resource id. When the file does not exist the store
    // starts from its defaults, and nothing is written until a save.
    commands["load"] = [context, table](Invoke& call) {
        auto path = string_arg(call, call.args.get(), "path");
        if (!path) return call.responder.reject(path.error());
        auto full = store_path(context->paths, *path);
        if (!full) return call.responder.reject(full.error());
        // Options come nested under "options" or spread beside "path".
        auto options = options_arg(call);
        if (!options) return call.responder.reject(options.error());
        const json* opts = *options ? *options : call.args.get();
        json defaults = json::object();
        if (const json* d = find_arg(opts, "defaults")) {
            if (!d->is_object()) return call.responder.reject(invalid_arg(call, "defaults", "expected an object"));
            defaults = *d;
        }
        bool auto_save = true;
        // Only an explicit false turns saving off. A number such as 500 is accepted and leaves it
        // on.
        if (const json* a = find_arg(opts, "autoSave")) {
            if (a->is_boolean())
                auto_save = a->get<bool>();
            else if (!a->is_number())
                return call.responder.reject(invalid_arg(call, "autoSave", "expected a boolean or a number"));
        }
        auto create_new = bool_arg(call, opts, "createNew", false);
        if (!create_new) return call.responder.reject(create_new.error());
        // Everything is captured by value, so the work holds no pointer into the call's arguments,
        // as `opts` is.
        context->answer_later(call, [table, full = *full, defaults = std::move(defaults), auto_save,
                                     create_new = *create_new]() -> Result<json> {
            {
                std::lock_guard lock(table->mutex);
                auto it = table->by_path.find(full.string());
                // A path that is already loaded keeps its store, and this call's defaults,
                // autoSave and createNew are ignored. The lock ends with this block so that
                // reading the file does not hold up other commands.
                if (it != table->by_path.end()) return json(table->add_rid(it->second));
            }
            auto store = std::make_shared<Store>();
            store->path = full;
            store->defaults = defaults;
            store->data = defaults;
            store->auto_save = auto_save;
            std::error_code ec;
            // With createNew an existing file is not read, but it stays on disk until a save
            // replaces it.
            if (!create_new && fs::exists(full, ec)) {
                auto doc = read_store_file(full);
                if (!doc) return make_error(doc.error());
                // Keys from the file win over the defaults: {"a":1,"b":2} updated with {"b":5}
                // gives {"a":1,"b":5}. The merge covers the top level only, so a nested object is
                // replaced whole.
                store->data.update(*doc);
            }
            std::lock_guard lock(table->mutex);
            // emplace does not overwrite. If another load added the same path while this one was
            // reading, that store stays, this one is dropped, and the id refers to the one in the
            // table.
            auto [it, fresh] = table->by_path.emplace(full.string(), store);
            return json(table->add_rid(it->second));
        });
    };

    commands["get_store"] = [context, table](Invoke& call) {
        auto path = string_arg(call, call.args.get(), "path");
        if (!path) return call.responder.reject(path.error());
        auto full = store_path(context->paths, *path);
        if (!full) return call.responder.reject(full.error());
        std::lock_guard lock(table->mutex);
        auto it = table->by_path.find(full->string());
        // Unlike load, this neither reads a file nor creates a store; a path that is not loaded
        // answers null.
        if (it == table->by_path.end()) return call.responder.resolve(nullptr);
        call.responder.resolve(table->add_rid(it->second));
    };

    commands["set"] = [table, changed](Invoke& call) {
        auto key = string_arg(call, call.args.get(), "key");
        if (!key) return call.responder.reject(key.error());
        const json* value = call.args && call.args->is_object() && call.args->contains("value") ? &(*call.args)["value"]
                                                                                                : nullptr;
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        // A call without a value stores null, the same as an explicit null. The key then exists,
        // so get answers [null, true] for it.
        loaded->store->data[*key] = value ? *value : json(nullptr);
        changed(call, *loaded, nullptr);
    };

    commands["get"] = [table](Invoke& call) {
        auto key = string_arg(call, call.args.get(), "key");
        if (!key) return call.responder.reject(key.error());
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        // The reference is good until the handler returns, because `loaded` keeps the mutex locked
        // until then.
        const json& data = loaded->store->data;
        auto it = data.find(*key);
        // [value, exists]: a stored null and a missing key differ.
        call.responder.resolve(it == data.end() ? json::array({nullptr, false}) : json::array({*it, true}));
    };

    commands["has"] = [table](Invoke& call) {
        auto key = string_arg(call, call.args.get(), "key");
        if (!key) return call.responder.reject(key.error());
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        call.responder.resolve(loaded->store->data.contains(*key));
    };

    commands["delete"] = [table, changed](Invoke& call) {
        auto key = string_arg(call, call.args.get(), "key");
        if (!key) return call.responder.reject(key.error());
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        const bool existed = loaded->store->data.erase(*key) > 0;
        // Nothing changed, so the save is skipped even when the store saves itself.
        if (!existed) {
            loaded->lock.unlock();
            return call.responder.resolve(false);
        }
        changed(call, *loaded, true);
    };

    commands["clear"] = [table, changed](Invoke& call) {
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        // The defaults go from the data as well. They remain in `defaults`, so reset can bring
        // them back.
        loaded->store->data = json::object();
        changed(call, *loaded, nullptr);
    };

    commands["reset"] = [table, changed](Invoke& call) {
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        loaded->store->data = loaded->store->defaults;
        changed(call, *loaded, nullptr);
    };

    // keys, values and entries: one list built from the items in key order.
    auto listing = [table](json (*item)(const std::string&, const json&)) -> PluginCommand {
        return [table, item](Invoke& call) {
            auto loaded = loaded_store(*table, call);
            if (!loaded) return call.responder.reject(loaded.error());
            json out = json::array();
            // The whole list is built under the lock, so it cannot mix states from before and
            // after a change.
            for (const auto& [k, v] : loaded->store->data.items()) out.push_back(item(k, v));
            call.responder.resolve(std::move(out));
        };
    };
    // For {"b":2,"a":1} the three commands give ["a","b"], [1,2] and [["a",1],["b",2]], so
    // positions match between them while the store is unchanged.
    commands["keys"] = listing([](const std::string& k, const json&) { return json(k); });
    commands["values"] = listing([](const std::string&, const json& v) { return v; });
    commands["entries"] = listing([](const std::string& k, const json& v) { return json::array({k, v}); });

    commands["length"] = [table](Invoke& call) {
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        call.responder.resolve(loaded->store->data.size());
    };

    // Writes whatever `auto_save` says, and is how changes reach the disk when it is off.
    commands["save"] = [table, save_then](Invoke& call) {
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        Store snapshot{loaded->store->path, {}, loaded->store->data, true};
        loaded->lock.unlock();
        save_then(call, snapshot, nullptr);
    };

    // Reads the file again over the defaults (or over nothing with
    // `ignoreDefaults`); unsaved changes are dropped.
    commands["reload"] = [context, table](Invoke& call) {
        auto options = options_arg(call);
        if (!options) return call.responder.reject(options.error());
        auto ignore = bool_arg(call, *options ? *options : call.args.get(), "ignoreDefaults", false);
        if (!ignore) return call.responder.reject(ignore.error());
        auto loaded = loaded_store(*table, call);
        if (!loaded) return call.responder.reject(loaded.error());
        auto store = loaded->store;
        // Released before handing over the work, which locks the same non-recursive mutex itself.
        loaded->lock.unlock();
        context->answer_later(call, [table, store, ignore = *ignore]() -> Result<json> {
            auto doc = read_store_file(store->path);
            // Returning here leaves the data as it was. A missing file is an error, whereas load
            // falls back to the defaults.
            if (!doc) return make_error(doc.error());
            std::lock_guard lock(table->mutex);
            // With defaults {"a":1} and a file holding {"b":5}, the result is {"a":1,"b":5}, or
            // just {"b":5} when the defaults are ignored. The store keeps its ids, and nothing is
            // written back.
            store->data = ignore ? json::object() : store->defaults;
            store->data.update(*doc);
            return json(nullptr);
        });
    };

    return commands;
}

}  // namespace mabrint::desktop::plugins
