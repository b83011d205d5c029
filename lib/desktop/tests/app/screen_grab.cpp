// Test helper: saves the whole X screen as PNG (screen-grab OUT.png), prints the colour of
// one pixel as "R G B" (screen-grab --pixel X Y), or the name of the pointer's current cursor
// (screen-grab --cursor). WebDriver screenshots show only the page; this shows what the user
// sees, window background and cursor included.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "screen-grab: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  if (argc == 4 && std::strcmp(argv[1], "--pixel") == 0) {
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    GdkPixbuf* pixel = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
    if (pixel == nullptr)
      return 1;
    const guchar* p = gdk_pixbuf_get_pixels(pixel);
    std::printf("%u %u %u\n", p[0], p[1], p[2]);
    g_object_unref(pixel);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--cursor") == 0) {
    Display* x = gdk_x11_get_default_xdisplay();
    XFixesCursorImage* image = XFixesGetCursorImage(x);
    if (image == nullptr)
      return 1;
    std::printf("%s\n", image->name != nullptr ? image->name : "");
    XFree(image);
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: screen-grab OUT.png | screen-grab --pixel X Y | screen-grab --cursor\n");
    return 2;
  }
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  GError* error = nullptr;
  if (shot == nullptr || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "screen-grab: %s\n", error != nullptr ? error->message : "no image");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
