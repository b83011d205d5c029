// The baseline of the start-up measurements: a plain WebKitGTK window, placed and sized like the
// launcher's (1120 x 780, centred, no frame, the same background), showing a page from a URL.
// Nothing of the desktop framework is used. Usage: bench-bare-page URL [SCRIPT_FILE]
//
// SCRIPT_FILE, when given, is injected at document start (bench/launcher_startup.mjs puts a
// stand-in for the desktop bridge there that answers from recorded replies). A page without the
// bridge reports its start-up marks through its title (bench/desktop_startup.mjs); every title
// that starts with "marks " is printed on its own line on standard output.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

static void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (title != nullptr && std::strncmp(title, "marks ", 6) == 0) {
    std::printf("%s\n", title);
    std::fflush(stdout);
  }
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bench-bare-page URL [SCRIPT_FILE]\n");
    return 2;
  }
  gchar* script = nullptr;
  if (argc == 3 && !g_file_get_contents(argv[2], &script, nullptr, nullptr)) {
    std::fprintf(stderr, "bench-bare-page: cannot read %s\n", argv[2]);
    return 1;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Project Zarn");
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 780);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  if (script != nullptr) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, user_script);
    webkit_user_script_unref(user_script);
    g_free(script);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  g_object_unref(ucm);
  const GdkRGBA background{12 / 255.0, 18 / 255.0, 38 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);

  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
