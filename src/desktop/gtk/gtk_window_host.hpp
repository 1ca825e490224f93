#pragma once
// Real windows: one GtkWindow holding one WebKit web view per label. All views
// share one web context and are related, so pages of one origin share one web
// process.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/scheme_response.hpp"
#include "desktop/window_host.hpp"

namespace mabrint::desktop {

struct WindowEntry;

struct GtkHostOptions {
    // Serves a path of the page scheme ("/index.html").
    std::function<SchemeResponse(const std::string& path)> serve;
    // Serves a file of the local-file scheme; its path is decoded and absolute.
    // Not registered when empty.
    std::function<SchemeResponse(const std::string& path)> serve_asset;
    // Answers a pull of the page scheme's feed ("/feed/..."), now or later:
    // `finish` is called once, on the main thread.
    std::function<void(const std::string& path, std::function<void(SchemeResponse)> finish)> serve_pull;
    // PNG images of the application icon, one per size; every window's default.
    std::vector<std::string> icons;
    // The document-start script for a window.
    std::function<std::string(const std::string& label)> init_script;
    // Accept a WebDriver automation session (test builds started with --automation).
    bool automation = false;
    std::string app_name = "Mabrint";
    std::string app_version = "1.7.9";
};

class GtkWindowHost : public WindowHost {
public:
    explicit GtkWindowHost(GtkHostOptions options);
    ~GtkWindowHost() override;

    void set_callbacks(Callbacks callbacks) override;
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
    void eval_with_text(const std::string& label, const std::string& body, std::string text,
                        std::function<void()> done = {}) override;
    void post(std::function<void()> work) override;
    int run(std::function<void()> on_ready) override;
    void exit(int code) override;

    struct Impl;

private:
    WindowEntry* script_target(const std::string& label, std::function<void()>& done);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mabrint::desktop
