#pragma once
// The windows of the program, seen from the platform-neutral side. One backend
// draws real GTK/WebKit windows; an in-memory one records calls for tests.
// Every call is made on the main thread, except `post`, which any thread may use.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace mabrint::desktop {

struct WindowSpec {
    std::string label;
    std::string url;  // page path relative to the app's origin, "index.html#/login"
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool visible = false;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool always_on_top = false;
    bool transparent = false;
    bool decorations = true;
    bool focus = true;
    bool focusable = true;
    bool skip_taskbar = false;
    bool drag_drop_enabled = true;  // files dropped on the window reach the page's drop handlers
    std::optional<std::array<std::uint8_t, 4>> background_color;  // RGBA
};

struct WindowSize {
    double width = 0;
    double height = 0;
};

class WindowHost {
public:
    struct Callbacks {
        // A page sent a bridge message; `page_uri` is the URI its view shows.
        std::function<void(const std::string& label, const std::string& page_uri, const std::string& text)> on_message;
        // The user (or the window manager) asked to close the window; nothing is closed by the host.
        std::function<void(const std::string& label)> on_close_requested;
        // A window's page finished loading.
        std::function<void(const std::string& label)> on_page_loaded;
        // A link of the page asked to open `uri` outside the program.
        std::function<void(const std::string& label, const std::string& uri)> on_open_outside;
        // A window was destroyed.
        std::function<void(const std::string& label)> on_destroyed;
    };

    virtual ~WindowHost() = default;

    virtual void set_callbacks(Callbacks callbacks) = 0;

    virtual Status create_window(const WindowSpec& spec) = 0;
    virtual bool exists(const std::string& label) const = 0;
    virtual std::vector<std::string> labels() const = 0;

    virtual Status show(const std::string& label) = 0;
    virtual Status hide(const std::string& label) = 0;
    virtual Status set_focus(const std::string& label) = 0;
    virtual Status set_enabled(const std::string& label, bool enabled) = 0;
    virtual Status set_focusable(const std::string& label, bool focusable) = 0;
    virtual Status unminimize(const std::string& label) = 0;
    virtual Status minimize(const std::string& label) = 0;
    virtual Status maximize(const std::string& label) = 0;
    virtual Status unmaximize(const std::string& label) = 0;
    virtual Result<bool> is_maximized(const std::string& label) const = 0;
    virtual Result<bool> is_maximizable(const std::string& label) const = 0;
    // Lets the user move the window with the pointer (a frameless window's title bar).
    virtual Status start_dragging(const std::string& label) = 0;
    virtual Status center(const std::string& label) = 0;
    virtual Status remove_frame(const std::string& label) = 0;
    // The scale factor of the monitor the window is on; nothing when there is none.
    virtual Result<std::optional<double>> current_monitor_scale(const std::string& label) const = 0;
    virtual Status destroy(const std::string& label) = 0;
    virtual Result<bool> is_minimized(const std::string& label) const = 0;
    virtual Result<bool> is_visible(const std::string& label) const = 0;
    virtual Result<bool> is_enabled(const std::string& label) const = 0;
    virtual Status set_inner_size(const std::string& label, WindowSize logical) = 0;
    virtual Result<WindowSize> inner_size(const std::string& label) const = 0;  // logical pixels
    virtual Result<double> scale_factor(const std::string& label) const = 0;
    virtual Status set_zoom(const std::string& label, double zoom) = 0;
    virtual Result<std::string> title(const std::string& label) const = 0;
    virtual Result<std::string> url(const std::string& label) const = 0;

    // Runs script in the window's page; dropped when the window is gone.
    // `done` runs on the main thread once the page has run it (or failed to).
    virtual void eval_script(const std::string& label, const std::string& script,
                             std::function<void()> done = {}) = 0;
    // The same for `body` run as a function of one string parameter, `text`:
    // a long text goes over as a value the page need not parse as source.
    virtual void eval_with_text(const std::string& label, const std::string& body, std::string text,
                                std::function<void()> done = {}) = 0;

    // Queues work for the main loop. Any thread.
    virtual void post(std::function<void()> work) = 0;

    // Runs the main loop on the calling thread; `on_ready` runs once the loop
    // is running. Returns the exit code given to `exit`.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void exit(int code) = 0;
};

}  // namespace mabrint::desktop
