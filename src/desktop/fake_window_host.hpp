#pragma once
// In-memory windows for tests of window logic: records every call, keeps the
// state a real window would have, and fails an operation on request.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "desktop/window_host.hpp"

namespace mabrint::desktop {

class FakeWindowHost : public WindowHost {
public:
    struct FakeWindow {
        WindowSpec spec;
        bool visible = false;
        bool enabled = true;
        bool focusable = true;
        bool focused = false;
        bool minimized = false;
        bool maximized = false;
        double zoom = 1.0;
        double scale = 1.0;
        bool decorated = true;
        bool has_monitor = true;
        WindowSize size;
        std::vector<std::string> scripts;
    };

    // Makes `operation` ("show", "hide", "create", …) fail for `label` with `text`.
    void fail(const std::string& operation, const std::string& label, const std::string& text = "fake failure");
    void unfail(const std::string& operation, const std::string& label) { failures_.erase({operation, label}); }
    // Every call made, as "operation:label".
    std::vector<std::string> calls() const;
    void clear_calls();
    FakeWindow* window(const std::string& label);
    // Runs the posted work queued so far (tests without a running loop).
    void drain();
    // While held, scripts count as still running in their page: their
    // completions wait until `finish_scripts`.
    void hold_scripts(bool hold) { hold_scripts_ = hold; }
    void finish_scripts();
    // Simulates a page message or a close request coming from a window.
    void page_message(const std::string& label, const std::string& text, std::string page_uri = "mabrint://app/index.html");
    void request_close(const std::string& label);
    std::optional<int> exit_code() const;

    void set_callbacks(Callbacks callbacks) override { callbacks_ = std::move(callbacks); }
    Status create_window(const WindowSpec& spec) override;
    bool exists(const std::string& label) const override;
    std::vector<std::string> labels() const override;
    Status show(const std::string& label) override;
    Status hide(const std::string& label) override;
    Status set_focus(const std::string& label) override;
    Status set_enabled(const std::string& label, bool enabled) override;
    Status set_focusable(const std::string& label, bool focusable) override;
    Status unminimize(const std::string& label) override;
    Status minimize(const std::string& label) override;
    Status maximize(const std::string& label) override;
    Status unmaximize(const std::string& label) override;
    Result<bool> is_maximized(const std::string& label) const override;
    Result<bool> is_maximizable(const std::string& label) const override;
    Status start_dragging(const std::string& label) override;
    Status center(const std::string& label) override;
    Status remove_frame(const std::string& label) override;
    Result<std::optional<double>> current_monitor_scale(const std::string& label) const override;
    Status destroy(const std::string& label) override;
    Result<bool> is_minimized(const std::string& label) const override;
    Result<bool> is_visible(const std::string& label) const override;
    Result<bool> is_enabled(const std::string& label) const override;
    Status set_inner_size(const std::string& label, WindowSize logical) override;
    Result<WindowSize> inner_size(const std::string& label) const override;
    Result<double> scale_factor(const std::string& label) const override;
    Status set_zoom(const std::string& label, double zoom) override;
    Result<std::string> title(const std::string& label) const override;
    Result<std::string> url(const std::string& label) const override;
    void eval_script(const std::string& label, const std::string& script, std::function<void()> done = {}) override;
    // Recorded among the scripts as "(function (text) {BODY})(<text as a JSON string>);".
    void eval_with_text(const std::string& label, const std::string& body, std::string text,
                        std::function<void()> done = {}) override;
    void post(std::function<void()> work) override;
    int run(std::function<void()> on_ready) override;
    void exit(int code) override;

private:
    // Records the call and answers the injected failure, if any.
    Status enter(const std::string& operation, const std::string& label) const;
    const FakeWindow* find(const std::string& label) const;

    Callbacks callbacks_;
    std::vector<std::string> order_;
    std::map<std::string, FakeWindow> windows_;
    std::map<std::pair<std::string, std::string>, std::string> failures_;
    mutable std::vector<std::string> calls_;
    mutable std::mutex mutex_;  // guards the posted queue and exit code
    std::condition_variable cv_;
    std::deque<std::function<void()>> posted_;
    std::optional<int> exit_code_;
    bool hold_scripts_ = false;
    std::vector<std::function<void()>> held_completions_;
};

}  // namespace mabrint::desktop
