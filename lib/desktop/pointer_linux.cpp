// The pointer on a window of the GTK implementation: the invisible border zones that resize an
// undecorated window, with their cursors, and the move that start_dragging arms for a press.
#include "lib/desktop/application_linux.hpp"

namespace desktop {

namespace {

// Width of the invisible resize zones along the border of an undecorated window, and the
// length along each corner that resizes in both directions.
constexpr double kBorder = 6;
constexpr double kCorner = 16;

bool can_resize(const WindowState& w) {
  if (!w.settings.resizable || w.settings.decorations) {
    return false;
  }
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (gdk == nullptr) {
    return false;
  }
  const GdkWindowState st = gdk_window_get_state(gdk);
  return (st &
          (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) == 0;
}

// Which border zone (x, y) in web-view coordinates lies in, if any.
bool edge_at(const WindowState& w, double x, double y, GdkWindowEdge& edge) {
  const double width = gtk_widget_get_allocated_width(GTK_WIDGET(w.view));
  const double height = gtk_widget_get_allocated_height(GTK_WIDGET(w.view));
  const bool left = x < kBorder, right = x >= width - kBorder;
  const bool top = y < kBorder, bottom = y >= height - kBorder;
  const bool near_left = x < kCorner, near_right = x >= width - kCorner;
  const bool near_top = y < kCorner, near_bottom = y >= height - kCorner;
  if ((top && near_left) || (left && near_top))
    edge = GDK_WINDOW_EDGE_NORTH_WEST;
  else if ((top && near_right) || (right && near_top))
    edge = GDK_WINDOW_EDGE_NORTH_EAST;
  else if ((bottom && near_left) || (left && near_bottom))
    edge = GDK_WINDOW_EDGE_SOUTH_WEST;
  else if ((bottom && near_right) || (right && near_bottom))
    edge = GDK_WINDOW_EDGE_SOUTH_EAST;
  else if (top)
    edge = GDK_WINDOW_EDGE_NORTH;
  else if (bottom)
    edge = GDK_WINDOW_EDGE_SOUTH;
  else if (left)
    edge = GDK_WINDOW_EDGE_WEST;
  else if (right)
    edge = GDK_WINDOW_EDGE_EAST;
  else
    return false;
  return true;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

// The web view sets its own cursor on the same GdkWindow whenever the page answers a pointer
// move, and that answer comes from the web process a little later. An answer to a move made
// inside the page can therefore arrive after the pointer reached a border zone and replace the
// resize cursor with the page's arrow until the pointer leaves the zone. While a zone's cursor
// is shown, any other cursor set on the window is put back to it.
void on_cursor_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  GdkWindow* gdk = GDK_WINDOW(object);
  if (w->cursor_set && w->zone_cursor != nullptr && gdk_window_get_cursor(gdk) != w->zone_cursor)
    gdk_window_set_cursor(gdk, w->zone_cursor);
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (w->drag_armed && w->button_down) {
    // The page asked to move the window on this press; hand the pointer to the window manager
    // once it has really moved, so that a click or double click stays a click.
    gint threshold = 8;
    g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
    const double dx = event->x_root - w->root_x;
    const double dy = event->y_root - w->root_y;
    if (dx * dx + dy * dy >= static_cast<double>(threshold) * threshold) {
      w->drag_armed = false;
      w->button_down = false;
      // From the press point, so the window keeps the offset the pointer has moved so far.
      gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(w->button),
                                 static_cast<gint>(w->root_x), static_cast<gint>(w->root_y),
                                 event->time);
      return TRUE;
    }
  }
  GdkWindowEdge edge{};
  const bool in_zone = can_resize(*w) && edge_at(*w, event->x, event->y, edge);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (in_zone) {
    if (!w->cursor_watched) {
      g_signal_connect(gdk, "notify::cursor", G_CALLBACK(on_cursor_changed), w);
      w->cursor_watched = true;
    }
    if (!w->cursor_set || w->cursor_edge != edge) {
      if (w->zone_cursor != nullptr)
        g_object_unref(w->zone_cursor);
      w->zone_cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(edge));
      w->cursor_set = true;
      w->cursor_edge = edge;
      gdk_window_set_cursor(gdk, w->zone_cursor);
    }
    return TRUE;  // the page does not see motion over the border, so it cannot reset the cursor
  }
  if (w->cursor_set) {
    w->cursor_set = false;
    gdk_window_set_cursor(gdk, nullptr);
  }
  return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) {
    return FALSE;
  }
  GdkWindowEdge edge{};
  if (can_resize(*w) && edge_at(*w, event->x, event->y, edge)) {
    gtk_window_begin_resize_drag(GTK_WINDOW(w->window), edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
  }
  w->button_down = true;
  w->drag_armed = false;
  w->button = event->button;
  w->root_x = event->x_root;
  w->root_y = event->y_root;
  w->press_time = event->time;
  return FALSE;  // the page still gets the press
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  if (event->button == w->button) {
    w->button_down = false;
    w->drag_armed = false;
  }
  return FALSE;
}

}  // namespace

void detail::watch_pointer(WindowState& w) {
  GtkWidget* view = GTK_WIDGET(w.view);
  gtk_widget_add_events(view,
                        GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), &w);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), &w);
}

void detail::forget_pointer(WindowState& w) {
  w.cursor_set = false;
  if (w.zone_cursor != nullptr) {
    g_object_unref(w.zone_cursor);
    w.zone_cursor = nullptr;
  }
}

}  // namespace desktop
