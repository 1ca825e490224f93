/*
 * Carries traffic between the windows' pages and the program. A page message is parsed and then
 * updates the window's listeners, drives a window drag, or becomes a command that passes the
 * capability check and goes to a plug-in or the invoke handler. Replies, and events the feed does
 * not take, go into one locked queue that a task on the host drains in slices, so their order is
 * kept. Listener sets and the slice count have no lock and belong to the main thread. Responders,
 * feed work and flushes share a flag that the destructor lowers, after which they do nothing.
 */
#include "desktop/app.hpp"

#include <algorithm>
#include <cstdio>

#include "desktop/bridge.hpp"
#include "desktop/navigation_policy.hpp"

namespace mabrint::desktop {

// Shared by all copies of a Responder, so a call gets one answer however many copies exist.
struct Responder::State {
    State(App* a, std::string l, std::uint64_t i, std::shared_ptr<std::atomic<bool>> live)
        : app(a), label(std::move(l)), id(i), alive(std::move(live)) {}
    App* app;
    std::string label;
    std::uint64_t id;
    std::atomic<bool> done{false};
    // Outlives the App, so it can be asked whether the raw `app` pointer may still be used.
    std::shared_ptr<std::atomic<bool>> alive;

    void answer(bool ok, nlohmann::json value) {
        // The exchange lets exactly one caller through, even when two threads answer at once;
        // later answers are dropped.
        if (done.exchange(true)) return;
        if (!alive || !*alive) return;
        app->send_reply(label, id, ok, std::move(value));
    }
    // When the last copy goes away unanswered, the page gets a rejection instead of waiting
    // forever. After a real answer this does nothing.
    ~State() { answer(false, "the command ended without an answer"); }
};

Responder::Responder(App* app, std::string label, std::uint64_t id)
    : state_(std::make_shared<State>(app, std::move(label), id, app->alive_)) {}

void Responder::resolve(nlohmann::json value) const {
    if (state_) state_->answer(true, std::move(value));
}
void Responder::reject(std::string text) const {
    if (state_) state_->answer(false, std::move(text));
}
// An empty responder counts as answered, matching resolve and reject, which ignore it.
bool Responder::answered() const { return !state_ || state_->done.load(); }

App::App(std::unique_ptr<WindowHost> host, std::shared_ptr<Runtime> runtime, Capabilities capabilities)
    : host_(std::move(host)),
      runtime_(std::move(runtime)),
      capabilities_(std::move(capabilities)),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    // The feed runs its work through the host's queue. The flag is captured by value because such
    // work may come up after the App is gone, when `this` must not be touched.
    feed_ = std::make_unique<EventFeed>(
        [this, alive = alive_](std::function<void()> work) {
            host_->post([alive, work = std::move(work)] {
                if (*alive) work();
            });
        },
        random_feed_token);
    WindowHost::Callbacks callbacks;
    callbacks.on_message = [this](const std::string& label, const std::string& uri, const std::string& text) {
        handle_page_message(label, uri, text);
    };
    // With no hook set, the link is only written to stderr.
    callbacks.on_open_outside = [this](const std::string& label, const std::string& uri) {
        if (open_outside_hook_)
            open_outside_hook_(uri);
        else
            std::fprintf(stderr, "link from window `%s` not opened: %s\n", label.c_str(), uri.c_str());
    };
    callbacks.on_destroyed = [this](const std::string& label) { forget_window(label); };
    callbacks.on_page_loaded = [this](const std::string& label) {
        for (auto& hook : page_loaded_hooks_) hook(label);
    };
    callbacks.on_close_requested = [this](const std::string& label) {
        // Without a handler a close request hides the window; nothing is destroyed.
        if (close_requested_hook_)
            close_requested_hook_(label);
        else
            (void)host_->hide(label);
    };
    host_->set_callbacks(std::move(callbacks));
    register_event_plugin();
    register_window_plugin();
}

// Lowered in the destructor's body, before the members go, so a queued flush that runs later
// returns without reading them.
App::~App() { *alive_ = false; }

// Commands are keyed by the full text a page sends: plug-in "updater" with command "check" becomes
// "plugin:updater|check". Registering the same key again replaces the earlier body.
void App::register_plugin(const std::string& name, std::map<std::string, PluginCommand> commands) {
    plugin_order_.push_back(name);
    for (auto& [command, body] : commands) plugin_commands_["plugin:" + name + "|" + command] = std::move(body);
}

void App::register_event_plugin() {
    // Rejects the call itself when the event name is missing or not a string, so callers just
    // return on false.
    auto read_event = [](const Invoke& call, std::string& event, nlohmann::json& payload) -> bool {
        if (!call.args || !call.args->contains("event") || !(*call.args)["event"].is_string()) {
            call.responder.reject("invalid args `event` for command `" + call.command + "`");
            return false;
        }
        event = (*call.args)["event"].get<std::string>();
        // A missing payload becomes null. Arguments that are not an object have already failed the
        // contains() test above, so value() cannot throw over their type.
        payload = call.args->value("payload", nlohmann::json());
        return true;
    };
    std::map<std::string, PluginCommand> commands;
    commands["emit"] = [this, read_event](Invoke& call) {
        std::string event;
        nlohmann::json payload;
        if (!read_event(call, event, payload)) return;
        emit(event, payload);
        // Resolved once the event is queued; the answer does not mean that a page has received it.
        call.responder.resolve(nullptr);
    };
    commands["emit_to"] = [this, read_event](Invoke& call) {
        std::string event;
        nlohmann::json payload;
        if (!read_event(call, event, payload)) return;
        auto target = call.args->find("target");
        if (target == call.args->end() || !target->is_string()) {
            call.responder.reject("invalid args `target` for command `" + call.command + "`");
            return;
        }
        emit_to(target->get<std::string>(), event, payload);
        call.responder.resolve(nullptr);
    };
    // Listening is tracked through the bridge's own messages; these exist so
    // the page-facing names of the event facility all answer.
    commands["listen"] = [](Invoke& call) { call.responder.resolve(nullptr); };
    commands["unlisten"] = [](Invoke& call) { call.responder.resolve(nullptr); };
    plugin_order_.push_back("event");
    for (auto& [command, body] : commands) plugin_commands_["plugin:event|" + command] = std::move(body);
}

void App::register_window_plugin() {
    // The page's own window operations; `label` names the window, the
    // caller's own when it is missing.
    auto target = [](const Invoke& call) {
        if (call.args && call.args->contains("label") && (*call.args)["label"].is_string())
            return (*call.args)["label"].get<std::string>();
        return call.window_label;
    };
    // Makes a command from a WindowHost member function: it runs on the target window and answers
    // null or the host's error.
    auto status_command = [this, target](Status (WindowHost::*op)(const std::string&)) {
        return [this, target, op](Invoke& call) {
            auto st = (host_.get()->*op)(target(call));
            if (st)
                call.responder.resolve(nullptr);
            else
                call.responder.reject(st.error());
        };
    };
    // The same for yes-or-no questions, whose answer is the boolean itself.
    auto query_command = [this, target](Result<bool> (WindowHost::*op)(const std::string&) const) {
        return [this, target, op](Invoke& call) {
            auto r = (host_.get()->*op)(target(call));
            if (r)
                call.responder.resolve(*r);
            else
                call.responder.reject(r.error());
        };
    };
    std::map<std::string, PluginCommand> commands;
    commands["minimize"] = status_command(&WindowHost::minimize);
    commands["maximize"] = status_command(&WindowHost::maximize);
    commands["unmaximize"] = status_command(&WindowHost::unmaximize);
    commands["is_maximized"] = query_command(&WindowHost::is_maximized);
    commands["is_maximizable"] = query_command(&WindowHost::is_maximizable);
    // Shares its logic with a double click on a drag region. For a window that cannot be maximised
    // it resolves without changing anything.
    commands["internal_toggle_maximize"] = [this, target](Invoke& call) {
        auto st = toggle_maximized(target(call));
        if (st)
            call.responder.resolve(nullptr);
        else
            call.responder.reject(st.error());
    };
    commands["start_dragging"] = status_command(&WindowHost::start_dragging);
    commands["unminimize"] = status_command(&WindowHost::unminimize);
    commands["show"] = status_command(&WindowHost::show);
    commands["hide"] = status_command(&WindowHost::hide);
    commands["set_focus"] = status_command(&WindowHost::set_focus);
    // Answered first, destroyed after: the caller may be the window's own page.
    commands["destroy"] = [this, target](Invoke& call) {
        const std::string label = target(call);
        if (!host_->exists(label)) return call.responder.reject("window not found");
        call.responder.resolve(nullptr);
        // Posted, not called, so this handler has returned before the window goes. The resolve
        // above only queued the reply, which still needs the window's page.
        host_->post([this, label] { (void)host_->destroy(label); });
    };
    commands["is_minimized"] = query_command(&WindowHost::is_minimized);
    commands["is_visible"] = query_command(&WindowHost::is_visible);
    commands["is_enabled"] = query_command(&WindowHost::is_enabled);
    // A page's close goes through the same close handling as the title bar.
    commands["close"] = [this, target](Invoke& call) {
        const std::string label = target(call);
        if (!host_->exists(label)) return call.responder.reject("window not found");
        call.responder.resolve(nullptr);
        if (close_requested_hook_)
            close_requested_hook_(label);
        else
            (void)host_->hide(label);
    };
    plugin_order_.push_back("window");
    for (auto& [command, body] : commands) plugin_commands_["plugin:window|" + command] = std::move(body);
}

// Text that does not parse is dropped silently, since it yields no call id to answer. The
// remaining messages are of three kinds, told apart in turn: listen, drag region and invoke.
void App::handle_page_message(const std::string& label, const std::string& page_uri, const std::string& text) {
    auto message = bridge::parse_message(text);
    if (!message) return;
    if (auto* listen = std::get_if<bridge::ListenMessage>(&*message)) {
        // Events are later sent as scripts only to windows whose set holds the name, and the set
        // makes a repeated listen harmless.
        if (listen->listen)
            listeners_[label].insert(listen->event);
        else
            listeners_[label].erase(listen->event);
        return;
    }
    // Drag messages from other origins are ignored, while for commands the flag is passed on to
    // the capability check.
    const bool local = within_page_origin(page_uri);
    if (auto* drag = std::get_if<bridge::DragRegionMessage>(&*message)) {
        if (local) on_drag_region(label, drag->double_click);
        return;
    }
    auto& call = std::get<bridge::InvokeMessage>(*message);
    // The responder is made before the capability check so that a refusal also reaches the page.
    // If a handler later drops it unanswered, its destructor rejects the call.
    Invoke invoke{label, call.cmd, call.args, Responder(this, label, call.id)};
    if (!capabilities_.allows(invoke.command, label, local)) {
        invoke.responder.reject(Capabilities::refusal(invoke.command));
        return;
    }
    // rfind from position 0 is a prefix test. The command text as a whole is the key into the
    // plug-in table.
    if (invoke.command.rfind("plugin:", 0) == 0) {
        auto it = plugin_commands_.find(invoke.command);
        if (it == plugin_commands_.end()) {
            invoke.responder.reject("command " + invoke.command + " not found");
            return;
        }
        it->second(invoke);
        return;
    }
    // A handler that returns false has not recognised the command, which is reported the same way
    // as having no handler.
    if (!invoke_handler_ || !invoke_handler_(invoke)) invoke.responder.reject("command " + invoke.command + " not found");
}

void App::on_drag_region(const std::string& label, bool double_click) {
    if (!double_click) {
        // A maximised window stays put; handing the press to a move would
        // also keep its second click, the one that restores it, from the page.
        auto maximized = host_->is_maximized(label);
        // A failed query also starts no drag. There is no call to answer here, so errors are
        // dropped.
        if (maximized && !*maximized) (void)host_->start_dragging(label);
        return;
    }
    (void)toggle_maximized(label);
}

// A window that cannot be maximised is left alone and counts as success; only failing host calls
// give an error.
Status App::toggle_maximized(const std::string& label) {
    auto maximizable = host_->is_maximizable(label);
    if (!maximizable) return make_error(maximizable.error());
    if (!*maximizable) return {};
    auto maximized = host_->is_maximized(label);
    if (!maximized) return make_error(maximized.error());
    return *maximized ? host_->unmaximize(label) : host_->maximize(label);
}

// Runs when a window is destroyed, so a new window under the same label does not inherit the old
// page's listeners.
void App::forget_window(const std::string& label) {
    listeners_.erase(label);
    feed_->forget(label);
}

bool App::listens(const std::string& label, const std::string& event) const {
    auto it = listeners_.find(label);
    return it != listeners_.end() && it->second.count(event) > 0;
}

// Replies take the same queue as events and are marked by an empty event name, which send_slice
// uses to tell them apart.
void App::send_reply(const std::string& label, std::uint64_t id, bool ok, nlohmann::json value) {
    auto reply = bridge::reply_delivery(id, ok, value);
    enqueue({label, {}, std::move(reply.script), std::move(reply.text)});
}

// An empty target stands for every window that listens.
void App::emit(const std::string& event, const nlohmann::json& payload) { queue_event({}, event, payload); }

void App::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
    queue_event(label, event, payload);
}

void App::queue_event(std::string target, const std::string& event, const nlohmann::json& payload) {
    // Serialise on the caller's thread; the main thread only concatenates.
    auto text = bridge::script_json(payload);
    // An event the feed takes must not be queued as well, or the page would get it twice.
    if (feed_->offer(target, event, text)) return;
    enqueue({std::move(target), event, std::move(text), std::nullopt});
}

// Events the feed returns join the queue in their order, for this one window. Their payloads are
// already serialised and are moved as they are.
void App::hand_back_feed(const std::string& label, std::deque<EventFeed::Event>& events) {
    for (auto& e : events) enqueue({label, std::move(e.name), std::move(e.payload), std::nullopt});
}

std::string App::open_feed(const std::string& label, std::set<std::string> events) {
    return feed_->open(label, std::move(events), [this](auto& l, auto& e) { hand_back_feed(l, e); });
}

bool App::close_feed(const std::string& token, std::uint64_t taken) {
    return feed_->close(token, [this](auto& l, auto& e) { hand_back_feed(l, e); }, taken);
}

void App::enqueue(QueuedEvent item) {
    bool post = false;
    {
        std::lock_guard lock(events_mutex_);
        events_.push_back(std::move(item));
        // Only the caller that raises the flag posts a flush, so a burst of 1000 events needs one
        // posted task instead of 1000.
        if (!flush_posted_) flush_posted_ = post = true;
    }
    // Posted after the lock is released, so the host is not called with the mutex held.
    if (post) {
        auto alive = alive_;
        host_->post([this, alive] {
            if (*alive) flush_events();
        });
    }
}

void App::flush_events() {
    // Slices go out one after another, at most two at a time: the page
    // runs one while the next is on its way, and what arrives meanwhile waits
    // and goes out together. Thousands of small scripts queued in a web
    // process run back to back and would keep its timers and input waiting,
    // and so would one huge one.
    constexpr std::size_t kSlice = 256;
    // With 600 items queued, two slices of 256 go out and 88 wait until one of the two has
    // completed.
    constexpr int kSlicesOut = 2;
    while (slices_out_ < kSlicesOut) {
        std::vector<QueuedEvent> batch;
        {
            // The flag is lowered under the same lock that found the queue empty. An item added
            // just after that sees it lowered and posts a new flush; with a gap between the two
            // steps it could be left lying.
            std::lock_guard lock(events_mutex_);
            if (events_.empty()) {
                flush_posted_ = false;
                return;
            }
            const std::size_t take = std::min(events_.size(), kSlice);
            batch.assign(std::make_move_iterator(events_.begin()), std::make_move_iterator(events_.begin() + take));
            events_.erase(events_.begin(), events_.begin() + take);
        }
        ++slices_out_;
        send_slice(std::move(batch));
    }
    // Both slots taken: the next completion goes on.
}

// Turns one slice into scripts for each window and frees the slot when the last of them has
// finished.
void App::send_slice(std::vector<QueuedEvent> batch) {
    auto alive = alive_;
    // Completions may arrive after the App is gone, hence the check first. While both slots are
    // taken the posted flag stays up, so this is what keeps the queue moving.
    auto next = [this, alive] {
        if (!*alive) return;
        --slices_out_;
        flush_events();
    };
    // Per window, in order: runs of events as one script, replies as their own.
    struct Script {
        std::string label;
        std::string script;
        std::optional<std::string> text;
    };
    std::vector<Script> scripts;
    // Only windows that exist now are served; an item for one that has closed in the meantime is
    // dropped with the batch.
    for (const auto& label : host_->labels()) {
        auto it = listeners_.find(label);
        const std::set<std::string>* listening = it == listeners_.end() ? nullptr : &it->second;
        std::vector<std::pair<std::string, std::string>> run;
        // Closes the current run before a reply so that the page sees the queued order: events A
        // and B, a reply, then event C become three scripts.
        auto end_run = [&] {
            if (!run.empty()) scripts.push_back({label, bridge::events_script(run), std::nullopt});
            run.clear();
        };
        for (auto& item : batch) {
            if (!item.target.empty() && item.target != label) continue;
            if (item.name.empty()) {
                end_run();
                // A reply has one window: its text moves rather than copies.
                scripts.push_back({label, item.payload, std::move(item.text)});
            } else if (listening && listening->count(item.name)) {
                // Copied, because the same event may go to further windows in this loop.
                run.emplace_back(item.name, item.payload);
            }
        }
        end_run();
    }
    // This happens when no window listens to anything in the slice. The slot must still be freed,
    // and posting avoids recursing through flush_events for each such slice.
    if (scripts.empty()) {
        host_->post(next);
        return;
    }
    // A plain shared counter, so completions must come one at a time. With three scripts the third
    // completion brings it to zero and starts the next step.
    auto remaining = std::make_shared<std::size_t>(scripts.size());
    for (auto& [label, script, text] : scripts) {
        auto done = [remaining, next] {
            if (--*remaining == 0) next();
        };
        if (text)
            host_->eval_with_text(label, script, std::move(*text), done);
        else
            host_->eval_script(label, script, done);
    }
}

}  // namespace mabrint::desktop
