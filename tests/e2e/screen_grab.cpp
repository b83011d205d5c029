// The X harness tool of the end-to-end tests and the start-up benchmarks: saves the whole X
// screen as PNG (screen-grab OUT.png), prints the colour of one pixel as "R G B" (screen-grab
// --pixel X Y), the name of the pointer's current cursor (screen-grab --cursor), or waits for a
// pixel to take a colour (screen-grab --wait-color X Y R G B TOLERANCE TIMEOUT_MS: prints
// "ready" once it watches, then "match EPOCH_MS" with the wall-clock time it saw the colour, or
// exits 1 at the time-out; for start-up benchmarks). WebDriver screenshots show only the page;
// this shows what the user sees, window background and cursor included.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
  if (argc == 9 && std::strcmp(argv[1], "--wait-color") == 0) {
    const int x = std::atoi(argv[2]);
    const int y = std::atoi(argv[3]);
    const int want[3] = {std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
    const int tolerance = std::atoi(argv[7]);
    const double timeout_ms = std::atof(argv[8]);
    auto now_ms = [] {
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    const double until = now_ms() + timeout_ms;
    std::printf("ready\n");
    std::fflush(stdout);
    while (now_ms() < until) {
      GdkPixbuf* pixel = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
      if (pixel != nullptr) {
        const guchar* p = gdk_pixbuf_get_pixels(pixel);
        bool close = true;
        for (int i = 0; i < 3; ++i) {
          close = close && std::abs(static_cast<int>(p[i]) - want[i]) <= tolerance;
        }
        g_object_unref(pixel);
        if (close) {
          std::printf("match %.3f\n", now_ms());
          return 0;
        }
      }
      g_usleep(2000);
    }
    return 1;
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
