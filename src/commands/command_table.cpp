/*
 * Stores command bodies by name and gives a running body its view of the application. The add
 * functions fill the map before the dispatcher looks names up with find, and CallContext forwards
 * to the App and its runtime.
 */
#include "commands/command_table.hpp"

#include "desktop/app.hpp"

namespace mabrint::commands {

void CommandTable::add_sync(std::string name, SyncBody body) {
    Entry e;
    e.sync_body = std::move(body);
    // Assignment replaces an earlier entry of the same name whole, including its async and
    // in_order flags.
    entries_[std::move(name)] = std::move(e);
}

void CommandTable::add_async(std::string name, AsyncBody body) {
    Entry e;
    e.async = true;
    e.async_body = std::move(body);
    entries_[std::move(name)] = std::move(e);
}

void CommandTable::add_async_in_order(std::string name, AsyncBody body) {
    // The name is copied here, not moved, because the next line needs it to find the new entry.
    add_async(name, std::move(body));
    entries_[name].in_order = true;
}

const CommandTable::Entry* CommandTable::find(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

desktop::StateRegistry& CallContext::states() const { return app_.states(); }

void CallContext::fail_state(const char* key) const {
    throw CommandFailure{"state not managed for field `" + std::string(key) + "` on command `" + args_.command() +
                         "`"};
}

EventEmitter CallContext::emitter() const {
    desktop::App* app = &app_;
    // Captures the App pointer, not the context, so an emitter may outlive its call but not the
    // App.
    return [app](const std::string& event, const nlohmann::json& payload) { app->emit(event, payload); };
}

boost::asio::any_io_executor CallContext::executor() const { return app_.runtime().executor(); }

boost::asio::thread_pool& CallContext::blocking_pool() const { return app_.runtime().blocking_pool(); }
boost::asio::thread_pool& CallContext::store_pool() const { return app_.runtime().store_pool(); }
desktop::Runtime::StoreWrites& CallContext::store_writes() const { return app_.runtime().store_writes(); }

}  // namespace mabrint::commands
