// The game window benchmark's peer: the least a program needs to show one web
// page, a GTK window holding one WebKitWebView with WebKit's defaults, loading
// the address it is given.  Benchmark code only, built only here (bench/), and
// the one place outside platform/ that includes GTK and WebKit directly: it
// stands for "WebKit alone", beside which the game window's own cost is read.
// Prints "load-finished <ms since the epoch>" when the first load ends and
// runs until its window is closed or it gets SIGTERM.
//   bench_bare_view <address>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    static bool reported = false;
    if (event != WEBKIT_LOAD_FINISHED || reported)
        return;
    reported = true;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("load-finished %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <address>\n", argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1014, 713);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
