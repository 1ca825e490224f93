/* A small window that offers one file for dragging, as a file manager does:
 * pressing on it and moving the pointer out starts an XDND drag of the file's
 * URI. Usage: drop-source PATH X Y (where the window goes). Prints
 * "drag-begin", "accepted" whenever a target starts taking the drop (so the
 * pointer can be released then), and "drag-end dropped" or "drag-end failed". */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar* file_uri;
static GdkDragContext* dragging;
static gboolean accepted;

static void on_data_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer u) {
    gchar* uris[] = {file_uri, NULL};
    gtk_selection_data_set_uris(data, uris);
}

static gboolean watch_target(gpointer unused) {
    if (!dragging) return G_SOURCE_REMOVE;
    gboolean now = gdk_drag_context_get_dest_window(dragging) != NULL &&
                   gdk_drag_context_get_selected_action(dragging) != 0;
    if (now && !accepted) {
        printf("accepted\n");
        fflush(stdout);
    }
    accepted = now;
    return G_SOURCE_CONTINUE;
}

static void on_begin(GtkWidget* w, GdkDragContext* c, gpointer u) {
    dragging = c;
    accepted = FALSE;
    g_timeout_add(10, watch_target, NULL);
    printf("drag-begin\n");
    fflush(stdout);
}

static void on_end(GtkWidget* w, GdkDragContext* c, gpointer u) {
    dragging = NULL;
    printf("drag-end %s\n", gdk_drag_drop_succeeded(c) ? "dropped" : "failed");
    fflush(stdout);
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 4) {
        fprintf(stderr, "usage: drop-source PATH X Y\n");
        return 2;
    }
    GFile* file = g_file_new_for_path(argv[1]);
    file_uri = g_file_get_uri(file);
    g_object_unref(file);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drop source");
    gtk_window_set_role(GTK_WINDOW(window), "drop-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
    gtk_window_move(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(area);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_data_get), NULL);
    g_signal_connect(area, "drag-begin", G_CALLBACK(on_begin), NULL);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_end), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
