#pragma once
// The program's own commands: a name, how it runs, and its body. Bodies read
// their arguments through `Args` in table order and their shared state through
// `CallContext::state`; both throw `CommandFailure`, which the dispatcher turns
// into the call's rejection text. Nothing thrown here leaves src/commands.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "base/result.hpp"
#include "desktop/runtime.hpp"
#include "desktop/state_registry.hpp"

namespace mabrint::desktop {
class App;
}

namespace mabrint::commands {

struct CommandFailure {
    std::string text;
};

class Args {
public:
    // `payload` is the call's JSON object; a call that carried raw bytes has none.
    Args(std::string command, std::shared_ptr<const nlohmann::json> payload);

    std::string text(const char* key) const;
    std::optional<std::string> optional_text(const char* key) const;
    std::int64_t integer(const char* key) const;
    std::optional<std::int64_t> optional_integer(const char* key) const;
    std::uint64_t unsigned_integer(const char* key) const;
    std::optional<std::uint64_t> optional_unsigned(const char* key) const;
    double number(const char* key) const;
    bool boolean(const char* key) const;
    std::optional<bool> optional_bool(const char* key) const;
    nlohmann::json json(const char* key) const;
    std::optional<nlohmann::json> optional_json(const char* key) const;
    std::vector<std::string> text_list(const char* key) const;
    std::vector<nlohmann::json> json_list(const char* key) const;
    std::optional<std::vector<nlohmann::json>> optional_json_list(const char* key) const;
    std::vector<std::uint8_t> byte_list(const char* key) const;
    std::vector<std::pair<std::string, nlohmann::json>> pair_list(const char* key) const;

    const std::string& command() const { return command_; }

private:
    const nlohmann::json* member(const char* key, bool optional) const;
    [[noreturn]] void refuse(const char* key, const std::string& why) const;

    std::string command_;
    std::shared_ptr<const nlohmann::json> payload_;
};

// What a command body sees of its call and of the application.
class CallContext {
public:
    CallContext(desktop::App& app, std::string window_label, Args args)
        : app_(app), window_label_(std::move(window_label)), args_(std::move(args)) {}

    const Args& args() const { return args_; }
    const std::string& window_label() const { return window_label_; }
    desktop::App& app() const { return app_; }

    template <class T>
    std::shared_ptr<T> state(const char* key) const {
        auto value = states().get<T>();
        if (!value) fail_state(key);
        return value;
    }

    EventEmitter emitter() const;
    boost::asio::any_io_executor executor() const;
    boost::asio::thread_pool& blocking_pool() const;
    boost::asio::thread_pool& store_pool() const;
    desktop::Runtime::StoreWrites& store_writes() const;

private:
    desktop::StateRegistry& states() const;
    [[noreturn]] void fail_state(const char* key) const;

    desktop::App& app_;
    std::string window_label_;
    Args args_;
};

using SyncBody = std::function<Result<nlohmann::json>(CallContext&)>;
using AsyncBody = std::function<boost::asio::awaitable<Result<nlohmann::json>>(CallContext&)>;

class CommandTable {
public:
    struct Entry {
        bool async = false;
        // Started one at a time in the order the calls arrived, up to
        // their first wait; for writes that must land in the page's order.
        bool in_order = false;
        SyncBody sync_body;
        AsyncBody async_body;
    };

    void add_sync(std::string name, SyncBody body);
    void add_async(std::string name, AsyncBody body);
    void add_async_in_order(std::string name, AsyncBody body);
    const Entry* find(const std::string& name) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace mabrint::commands
