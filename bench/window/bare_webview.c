/* The baseline for window mode: a GTK window holding nothing but a WebKitGTK web view, the
 * library opened with dlopen as the runtime does. It loads the URI given and prints "loaded"
 * once the page has set its title to "loaded" (the page does so from its load event), then
 * keeps running until it is signalled, so its memory can be read.
 * Usage: bench_bare_webview URI */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>

static const gchar *(*getTitle)(GtkWidget *);

static void onTitle(GtkWidget *view, GParamSpec *property, gpointer data) {
    const gchar *title = getTitle(view);
    if (title && strcmp(title, "loaded") == 0) {
        printf("loaded\n");
        fflush(stdout);
    }
}

int main(int argc, char **argv) {
    if (argc != 2 || !gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "usage: bench_bare_webview URI (with a display)\n");
        return 2;
    }
    void *library = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    GtkWidget *(*newView)(void) = (GtkWidget * (*)(void)) dlsym(library, "webkit_web_view_new");
    void (*loadUri)(GtkWidget *, const gchar *) = (void (*)(GtkWidget *, const gchar *))dlsym(library, "webkit_web_view_load_uri");
    getTitle = (const gchar * (*)(GtkWidget *)) dlsym(library, "webkit_web_view_get_title");

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget *view = newView();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(onTitle), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    loadUri(view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
