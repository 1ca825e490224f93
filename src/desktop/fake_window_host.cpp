/*
 * Keeps windows as plain records in a map and runs posted work from its own queue, with no display
 * involved. Window operations first pass through `enter`, which logs the call and decides whether
 * it fails; on success they change or read the record. Scripts skip that gate: they are stored
 * with their window, and their completions are posted or held. `run` and `drain` take work from
 * the same queue, which the mutex guards together with the exit code; windows, calls and failures
 * have no lock.
 */
#include "desktop/fake_window_host.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace mabrint::desktop {

namespace {
// The GTK host uses the same text, so callers see one error for a missing window from either host.
const char* const kNotFound = "window not found";
}

// The failure stays until `unfail` removes it, and a second one for the same pair replaces the
// text. The operation must be spelled as the methods pass it to `enter`.
void FakeWindowHost::fail(const std::string& operation, const std::string& label, const std::string& text) {
    failures_[{operation, label}] = text;
}

std::vector<std::string> FakeWindowHost::calls() const { return calls_; }
void FakeWindowHost::clear_calls() { calls_.clear(); }

FakeWindowHost::FakeWindow* FakeWindowHost::window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

const FakeWindowHost::FakeWindow* FakeWindowHost::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : &it->second;
}

// The call is logged before anything is checked, so failed calls appear in `calls` too. An
// injected failure wins over a missing window, and "create" skips the existence check because its
// window is not there yet.
Status FakeWindowHost::enter(const std::string& operation, const std::string& label) const {
    calls_.push_back(operation + ":" + label);
    auto it = failures_.find({operation, label});
    if (it != failures_.end()) return make_error(it->second);
    if (operation != "create" && !find(label)) return make_error(kNotFound);
    return {};
}

Status FakeWindowHost::create_window(const WindowSpec& spec) {
    if (auto st = enter("create", spec.label); !st) return st;
    // Tested after `enter`, so a refused duplicate is still logged as a create call.
    if (windows_.count(spec.label)) return make_error("a window with the label `" + spec.label + "` already exists");
    FakeWindow w;
    w.spec = spec;
    w.visible = spec.visible;
    w.decorated = spec.decorations;
    w.focusable = spec.focusable;
    w.size = {spec.width, spec.height};
    windows_.emplace(spec.label, std::move(w));
    // The map sorts by label; this list keeps the creation order that `labels` returns.
    order_.push_back(spec.label);
    return {};
}

bool FakeWindowHost::exists(const std::string& label) const { return find(label) != nullptr; }
std::vector<std::string> FakeWindowHost::labels() const { return order_; }

Status FakeWindowHost::show(const std::string& label) {
    if (auto st = enter("show", label); !st) return st;
    // Indexing a map inserts a missing key, so this and the setters below rely on `enter` having
    // confirmed the label first.
    windows_[label].visible = true;
    return {};
}
Status FakeWindowHost::hide(const std::string& label) {
    if (auto st = enter("hide", label); !st) return st;
    windows_[label].visible = false;
    return {};
}
Status FakeWindowHost::set_focus(const std::string& label) {
    if (auto st = enter("set_focus", label); !st) return st;
    // Clearing all the flags first keeps at most one window focused.
    for (auto& [_, w] : windows_) w.focused = false;
    windows_[label].focused = true;
    return {};
}
Status FakeWindowHost::set_enabled(const std::string& label, bool enabled) {
    if (auto st = enter("set_enabled", label); !st) return st;
    windows_[label].enabled = enabled;
    return {};
}
Status FakeWindowHost::set_focusable(const std::string& label, bool focusable) {
    if (auto st = enter("set_focusable", label); !st) return st;
    windows_[label].focusable = focusable;
    return {};
}
Status FakeWindowHost::unminimize(const std::string& label) {
    if (auto st = enter("unminimize", label); !st) return st;
    windows_[label].minimized = false;
    return {};
}
Status FakeWindowHost::minimize(const std::string& label) {
    if (auto st = enter("minimize", label); !st) return st;
    windows_[label].minimized = true;
    return {};
}
Status FakeWindowHost::maximize(const std::string& label) {
    if (auto st = enter("maximize", label); !st) return st;
    windows_[label].maximized = true;
    return {};
}
Status FakeWindowHost::unmaximize(const std::string& label) {
    if (auto st = enter("unmaximize", label); !st) return st;
    windows_[label].maximized = false;
    return {};
}
Result<bool> FakeWindowHost::is_maximized(const std::string& label) const {
    if (auto st = enter("is_maximized", label); !st) return make_error(st.error());
    // The lookup cannot be null here, since `enter` has just found the label. The other getters
    // depend on the same check.
    return find(label)->maximized;
}
Result<bool> FakeWindowHost::is_maximizable(const std::string& label) const {
    if (auto st = enter("is_maximizable", label); !st) return make_error(st.error());
    return find(label)->spec.maximizable;
}
// Dragging and centering have no state to change here: only the logged call and an injected
// failure are observable.
Status FakeWindowHost::start_dragging(const std::string& label) { return enter("start_dragging", label); }
Status FakeWindowHost::center(const std::string& label) { return enter("center", label); }
Status FakeWindowHost::remove_frame(const std::string& label) {
    if (auto st = enter("remove_frame", label); !st) return st;
    windows_[label].decorated = false;
    return {};
}
Result<std::optional<double>> FakeWindowHost::current_monitor_scale(const std::string& label) const {
    // Logged as "current_monitor", not by the method's name, so tests must inject failures and
    // look for calls under that string.
    if (auto st = enter("current_monitor", label); !st) return make_error(st.error());
    const auto* w = find(label);
    // Having no monitor is a success with an empty value, distinct from a failed call.
    if (!w->has_monitor) return std::optional<double>();
    return std::optional<double>(w->scale);
}
Status FakeWindowHost::destroy(const std::string& label) {
    if (auto st = enter("destroy", label); !st) return st;
    windows_.erase(label);
    order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
    // Runs after both records are gone, so a handler that asks `exists` or `labels` no longer sees
    // the window.
    if (callbacks_.on_destroyed) callbacks_.on_destroyed(label);
    return {};
}
Result<bool> FakeWindowHost::is_minimized(const std::string& label) const {
    if (auto st = enter("is_minimized", label); !st) return make_error(st.error());
    return find(label)->minimized;
}
Result<bool> FakeWindowHost::is_visible(const std::string& label) const {
    if (auto st = enter("is_visible", label); !st) return make_error(st.error());
    return find(label)->visible;
}
Result<bool> FakeWindowHost::is_enabled(const std::string& label) const {
    if (auto st = enter("is_enabled", label); !st) return make_error(st.error());
    return find(label)->enabled;
}
Status FakeWindowHost::set_inner_size(const std::string& label, WindowSize logical) {
    if (auto st = enter("set_inner_size", label); !st) return st;
    windows_[label].size = logical;
    return {};
}
Result<WindowSize> FakeWindowHost::inner_size(const std::string& label) const {
    if (auto st = enter("inner_size", label); !st) return make_error(st.error());
    return find(label)->size;
}
Result<double> FakeWindowHost::scale_factor(const std::string& label) const {
    if (auto st = enter("scale_factor", label); !st) return make_error(st.error());
    return find(label)->scale;
}
Status FakeWindowHost::set_zoom(const std::string& label, double zoom) {
    if (auto st = enter("set_zoom", label); !st) return st;
    windows_[label].zoom = zoom;
    return {};
}
Result<std::string> FakeWindowHost::title(const std::string& label) const {
    if (auto st = enter("title", label); !st) return make_error(st.error());
    return find(label)->spec.title;
}
Result<std::string> FakeWindowHost::url(const std::string& label) const {
    if (auto st = enter("url", label); !st) return make_error(st.error());
    return find(label)->spec.url;
}
// Neither logs a call nor consults the injected failures. A script for a missing window is
// dropped, yet its completion still runs later, so a caller waiting on it is not left hanging.
void FakeWindowHost::eval_script(const std::string& label, const std::string& script, std::function<void()> done) {
    if (auto* w = window(label)) w->scripts.push_back(script);
    if (!done) return;
    if (hold_scripts_)
        held_completions_.push_back(std::move(done));
    else
        post(std::move(done));
}

void FakeWindowHost::eval_with_text(const std::string& label, const std::string& body, std::string text,
                                    std::function<void()> done) {
    // Dumping the text as JSON quotes and escapes it into a string literal: a"b is recorded as
    // "a\"b". The dump throws on invalid UTF-8.
    eval_script(label, "(function (text) {" + body + "})(" + nlohmann::json(text).dump() + ");", std::move(done));
}

void FakeWindowHost::finish_scripts() {
    // Taking the whole list out first leaves it empty for new completions. They are posted, not
    // run here, and the hold flag is unchanged.
    for (auto& done : std::exchange(held_completions_, {})) post(std::move(done));
}

void FakeWindowHost::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    cv_.notify_all();
}

// Goes on until the queue is empty, so work posted by the work it runs is executed as well.
void FakeWindowHost::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty()) return;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        // Called with the lock released, since work may itself call `post` or `exit`, which take
        // the same mutex.
        work();
    }
}

int FakeWindowHost::run(std::function<void()> on_ready) {
    if (on_ready) on_ready();
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return !posted_.empty() || exit_code_.has_value(); });
            // The exit code counts only once the queue is empty, so work posted before or after
            // `exit` still runs before the loop returns.
            if (posted_.empty()) return *exit_code_;
            work = std::move(posted_.front());
            posted_.pop_front();
        }
        work();
    }
}

void FakeWindowHost::exit(int code) {
    {
        std::lock_guard lock(mutex_);
        // The first code wins; later calls do not replace it.
        if (!exit_code_) exit_code_ = code;
    }
    cv_.notify_all();
}

std::optional<int> FakeWindowHost::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

void FakeWindowHost::page_message(const std::string& label, const std::string& text, std::string page_uri) {
    if (callbacks_.on_message) callbacks_.on_message(label, page_uri, text);
}

// Only reports the request. The window stays until the handler, or the test, calls `destroy`.
void FakeWindowHost::request_close(const std::string& label) {
    calls_.push_back("close_requested:" + label);
    if (callbacks_.on_close_requested) callbacks_.on_close_requested(label);
}

}  // namespace mabrint::desktop
