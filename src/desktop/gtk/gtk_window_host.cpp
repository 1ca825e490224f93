/*
 * Hosts WebKit views in GTK windows, one view per window, and reports what happens in them through
 * the callbacks. `create_window` builds a `WindowEntry`, connects the signal handlers to its raw
 * address and stores it under its label; later calls look the entry up by label and act on its
 * widgets. Pages load over a custom scheme answered by functions in the options, talk to the
 * program through a script message handler and receive scripts from `eval_script` and
 * `eval_with_text`. `Impl` is shared by the handlers, so it and the entries must outlive the
 * widgets that point at them. `post` brings work to the main loop, which `run` enters and `exit`
 * leaves.
 */
#include "desktop/gtk/gtk_window_host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "desktop/app.hpp"
#include "desktop/navigation_policy.hpp"
#include "desktop/resize_edges.hpp"

namespace mabrint::desktop {

namespace {
const char* const kNotFound = "window not found";
// Must equal the detail in the "script-message-received::mabrint" signal name below, or messages
// from the page would reach no handler.
const char* const kHandlerName = "mabrint";
}  // namespace

// Signal handlers receive this object's address as their data, so it lives on the heap, stays at
// one address and may be freed only after its widgets are destroyed. The widget pointers hold no
// reference of their own.
struct WindowEntry {
    GtkHostOptions* options = nullptr;
    GtkWindowHost::Impl* impl = nullptr;
    std::string label;
    std::string title;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // This flag and the next follow the window manager's state events, not the calls that ask for
    // a change, so they can lag behind a request.
    bool minimized = false;
    bool maximized = false;
    bool resizable = true;
    bool minimizable = true;
    bool maximizable = true;
    bool closable = true;
    // The page's cursor, kept while the pointer rests on a resize edge.
    GdkCursor* page_cursor = nullptr;
    // A flag of its own is needed because the saved cursor may be null while the pointer is on an
    // edge.
    bool on_edge = false;

    ~WindowEntry() {
        // Releases the reference taken in `on_view_motion` if the window goes while the pointer is
        // still on an edge.
        if (page_cursor) g_object_unref(page_cursor);
    }
};

// WebKit callbacks hold this object's address too, hence the heap allocation behind `impl_`.
struct GtkWindowHost::Impl {
    GtkHostOptions options;
    Callbacks callbacks;
    WebKitWebContext* context = nullptr;
    // The view that later ones are created as related to. It is borrowed, so `destroy` has to
    // clear it when its window goes.
    WebKitWebView* first_view = nullptr;
    std::vector<std::string> order;
    // The map owns the entries through pointers, so inserting or erasing one window does not move
    // the others.
    std::map<std::string, std::unique_ptr<WindowEntry>> windows;
    int exit_code = 0;
    // Set by `exit` and by the destructor; from then on `on_delete` no longer holds windows open.
    bool quitting = false;

    WindowEntry* find(const std::string& label) const {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
};

namespace {

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse res) {
    // The body moves to the heap so the stream can read it after this function returns without
    // copying it. The free function below deletes it when the last user of the bytes lets go.
    auto* body = new std::string(std::move(res.body));
    const gint64 length = static_cast<gint64>(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream keeps its own reference to the bytes, so this one can be dropped at once.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(res.status),
                                          res.status == 200 ? "OK" : "Not Found");
    if (!res.mime.empty()) webkit_uri_scheme_response_set_content_type(response, res.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : res.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers, which is why they are not released here, unlike
    // the response and the stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Feed pulls may be answered much later and take the asynchronous way, provided `serve_pull` is
// set. Any other path is answered before this function returns.
void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkWindowHost::Impl*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
#if MABRINT_TEST_BUILD
    // Tests hold one page back (MABRINT_TEST_HOLD_PAGE=<path>) to watch the
    // start go on without it: the request stays open for the life of the process.
    if (const char* held = std::getenv("MABRINT_TEST_HOLD_PAGE"); held && path && std::strcmp(held, path) == 0) {
        g_object_ref(request);
        return;
    }
#endif
    if (path && impl->options.serve_pull && std::strncmp(path, kFeedPathPrefix, std::strlen(kFeedPathPrefix)) == 0) {
        // WebKit's own reference may not last until a parked pull is answered. The reference taken
        // here is dropped in the completion, which therefore has to run exactly once.
        g_object_ref(request);
        impl->options.serve_pull(path, [request](SchemeResponse res) {
            finish_scheme_request(request, std::move(res));
            g_object_unref(request);
        });
        return;
    }
    finish_scheme_request(request, impl->options.serve(path ? path : "/"));
}

// "asset://localhost/<percent-encoded absolute path>"
void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkWindowHost::Impl*>(data);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // Unescaping returns null for an invalid sequence. "/home/a%20b" becomes "/home/a b", the file
    // path that `serve_asset` receives.
    gchar* decoded = path ? g_uri_unescape_string(path, nullptr) : nullptr;
    // A path that does not decode (an escaped NUL, say) is judged as sent, and refused.
    std::string file = decoded ? decoded : (path ? path : "");
    g_free(decoded);
    finish_scheme_request(request, impl->options.serve_asset(file));
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Only strings are passed on; a page posting an object or a number gets no reaction.
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    const gchar* uri = webkit_web_view_get_uri(entry->view);
    // Everything needed is copied out of the entry before the callback, because the handler may
    // destroy this window and free the entry with it.
    std::string label = entry->label;
    std::string page_uri = uri ? uri : "";
    std::string message = text ? text : "";
    g_free(text);
    auto* impl = entry->impl;
    if (impl->callbacks.on_message) impl->callbacks.on_message(label, page_uri, message);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    auto* impl = entry->impl;
    // FALSE lets GTK go on and destroy the window, as is wanted during shutdown.
    if (impl->quitting) return FALSE;
    // A copy, since the close handler may destroy the window while it is still using the label.
    std::string label = entry->label;
    if (impl->callbacks.on_close_requested) impl->callbacks.on_close_requested(label);
    return TRUE;  // the close handler decides; the host never closes on its own
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    // Load events also report the start, redirects and commit; only the end of a load is passed
    // on.
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::string label = entry->label;
    if (entry->impl->callbacks.on_page_loaded) entry->impl->callbacks.on_page_loaded(label);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Returning FALSE leaves other decisions, such as those about responses, to WebKit's default.
    // TRUE below means the decision was settled here.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* entry = static_cast<WindowEntry*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // Staying within the page's origin is left to the default handling, which allows it;
        // anything else is logged and ignored, so the current page stays.
        if (within_page_origin(uri)) return FALSE;
        std::fprintf(stderr, "navigation refused in window `%s`: %s\n", entry->label.c_str(), uri.c_str());
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // No new window is ever opened by the engine. The most that can follow is handing the address
    // to `on_open_outside`.
    webkit_policy_decision_ignore(decision);
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    // The verdict weighs the address together with whether a user gesture caused the request.
    // Without a callback, even an address that may go outside is refused and logged.
    if (new_window_verdict(uri, gesture) == NewWindowVerdict::OpenOutside && entry->impl->callbacks.on_open_outside) {
        std::string label = entry->label;
        entry->impl->callbacks.on_open_outside(label, uri);
    } else {
        std::fprintf(stderr, "new window refused in window `%s`: %s\n", entry->label.c_str(), uri.c_str());
    }
    return TRUE;
}

// What the frame offers: the window manager reads these as the Motif hints.
void apply_window_functions(GtkWidget* window, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    // The underlying window exists only once the widget is realized, so this runs from the
    // "realize" signal.
    if (!gdk_window) return;
    // Moving is offered in every case, and each flag adds one function. A window that is only
    // closable ends up with move and close.
    int functions = GDK_FUNC_MOVE;
    if (entry->resizable) functions |= GDK_FUNC_RESIZE;
    if (entry->minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (entry->maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (entry->closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    // Reached only by a value outside the enumeration; it gives the function a result on every
    // path.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The edge under a screen point, for a frameless window the user may resize
// now (not maximised or full screen).
std::optional<ResizeEdge> resize_edge(const WindowEntry* e, double x_root, double y_root) {
    // A decorated window has edges of its own from the window manager, and a maximised one has
    // nothing to drag.
    if (!e->resizable || e->maximized || gtk_window_get_decorated(GTK_WINDOW(e->window))) return std::nullopt;
    GdkWindow* toplevel = gtk_widget_get_window(e->window);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(e->view));
    if (!toplevel || !gw || (gdk_window_get_state(toplevel) & GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
    int ox = 0, oy = 0;
    // Turns screen coordinates into view coordinates: with the view's origin at (100, 50), a
    // pointer at (103, 250) is tested as (3, 200).
    gdk_window_get_origin(gw, &ox, &oy);
    return resize_edge_at(x_root - ox, y_root - oy, gtk_widget_get_allocated_width(GTK_WIDGET(e->view)),
                          gtk_widget_get_allocated_height(GTK_WIDGET(e->view)));
}

// Hands the page its own cursor back when the pointer leaves an edge.
void leave_edge(WindowEntry* e) {
    // Lets callers run this on any motion, leave or press without checking first.
    if (!e->on_edge) return;
    e->on_edge = false;
    // A null saved cursor is valid here: the window then shows its parent's cursor.
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(e->view))) gdk_window_set_cursor(gw, e->page_cursor);
    if (e->page_cursor) g_object_unref(e->page_cursor);
    // Cleared after the release so that the destructor does not release it a second time.
    e->page_cursor = nullptr;
}

// Runs before the view's own handler: on an edge the page sees no motion, so
// it does not put its cursor back over the resize one.
gboolean on_view_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    // With a button held the user is dragging inside the page, selecting text for instance, so the
    // motion goes to the page even over an edge.
    const bool pressed = (event->state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
    auto edge = pressed ? std::nullopt : resize_edge(e, event->x_root, event->y_root);
    if (!edge) {
        leave_edge(e);
        return FALSE;
    }
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(e->view));
    // Saved only on entering the edge. On the next motion the current cursor is already the resize
    // one, and saving that would lose the page's.
    if (!e->on_edge) {
        e->on_edge = true;
        e->page_cursor = gdk_window_get_cursor(gw);
        // The getter lends the cursor without a reference, and setting another cursor may release
        // it.
        if (e->page_cursor) g_object_ref(e->page_cursor);
    }
    // Set again on each motion, since the pointer can slide from a side into a corner without
    // leaving the edge.
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gw), resize_cursor_name(*edge));
    gdk_window_set_cursor(gw, cursor);
    // The window keeps its own reference, so the local one goes; the name may also have given no
    // cursor at all.
    if (cursor) g_object_unref(cursor);
    return TRUE;
}

gboolean on_view_leave(GtkWidget*, GdkEventCrossing*, gpointer data) {
    leave_edge(static_cast<WindowEntry*>(data));
    // The page still gets the leave event and can end its own hover state.
    return FALSE;
}

gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* e = static_cast<WindowEntry*>(data);
    // A double click also sends events of other types; only the plain press of the primary button
    // starts a resize.
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    auto edge = resize_edge(e, event->x_root, event->y_root);
    if (!edge) return FALSE;
    // The page's cursor is restored before the drag starts, because the window manager then takes
    // over the pointer and the view may see no motion or leave event.
    leave_edge(e);
    // The drag needs screen coordinates and the event's own time, which the window manager uses to
    // match it to the press.
    gtk_window_begin_resize_drag(GTK_WINDOW(e->window), gdk_edge(*edge), static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Also read by `resize_edge`, so the edges stop reacting once the window is really maximised.
    entry->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    // Lets GTK's own handling of the state change continue.
    return FALSE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<GtkWindowHost::Impl*>(data);
    // The session drives the existing windows; hand it the first one.
    for (const auto& label : impl->order)
        if (auto* e = impl->find(label)) return e->view;
    // With no window open the session gets no view.
    return nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<GtkWindowHost::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->options.app_name.c_str());
    // Parts missing from the version stay zero: "1.4" is reported as 1.4.0, and text without a
    // leading number as 0.0.0.
    unsigned major = 0, minor = 0, micro = 0;
    sscanf(impl->options.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Connected for each session as it starts, since the session object does not exist before
    // then.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

}  // namespace

// Prepares the web context before any view exists: schemes, default icons and automation have to
// be in place when `create_window` loads the first page.
GtkWindowHost::GtkWindowHost(GtkHostOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->context = webkit_web_context_new();
    // Few windows of one origin: keep caches small.
    webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The callback data is the `Impl` pointer, so the context must not serve requests after
    // `impl_` is gone.
    webkit_web_context_register_uri_scheme(impl_->context, kPageScheme, serve_scheme, impl_.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
    // Treated as secure, the scheme gives pages the features reserved for secure origins; the next
    // call allows cross-origin requests to it under the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    // Without an asset server the scheme stays unknown to the context, and `serve_asset_scheme`
    // can call the function without checking it.
    if (impl_->options.serve_asset) {
        webkit_web_context_register_uri_scheme(impl_->context, kAssetScheme, serve_asset_scheme, impl_.get(), nullptr);
        webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
    }
    if (!impl_->options.icons.empty()) {
        GList* list = nullptr;
        for (const auto& png : impl_->options.icons) {
            // The stream borrows the icon's bytes from the options without copying; it is released
            // within the same pass.
            GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
            // An image that cannot be decoded is skipped and the others are still used.
            if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) list = g_list_append(list, pixbuf);
            g_object_unref(in);
        }
        // Every window without an icon of its own shows this one.
        gtk_window_set_default_icon_list(list);
        // GTK holds its own references to the icons, so the list goes together with the references
        // made here.
        g_list_free_full(list, g_object_unref);
    }
    if (impl_->options.automation) {
        webkit_web_context_set_automation_allowed(impl_->context, TRUE);
        g_signal_connect(impl_->context, "automation-started", G_CALLBACK(on_automation_started), impl_.get());
    }
}

GtkWindowHost::~GtkWindowHost() {
    // Set first, so that a close event arriving during the teardown is not passed to the
    // callbacks.
    impl_->quitting = true;
    // Widgets go while their entries still exist, because handlers may run during destruction with
    // an entry's address. Only then are the entries freed, and the context last.
    for (auto& [label, entry] : impl_->windows)
        if (entry->window) gtk_widget_destroy(entry->window);
    impl_->windows.clear();
    if (impl_->context) g_object_unref(impl_->context);
}

void GtkWindowHost::set_callbacks(Callbacks callbacks) { impl_->callbacks = std::move(callbacks); }

// Builds the entry, the view and the window in that order, then connects the signals, starts the
// load and registers the window. The label must be unused; the check comes before anything is
// allocated.
Status GtkWindowHost::create_window(const WindowSpec& spec) {
    if (impl_->find(spec.label)) return make_error("a window with the label `" + spec.label + "` already exists");
    auto entry = std::make_unique<WindowEntry>();
    entry->options = &impl_->options;
    entry->impl = impl_.get();
    entry->label = spec.label;
    entry->title = spec.title;
    entry->resizable = spec.resizable;
    entry->minimizable = spec.minimizable;
    entry->maximizable = spec.maximizable;
    entry->closable = spec.closable;

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Made for each window from its label and run at document start, so what it defines is there
    // before the page's own scripts. It goes into the top frame only.
    std::string init = impl_->options.init_script(spec.label);
    WebKitUserScript* script = webkit_user_script_new(init.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens.
    g_signal_connect(ucm, "script-message-received::mabrint", G_CALLBACK(on_script_message), entry.get());
    webkit_user_content_manager_register_script_message_handler(ucm, kHandlerName);

    GObject* view_object;
    if (impl_->first_view) {
        // Related views inherit automation control from the first view.
        view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", impl_->first_view,
                                            "user-content-manager", ucm, nullptr));
    } else {
        // The context and the automation control can only be given at construction, which is why
        // the view is made with `g_object_new`. This branch also runs again after the last window
        // has closed.
        view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                            "user-content-manager", ucm, "is-controlled-by-automation",
                                            impl_->options.automation ? TRUE : FALSE, nullptr));
    }
    // The view holds its own reference to the content manager.
    g_object_unref(ucm);
    entry->view = WEBKIT_WEB_VIEW(view_object);
    if (!impl_->first_view) impl_->first_view = entry->view;

    WebKitSettings* settings = webkit_web_view_get_settings(entry->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#if MABRINT_TEST_BUILD
    // Tests may read the pages' console (MABRINT_TEST_CONSOLE=1: to standard output).
    if (const char* console = std::getenv("MABRINT_TEST_CONSOLE"); console && std::strcmp(console, "1") == 0)
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // Forms and grids gain nothing from GPU compositing; it costs memory per view.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    entry->window = window;
    // An untitled window takes the application's name, and `title` then returns that name, not the
    // empty text of the spec.
    if (entry->title.empty() && g_get_application_name()) entry->title = g_get_application_name();
    gtk_window_set_title(GTK_WINDOW(window), entry->title.c_str());
    // The label as the window role lets the desktop (and tests) tell windows apart.
    gtk_window_set_role(GTK_WINDOW(window), spec.label.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), spec.closable);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec.skip_taskbar);
    gtk_window_set_accept_focus(GTK_WINDOW(window), spec.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), spec.focus);
    if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    const int width = static_cast<int>(std::lround(spec.width));
    const int height = static_cast<int>(std::lround(spec.height));
    gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
    // A window that cannot be resized takes its size from its content, so the size is requested on
    // the view; a default size would have no effect.
    if (spec.resizable) {
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    } else {
        gtk_widget_set_size_request(GTK_WIDGET(entry->view), width, height);
    }
    if (spec.min_width || spec.min_height) {
        GdkGeometry hints{};
        // A missing dimension becomes 0, meaning no minimum: a spec with only a minimum width of
        // 400 gives 400 by 0.
        hints.min_width = static_cast<int>(std::lround(spec.min_width.value_or(0)));
        hints.min_height = static_cast<int>(std::lround(spec.min_height.value_or(0)));
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        // The visual has to be chosen before the window is realized. On a screen without an alpha
        // visual the window keeps its normal one.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(entry->view, &clear);
    } else if (spec.background_color) {
        const auto& c = *spec.background_color;
        // Channels go from 0..255 to 0..1, so 51 becomes 0.2.
        GdkRGBA rgba{c[0] / 255.0, c[1] / 255.0, c[2] / 255.0, c[3] / 255.0};
        webkit_web_view_set_background_color(entry->view, &rgba);
        // Until the page's first frame the window's own background shows:
        // the theme's would flash before a dark page.
        GtkCssProvider* css = gtk_css_provider_new();
        char rule[96];
        std::snprintf(rule, sizeof rule, "* { background: rgba(%u, %u, %u, %.3f); }", c[0], c[1], c[2], c[3] / 255.0);
        gtk_css_provider_load_from_data(css, rule, -1, nullptr);
        // Attached to this window's style context only, so other windows keep their theme or their
        // own colour.
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
    }
    // The window takes over the view's initial floating reference, so destroying the window
    // releases the view as well.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(entry->view));
    gtk_widget_show(GTK_WIDGET(entry->view));

    // The raw address stays valid when the entry moves into the map at the end: the pointer moves,
    // the object does not.
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), entry.get());
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), entry.get());
    g_signal_connect(entry->view, "load-changed", G_CALLBACK(on_load_changed), entry.get());
    g_signal_connect(entry->view, "decide-policy", G_CALLBACK(on_decide_policy), entry.get());
    // Connected before the window is first shown, since showing it realizes it.
    g_signal_connect(window, "realize", G_CALLBACK(apply_window_functions), entry.get());
    // A window of fixed size gets none of the edge handlers, and its pointer events go straight to
    // the view.
    if (spec.resizable) {
        // A widget receives only the events in its mask, so the three kinds used below are
        // requested explicitly.
        gtk_widget_add_events(GTK_WIDGET(entry->view), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                                           GDK_LEAVE_NOTIFY_MASK);
        g_signal_connect(entry->view, "motion-notify-event", G_CALLBACK(on_view_motion), entry.get());
        g_signal_connect(entry->view, "leave-notify-event", G_CALLBACK(on_view_leave), entry.get());
        g_signal_connect(entry->view, "button-press-event", G_CALLBACK(on_view_press), entry.get());
    }
    // Without drops, a file dragged over the window is not the page's business.
    if (!spec.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(entry->view));

    // The spec's address is relative to the page origin and carries no leading slash: "index.html"
    // becomes the origin followed by "/index.html".
    std::string uri = std::string(kPageOrigin) + "/" + spec.url;
    webkit_web_view_load_uri(entry->view, uri.c_str());
    // The load has begun either way, so a hidden window can have its page ready by the time `show`
    // is called.
    if (spec.visible) gtk_widget_show(window);

    impl_->order.push_back(spec.label);
    impl_->windows.emplace(spec.label, std::move(entry));
    return {};
}

bool GtkWindowHost::exists(const std::string& label) const { return impl_->find(label) != nullptr; }
std::vector<std::string> GtkWindowHost::labels() const { return impl_->order; }

// Declares `e` in the calling method and leaves that method with an error when the label is
// unknown. After it, `e` is not null.
#define FIND_OR_FAIL(label)                          \
    WindowEntry* e = impl_->find(label);             \
    if (!e) return make_error(kNotFound);

Status GtkWindowHost::show(const std::string& label) {
    FIND_OR_FAIL(label);
    gtk_widget_show(e->window);
    return {};
}
Status GtkWindowHost::hide(const std::string& label) {
    FIND_OR_FAIL(label);
    gtk_widget_hide(e->window);
    return {};
}
Status GtkWindowHost::set_focus(const std::string& label) {
    FIND_OR_FAIL(label);
    // Focus inside the window goes to the view, so that keys reach the page once the window is
    // active.
    gtk_widget_grab_focus(GTK_WIDGET(e->view));
    // Presenting maps the window: a hidden one only keeps the focus for later.
    if (gtk_widget_get_visible(e->window)) gtk_window_present(GTK_WINDOW(e->window));
    return {};
}
Status GtkWindowHost::set_enabled(const std::string& label, bool enabled) {
    FIND_OR_FAIL(label);
    // An insensitive window passes no input to its children, so the page takes neither clicks nor
    // keys while it stays visible.
    gtk_widget_set_sensitive(e->window, enabled);
    return {};
}
Status GtkWindowHost::set_focusable(const std::string& label, bool focusable) {
    FIND_OR_FAIL(label);
    gtk_window_set_accept_focus(GTK_WINDOW(e->window), focusable);
    return {};
}
Status GtkWindowHost::unminimize(const std::string& label) {
    FIND_OR_FAIL(label);
    // As with the three calls that follow, this is a request to the window manager;
    // `on_window_state` records the result when it happens.
    gtk_window_deiconify(GTK_WINDOW(e->window));
    return {};
}
Status GtkWindowHost::minimize(const std::string& label) {
    FIND_OR_FAIL(label);
    gtk_window_iconify(GTK_WINDOW(e->window));
    return {};
}
Status GtkWindowHost::maximize(const std::string& label) {
    FIND_OR_FAIL(label);
    gtk_window_maximize(GTK_WINDOW(e->window));
    return {};
}
Status GtkWindowHost::unmaximize(const std::string& label) {
    FIND_OR_FAIL(label);
    gtk_window_unmaximize(GTK_WINDOW(e->window));
    return {};
}
Result<bool> GtkWindowHost::is_maximized(const std::string& label) const {
    FIND_OR_FAIL(label);
    return e->maximized;
}
Result<bool> GtkWindowHost::is_maximizable(const std::string& label) const {
    FIND_OR_FAIL(label);
    // The flag given at creation, the same one that decided which functions the frame offers.
    return e->maximizable;
}
Status GtkWindowHost::start_dragging(const std::string& label) {
    FIND_OR_FAIL(label);
    // The page's mouse-down arrives as a script message, not as a GTK event:
    // start the move from where the pointer is now.
    GdkDisplay* display = gtk_widget_get_display(e->window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // The display, its seat and its pointer are tried in turn, so a missing one ends in an error
    // and not in a call on null.
    if (!pointer) return make_error("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // No GTK event stands behind this call, so there is no timestamp to pass; the primary button
    // is assumed to be the one held.
    gtk_window_begin_move_drag(GTK_WINDOW(e->window), GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return {};
}
Status GtkWindowHost::center(const std::string& label) {
    FIND_OR_FAIL(label);
    GdkDisplay* display = gtk_widget_get_display(e->window);
    GdkMonitor* monitor = nullptr;
    // A window not yet realized has no screen position, so the primary monitor is tried next and
    // then the first one.
    if (GdkWindow* gw = gtk_widget_get_window(e->window)) monitor = gdk_display_get_monitor_at_window(display, gw);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
        // With no monitor to measure, the placement is left to GTK.
        gtk_window_set_position(GTK_WINDOW(e->window), GTK_WIN_POS_CENTER);
        return {};
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(e->window), &w, &h);
    // The work area leaves out panels and may not begin at zero: for one at (0, 30) of 1920 by
    // 1050, a window of 800 by 600 goes to (560, 255).
    gtk_window_move(GTK_WINDOW(e->window), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    return {};
}
Status GtkWindowHost::remove_frame(const std::string& label) {
    FIND_OR_FAIL(label);
    gtk_window_set_decorated(GTK_WINDOW(e->window), FALSE);
    return {};
}
Result<std::optional<double>> GtkWindowHost::current_monitor_scale(const std::string& label) const {
    FIND_OR_FAIL(label);
    GdkDisplay* display = gtk_widget_get_display(e->window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* gw = gtk_widget_get_window(e->window)) monitor = gdk_display_get_monitor_at_window(display, gw);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    // No monitor is a valid answer, given as an empty value and not as an error.
    if (!monitor) return std::optional<double>();
    return std::optional<double>(static_cast<double>(gdk_monitor_get_scale_factor(monitor)));
}
Status GtkWindowHost::destroy(const std::string& label) {
    FIND_OR_FAIL(label);
    // Kept aside because the entry is taken out of the map before the widget is destroyed.
    GtkWidget* window = e->window;
    impl_->order.erase(std::remove(impl_->order.begin(), impl_->order.end(), label), impl_->order.end());
    // Cleared before the widget goes, so a window created from `on_destroyed` is not related to a
    // dead view.
    if (impl_->first_view == e->view) impl_->first_view = nullptr;
    // Keep the entry alive until GTK has let go of its signal handlers.
    auto owned = std::move(impl_->windows[label]);
    // Removing the label before the widget is destroyed means handlers and the callback below no
    // longer find the window.
    impl_->windows.erase(label);
    gtk_widget_destroy(window);
    if (impl_->callbacks.on_destroyed) impl_->callbacks.on_destroyed(label);
    // Checked after the callback, which may have created a window that already became the first
    // view. Otherwise the oldest remaining window takes over.
    if (!impl_->first_view)
        for (const auto& l : impl_->order) {
            impl_->first_view = impl_->find(l)->view;
            break;
        }
    return {};
}
Result<bool> GtkWindowHost::is_minimized(const std::string& label) const {
    FIND_OR_FAIL(label);
    return e->minimized;
}
Result<bool> GtkWindowHost::is_visible(const std::string& label) const {
    FIND_OR_FAIL(label);
    return static_cast<bool>(gtk_widget_get_visible(e->window));
}
Result<bool> GtkWindowHost::is_enabled(const std::string& label) const {
    FIND_OR_FAIL(label);
    return static_cast<bool>(gtk_widget_get_sensitive(e->window));
}
Status GtkWindowHost::set_inner_size(const std::string& label, WindowSize logical) {
    FIND_OR_FAIL(label);
    const int w = static_cast<int>(std::lround(logical.width));
    const int h = static_cast<int>(std::lround(logical.height));
    // The size request made at creation would hold a fixed window at its old size, so it has to
    // change along with the window.
    if (!e->resizable) gtk_widget_set_size_request(GTK_WIDGET(e->view), w, h);
    gtk_window_resize(GTK_WINDOW(e->window), w, h);
    return {};
}
Result<WindowSize> GtkWindowHost::inner_size(const std::string& label) const {
    FIND_OR_FAIL(label);
    int w = 0, h = 0;
    // GTK reports logical pixels, the same unit `set_inner_size` takes.
    gtk_window_get_size(GTK_WINDOW(e->window), &w, &h);
    return WindowSize{static_cast<double>(w), static_cast<double>(h)};
}
Result<double> GtkWindowHost::scale_factor(const std::string& label) const {
    FIND_OR_FAIL(label);
    return static_cast<double>(gtk_widget_get_scale_factor(e->window));
}
Status GtkWindowHost::set_zoom(const std::string& label, double zoom) {
    FIND_OR_FAIL(label);
    webkit_web_view_set_zoom_level(e->view, zoom);
    return {};
}
Result<std::string> GtkWindowHost::title(const std::string& label) const {
    FIND_OR_FAIL(label);
    // Read from the entry, so it is the title set at creation.
    return e->title;
}
Result<std::string> GtkWindowHost::url(const std::string& label) const {
    FIND_OR_FAIL(label);
    // The view's current address, which changes as the page navigates and is null before any load.
    const gchar* uri = webkit_web_view_get_uri(e->view);
    return std::string(uri ? uri : "");
}
#undef FIND_OR_FAIL

namespace {

// Runs `done` once the page has run the script (or failed to).
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
void script_finished(GObject* view, GAsyncResult* result, gpointer user) {
    auto* finished = static_cast<std::function<void()>*>(user);
    GError* error = nullptr;
    // The result must be collected even though it is not used. An error is released and otherwise
    // ignored, so a failed script still counts as finished.
    JSCValue* value = Finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    (*finished)();
    delete finished;
}

// The engine's completion for `done`: none without one.
struct Completion {
    GAsyncReadyCallback callback = nullptr;
    gpointer data = nullptr;
};
template <JSCValue* (*Finish)(WebKitWebView*, GAsyncResult*, GError**)>
Completion completion(std::function<void()> done) {
    // Both fields stay null, which tells the engine to run the script without reporting back.
    if (!done) return {};
    // The function moves to the heap to outlive the call; `script_finished` runs it once and
    // deletes it, so the pair must go to exactly one engine call.
    return {script_finished<Finish>, new std::function<void()>(std::move(done))};
}

}  // namespace

// The window's entry; for a window that is gone, `done` runs as if the page had.
WindowEntry* GtkWindowHost::script_target(const std::string& label, std::function<void()>& done) {
    WindowEntry* e = impl_->find(label);
    // Queued and not called here, so the caller meets the completion later in both cases, never
    // inside its own call.
    if (!e && done) post(std::move(done));
    return e;
}

void GtkWindowHost::eval_script(const std::string& label, const std::string& script, std::function<void()> done) {
    WindowEntry* e = script_target(label, done);
    if (!e) return;
    const auto finished = completion<webkit_web_view_evaluate_javascript_finish>(std::move(done));
    // The length is passed along, so the engine does not look for a terminator.
    webkit_web_view_evaluate_javascript(e->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, finished.callback, finished.data);
}

void GtkWindowHost::eval_with_text(const std::string& label, const std::string& body, std::string text,
                                   std::function<void()> done) {
    // The body becomes a function with an argument named `text`. The text travels as a value, not
    // as part of the source, so it needs no escaping.
    WindowEntry* e = script_target(label, done);
    if (!e) return;
    const auto finished = completion<webkit_web_view_call_async_javascript_function_finish>(std::move(done));
    // The engine takes strings and numbers as arguments (not booleans). A
    // string with invalid UTF-8 or a NUL is not a GVariant string: invalid
    // bytes go as U+FFFD, and the text ends at a NUL. What is left is checked
    // here once, so the GVariant is made trusted.
    auto* held = new std::string(std::move(text));
    // Only text that fails the check is copied and repaired; valid text reaches the engine from
    // the string it arrived in.
    if (!g_utf8_validate(held->data(), static_cast<gssize>(held->size()), nullptr)) {
        gchar* valid = g_utf8_make_valid(held->data(), static_cast<gssize>(held->size()));
        held->assign(valid);
        g_free(valid);
    }
    // A serialized GVariant string includes its terminator, hence the extra byte: "abc" is passed
    // as four. The string is deleted once the last user of the bytes is done.
    GBytes* bytes = g_bytes_new_with_free_func(held->c_str(), held->size() + 1,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    // The value holds its own reference to the bytes.
    g_bytes_unref(bytes);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    // The builder takes over the new value's floating reference, so it is not released here. The
    // key is the argument's name inside the body.
    g_variant_builder_add(&args, "{sv}", "text", value);
    webkit_web_view_call_async_javascript_function(e->view, body.data(), static_cast<gssize>(body.size()),
                                                   g_variant_builder_end(&args), nullptr, nullptr, nullptr,
                                                   finished.callback, finished.data);
}

void GtkWindowHost::post(std::function<void()> work) {
    // Boxed because GLib passes a single pointer. The destroy function deletes the box once the
    // source is removed, after the work has run.
    auto* boxed = new std::function<void()>(std::move(work));
    // Always queued, also from the main thread, so work never runs re-entrantly.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// `on_ready` is queued rather than called, so it runs inside the main loop. Its priority is below
// that of `post`, so work posted earlier runs first.
int GtkWindowHost::run(std::function<void()> on_ready) {
    auto* boxed = new std::function<void()>(std::move(on_ready));
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    gtk_main();
    // Set by `exit` before it ends the loop, and 0 otherwise.
    return impl_->exit_code;
}

void GtkWindowHost::exit(int code) {
    // Only the first call counts: a second one neither changes the code nor asks the loop to quit
    // again.
    if (impl_->quitting) return;
    impl_->quitting = true;
    impl_->exit_code = code;
    gtk_main_quit();
}

}  // namespace mabrint::desktop
