/* Baseline for the start-up benchmark: the least a GTK/WebKit program does to
 * show N windows, each loading one small page from a custom scheme. Prints
 * "pages-loaded N" once every page has loaded.
 * usage: bench_minimal_webview [N] [tuned]
 * "tuned" sets up WebKit as the terminal does (one web process for all views,
 * no GPU compositing, the document-viewer cache model) instead of its defaults. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int windows_total = 5;
static int loaded = 0;

static const char *page =
    "<!doctype html><html><head><meta charset=utf-8><script type=module src=/app.js></script>"
    "<link rel=stylesheet href=/app.css></head><body><div id=app></div></body></html>";
static const char *script = "document.getElementById('app').textContent = 'ready';";
static const char *style = "body{font-family:sans-serif;background:#fff}";

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    const char *path = webkit_uri_scheme_request_get_path(request);
    const char *body = page, *mime = "text/html";
    if (strcmp(path, "/app.js") == 0) { body = script; mime = "text/javascript"; }
    else if (strcmp(path, "/app.css") == 0) { body = style; mime = "text/css"; }
    GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)strlen(body), NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(body), mime);
    g_object_unref(stream);
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (++loaded == windows_total) {
        printf("pages-loaded %d\n", loaded);
        fflush(stdout);
    }
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    if (argc > 1) windows_total = atoi(argv[1]);
    const int tuned = argc > 2 && strcmp(argv[2], "tuned") == 0;
    WebKitWebContext *context = webkit_web_context_get_default();
    if (tuned) webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    WebKitSettings *settings = webkit_settings_new();
    if (tuned) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitWebView *first = NULL;
    for (int i = 0; i < windows_total; i++) {
        GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        /* A related view shares its web process. */
        WebKitWebView *view =
            tuned && first
                ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "settings", settings, NULL))
                : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
        if (!first) first = view;
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, "bench://app/index.html");
        gtk_widget_show_all(window);
    }
    gtk_main();
    return 0;
}
