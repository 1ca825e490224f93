/* A small window that offers one file for dragging, as a file manager does:
 * pressing on it and moving the pointer out starts an XDND drag of the file's
 * URI. Usage: drop-source PATH X Y (where the window goes). Prints "drag-begin" and "drag-end" as the drag
 * starts and ends. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static gchar* file_uri;

static void on_data_get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* data, guint info, guint time, gpointer u) {
    gchar* uris[] = {file_uri, NULL};
    gtk_selection_data_set_uris(data, uris);
}

static void say(GtkWidget* w, GdkDragContext* c, gpointer what) {
    printf("%s\n", (const char*)what);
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
    g_signal_connect(area, "drag-begin", G_CALLBACK(say), "drag-begin");
    g_signal_connect(area, "drag-end", G_CALLBACK(say), "drag-end");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
