#pragma once
// The application as the rest of the program sees it: windows, managed state,
// the runtime, events to the pages and the routing of page calls to the
// command dispatcher or to plug-ins.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/capabilities.hpp"
#include "desktop/event_feed.hpp"
#include "desktop/runtime.hpp"
#include "desktop/state_registry.hpp"
#include "desktop/window_host.hpp"

namespace mabrint::desktop {

class App;

// Answers one page call exactly once, from any thread. A call dropped without
// an answer is rejected when its last copy goes away.
class Responder {
public:
    Responder() = default;
    Responder(App* app, std::string label, std::uint64_t id);
    void resolve(nlohmann::json value) const;
    void reject(std::string text) const;
    bool answered() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct Invoke {
    std::string window_label;
    std::string command;
    std::shared_ptr<const nlohmann::json> args;  // null when the call carried no JSON object
    Responder responder;
};

// The own commands' dispatcher: handles the call and returns true, or returns
// false for a name it does not know.
using InvokeHandler = std::function<bool(Invoke&)>;
using PluginCommand = std::function<void(Invoke&)>;

// The origin of the program's own pages.
inline constexpr const char* kPageScheme = "mabrint";
inline constexpr const char* kPageOrigin = "mabrint://app";
// The local-file scheme: "asset://localhost/<absolute path>".
inline constexpr const char* kAssetScheme = "asset";

class App {
public:
    App(std::unique_ptr<WindowHost> host, std::shared_ptr<Runtime> runtime, Capabilities capabilities);
    ~App();

    WindowHost& host() { return *host_; }
    Runtime& runtime() { return *runtime_; }
    StateRegistry& states() { return states_; }
    const Capabilities& capabilities() const { return capabilities_; }

    void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
    // The configured window definitions, in table order (read-only after start).
    void set_window_configs(std::vector<WindowSpec> configs) { window_configs_ = std::move(configs); }
    const std::vector<WindowSpec>& window_configs() const { return window_configs_; }
    // Main thread hooks for window events.
    void add_page_loaded_hook(std::function<void(const std::string& label)> hook) {
        page_loaded_hooks_.push_back(std::move(hook));
    }
    // Where links that leave the program go (the opener's rules); without one they are refused.
    void set_open_outside_hook(std::function<void(const std::string& uri)> hook) {
        open_outside_hook_ = std::move(hook);
    }
    void set_close_requested_hook(std::function<void(const std::string& label)> hook) {
        close_requested_hook_ = std::move(hook);
    }
    // Registers a plug-in by name (order kept) and its page commands.
    void register_plugin(const std::string& name, std::map<std::string, PluginCommand> commands);
    const std::vector<std::string>& plugin_names() const { return plugin_order_; }

    // Any thread. Events reach the windows whose page listens to them, in order.
    void emit(const std::string& event, const nlohmann::json& payload);
    void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);

    // Any thread: queue work for the main loop.
    void post_to_main(std::function<void()> work) { host_->post(std::move(work)); }

    // Any thread: ends the main loop with `code` once the loop gets to it.
    void request_exit(int code) {
        host_->post([this, code] { host_->exit(code); });
    }

    // Main thread: a page message arrived (wired to the host's callbacks).
    void handle_page_message(const std::string& label, const std::string& page_uri, const std::string& text);
    // Main thread: the window is gone; forget what its page listened to.
    void forget_window(const std::string& label);

    // Whether the window's page listens to `event` (main thread).
    bool listens(const std::string& label, const std::string& event) const;

    // Any thread. From now on `events` meant for `label`'s page (or for every
    // page) wait in the feed for its pulls instead of going out as scripts;
    // returns the feed's token. Only one feed is open: an earlier one closes,
    // and what it still held goes out the ordinary way, as does what this one
    // holds when it closes. False for a token that is not the open feed's.
    std::string open_feed(const std::string& label, std::set<std::string> events);
    bool close_feed(const std::string& token, std::uint64_t taken = 0);
    // Main thread: a pull of the feed over the page scheme.
    void pull_feed(const std::string& path, EventFeed::Finish finish) { feed_->pull(path, std::move(finish)); }

private:
    friend class Responder;
    void send_reply(const std::string& label, std::uint64_t id, bool ok, nlohmann::json value);
    void queue_event(std::string target, const std::string& event, const nlohmann::json& payload);
    void flush_events();
    void register_event_plugin();
    void register_window_plugin();
    // A press on a drag region of the window's page.
    void on_drag_region(const std::string& label, bool double_click);
    // Maximised <-> restored; nothing for a window that may not be maximised.
    Status toggle_maximized(const std::string& label);

    std::unique_ptr<WindowHost> host_;
    std::shared_ptr<Runtime> runtime_;
    StateRegistry states_;
    Capabilities capabilities_;
    InvokeHandler invoke_handler_;
    std::vector<WindowSpec> window_configs_;
    std::vector<std::function<void(const std::string&)>> page_loaded_hooks_;
    std::function<void(const std::string&)> close_requested_hook_;
    std::function<void(const std::string&)> open_outside_hook_;
    std::vector<std::string> plugin_order_;
    std::unordered_map<std::string, PluginCommand> plugin_commands_;
    std::unordered_map<std::string, std::set<std::string>> listeners_;  // label -> events (main thread)

    // Replies and events share one queue so a page sees them in the order
    // they happened.
    struct QueuedEvent {
        std::string target;   // empty: every listening window
        std::string name;     // empty: `payload` is a whole reply script
        std::string payload;  // JSON text, already safe for script
        std::optional<std::string> text;  // a long reply's value: `payload` is the body reading it
    };
    void enqueue(QueuedEvent item);
    void send_slice(std::vector<QueuedEvent> batch);
    void hand_back_feed(const std::string& label, std::deque<EventFeed::Event>& events);
    std::mutex events_mutex_;
    std::deque<QueuedEvent> events_;  // a slice leaves from the front in O(slice)
    bool flush_posted_ = false;  // a flush is posted, or slices out will flush what waits
    int slices_out_ = 0;         // sent and not yet run by every page (main thread)
    std::shared_ptr<std::atomic<bool>> alive_;
    std::unique_ptr<EventFeed> feed_;
};

}  // namespace mabrint::desktop
