// The framework's own commands (`group.command`), checked against the permission table before
// they run. All of them run on the main thread; dialog.open and opener.open_url answer later.
#include <algorithm>
#include <optional>
#include <utility>

#include "lib/desktop/application_linux.hpp"
#include "lib/desktop/arguments.hpp"
#include "lib/desktop/events.hpp"

namespace desktop {

namespace {

using ojson = nlohmann::ordered_json;

// Answers the invocation with the reader's first argument error, if there was one.
bool failed(const Arguments& args, Invocation& inv) {
  // Only the first recorded error is sent, and it is already the full "invalid arguments for
  // command ..." text.
  if (!args.error())
    return false;
  inv.reply.reject(*args.error());
  return true;
}

// The reader keeps a reference to inv.args, so it must not outlive the invocation.
Arguments reader(const Invocation& inv) {
  return Arguments(inv.command, inv.args);
}

ojson size_json(int width, int height) {
  return ojson{{"width", width}, {"height", height}};
}
ojson point_json(int x, int y) {
  return ojson{{"x", x}, {"y", y}};
}

ojson monitor_json(GdkMonitor* monitor) {
  // No monitor becomes JSON null, which the monitor commands pass straight to the page.
  if (monitor == nullptr)
    return nullptr;
  GdkRectangle geo{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geo);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK geometry is in logical units, and multiplying by the integer scale gives physical pixels:
  // a 1920x1080 monitor at scale 2 reports 3840x2160.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // Physical pixels, like the window sizes.
  return ojson{{"name", model != nullptr ? ojson(model) : ojson(nullptr)},
               {"size", size_json(geo.width * scale, geo.height * scale)},
               {"position", point_json(geo.x * scale, geo.y * scale)},
               {"workArea", ojson{{"position", point_json(work.x * scale, work.y * scale)},
                                  {"size", size_json(work.width * scale, work.height * scale)}}},
               {"scaleFactor", scale}};
}

GdkWindowState window_state(const WindowState& w) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  // An unrealized window has no GdkWindow, so its state has no flags and every in_state check
  // answers false.
  return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

bool toggle_maximize(WindowState& w) {
  GtkWindow* win = GTK_WINDOW(w.window);
  // Unmaximizing is always allowed. Maximizing needs both maximizable and resizable; otherwise
  // nothing changes and false is returned.
  if (gtk_window_is_maximized(win)) {
    gtk_window_unmaximize(win);
  } else {
    if (!w.settings.maximizable || !w.settings.resizable)
      return false;
    gtk_window_maximize(win);
  }
  return true;
}

// One window command's call: the application, the window it came from and the invocation, with
// the window's properties that several commands read. Each handler asks only for what it needs.
struct WindowCall {
  // References only, built fresh for one handler call in window_command.
  Application::Impl& impl;
  WindowState& w;
  Invocation& inv;

  GtkWindow* window() const { return GTK_WINDOW(w.window); }
  GdkDisplay* display() const { return gtk_widget_get_display(w.window); }
  int scale() const { return gtk_widget_get_scale_factor(w.window); }
  bool in_state(GdkWindowState flag) const { return (window_state(w) & flag) != 0; }
  void answer(const ojson& value) const { inv.reply.resolve(value); }
};

ojson size_reply(const WindowCall& c, bool outer) {
  // The inner size is the widget's allocation. The outer size uses the frame extents, decorations
  // included, when a GdkWindow exists. At scale 2 an 800x600 allocation reports 1600x1200.
  GdkRectangle frame{0, 0, gtk_widget_get_allocated_width(c.w.window),
                     gtk_widget_get_allocated_height(c.w.window)};
  GdkWindow* gdk = gtk_widget_get_window(c.w.window);
  if (outer && gdk != nullptr)
    gdk_window_get_frame_extents(gdk, &frame);
  return size_json(frame.width * c.scale(), frame.height * c.scale());
}

ojson position_reply(const WindowCall& c, bool outer) {
  GdkWindow* gdk = gtk_widget_get_window(c.w.window);
  int x = 0, y = 0;
  // Inner is the client area's screen origin and outer the frame's top-left corner; without a
  // GdkWindow both stay 0,0.
  if (gdk != nullptr && !outer) {
    gdk_window_get_origin(gdk, &x, &y);
  } else if (gdk != nullptr) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    x = frame.x;
    y = frame.y;
  }
  return point_json(x * c.scale(), y * c.scale());
}

void toggle_maximize_command(WindowCall& c) {
  // The result of toggle_maximize is dropped, so a refused maximize still answers null.
  toggle_maximize(c.w);
  c.answer(nullptr);
}

void monitor_from_point(WindowCall& c) {
  Arguments args = reader(c.inv);
  // Both coordinates are read before the checks. A missing x is recorded before a missing y, and
  // since only the first problem is kept, it wins.
  const std::optional<double> x = args.number("x");
  const std::optional<double> y = args.number("y");
  if (!x)
    args.missing("x");
  if (!y)
    args.missing("y");
  if (failed(args, c.inv))
    return;
  const int scale = c.scale();
  // Physical coordinates are turned back into GDK's logical ones and truncated: x 3001 at scale 2
  // becomes 1500.
  c.answer(monitor_json(gdk_display_get_monitor_at_point(c.display(), static_cast<int>(*x / scale),
                                                         static_cast<int>(*y / scale))));
}

// A plain function pointer keeps the table constexpr; the non-capturing lambdas below convert to
// it.
struct WindowCommand {
  std::string_view name;
  void (*run)(WindowCall&);
};

// The window commands by name; a name missing here is not provided by this framework.
constexpr WindowCommand kWindowCommands[] = {
    {"close",
     [](WindowCall& c) {
       // The reply is sent before the close is requested, and it is null whether or not the window
       // is closable.
       c.answer(nullptr);
       if (c.w.settings.closable)
         gtk_window_close(c.window());
     }},
    {"minimize",
     [](WindowCall& c) {
       // Answers null whether or not the window was iconified.
       if (c.w.settings.minimizable)
         gtk_window_iconify(c.window());
       c.answer(nullptr);
     }},
    {"toggle_maximize", toggle_maximize_command},
    {"internal_toggle_maximize", toggle_maximize_command},
    {"start_dragging",
     [](WindowCall& c) {
       // The move starts on the next pointer motion while the button is still held (see
       // on_motion): a quick click's release often arrives before this request, and grabbing
       // at once would also swallow the second press of a double click.
       c.w.drag_armed = c.w.button_down;
       c.answer(nullptr);
     }},
    {"title",
     [](WindowCall& c) {
       const char* title = gtk_window_get_title(c.window());
       // A window without a title answers the empty string rather than null.
       c.answer(title != nullptr ? title : "");
     }},
    {"is_maximized", [](WindowCall& c) { c.answer(gtk_window_is_maximized(c.window()) != FALSE); }},
    {"is_minimized", [](WindowCall& c) { c.answer(c.in_state(GDK_WINDOW_STATE_ICONIFIED)); }},
    {"is_fullscreen", [](WindowCall& c) { c.answer(c.in_state(GDK_WINDOW_STATE_FULLSCREEN)); }},
    {"is_focused", [](WindowCall& c) { c.answer(gtk_window_is_active(c.window()) != FALSE); }},
    {"is_visible",
     [](WindowCall& c) {
       // Visible means shown by GTK and not withdrawn by the window system.
       c.answer(gtk_widget_get_visible(c.w.window) != FALSE &&
                !c.in_state(GDK_WINDOW_STATE_WITHDRAWN));
     }},
    {"is_decorated",
     [](WindowCall& c) { c.answer(gtk_window_get_decorated(c.window()) != FALSE); }},
    {"is_resizable",
     [](WindowCall& c) { c.answer(gtk_window_get_resizable(c.window()) != FALSE); }},
    {"is_maximizable",
     [](WindowCall& c) { c.answer(c.w.settings.maximizable && c.w.settings.resizable); }},
    {"is_minimizable", [](WindowCall& c) { c.answer(c.w.settings.minimizable); }},
    {"is_closable", [](WindowCall& c) { c.answer(c.w.settings.closable); }},
    {"is_enabled", [](WindowCall& c) { c.answer(gtk_widget_is_sensitive(c.w.window) != FALSE); }},
    {"is_always_on_top", [](WindowCall& c) { c.answer(c.in_state(GDK_WINDOW_STATE_ABOVE)); }},
    {"inner_size", [](WindowCall& c) { c.answer(size_reply(c, false)); }},
    {"outer_size", [](WindowCall& c) { c.answer(size_reply(c, true)); }},
    {"inner_position", [](WindowCall& c) { c.answer(position_reply(c, false)); }},
    {"outer_position", [](WindowCall& c) { c.answer(position_reply(c, true)); }},
    {"scale_factor", [](WindowCall& c) { c.answer(c.scale()); }},
    {"theme",
     [](WindowCall& c) {
       gboolean dark = FALSE;
       // Only GTK's prefer-dark-theme setting is consulted; no other theme setting is read.
       g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                    nullptr);
       c.answer(dark ? "dark" : "light");
     }},
    {"current_monitor",
     [](WindowCall& c) {
       GdkWindow* gdk = gtk_widget_get_window(c.w.window);
       // Without a GdkWindow there is nothing to locate, so the answer is null.
       c.answer(gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(c.display(), gdk))
                               : ojson(nullptr));
     }},
    {"primary_monitor",
     [](WindowCall& c) { c.answer(monitor_json(gdk_display_get_primary_monitor(c.display()))); }},
    {"available_monitors",
     [](WindowCall& c) {
       GdkDisplay* display = c.display();
       ojson list = ojson::array();
       // Monitors are listed in GDK's index order.
       for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
         list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
       }
       c.answer(list);
     }},
    {"monitor_from_point", monitor_from_point},
    {"cursor_position",
     [](WindowCall& c) {
       // Uses the display's default seat pointer; without one the position stays 0,0. The logical
       // position is scaled by this window's factor.
       GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(c.display()));
       int x = 0, y = 0;
       if (pointer != nullptr)
         gdk_device_get_position(pointer, nullptr, &x, &y);
       c.answer(point_json(x * c.scale(), y * c.scale()));
     }},
    {"get_all_windows",
     [](WindowCall& c) {
       ojson labels = ojson::array();
       for (auto& other : c.impl.windows) {
         // Entries whose widget is gone are skipped, so only live windows' labels are listed.
         if (other->window != nullptr)
           labels.push_back(other->settings.label);
       }
       c.answer(labels);
     }},
};

// Runs the window command `name`. Returns false for a name this framework does not provide.
bool window_command(Application::Impl& impl, WindowState& w, std::string_view name,
                    Invocation& inv) {
  // Linear search of the table; the first entry whose name matches runs.
  for (const WindowCommand& command : kWindowCommands) {
    if (command.name == name) {
      WindowCall call{impl, w, inv};
      command.run(call);
      return true;
    }
  }
  return false;
}

bool event_command(Application::Impl& impl, WindowState& w, std::string_view name,
                   Invocation& inv) {
  Arguments args = reader(inv);
  // The event argument is read before the name is checked. For a name not handled here, false is
  // returned and anything the reader recorded is dropped; the caller then rejects the command as
  // unsupported.
  const std::optional<std::string> event = args.string("event");
  if (name != "listen" && name != "unlisten" && name != "emit" && name != "emit_to") {
    return false;
  }
  // A present but non-string event has already recorded "event must be a string", so this missing
  // is not the reported error.
  if (!event)
    args.missing("event");
  if (failed(args, inv))
    return true;
  if (Result<void> ok = check_event_name(*event); !ok) {
    inv.reply.reject(ok.error().message);
    return true;
  }
  if (name == "listen") {
    // Listener ids come from one counter on the application, so they are unique across windows.
    // Each id is stored in this window's set for the event and returned to the page.
    const std::uint64_t id = impl.next_listener_id++;
    w.listeners[*event].insert(id);
    inv.reply.resolve(id);
  } else if (name == "unlisten") {
    // The id must be a non-negative integer; an id or event that is not registered still answers
    // null.
    const std::optional<std::uint64_t> id = args.id("id");
    if (!id)
      args.missing("id");
    if (failed(args, inv))
      return true;
    if (auto it = w.listeners.find(*event); it != w.listeners.end()) {
      it->second.erase(*id);
      // An event left with no listeners is removed from the map.
      if (it->second.empty())
        w.listeners.erase(it);
    }
    inv.reply.resolve(nullptr);
  } else {
    std::optional<std::string> target;
    if (name == "emit_to") {
      // Only emit_to reads a target; for emit any target member is ignored.
      target = args.string("target");
      if (!target)
        args.missing("target");
      if (failed(args, inv))
        return true;
    }
    std::string text;
    try {
      // A missing payload is sent as null. dump throws on strings that are not valid UTF-8, and
      // that is answered as a rejection.
      text = args.json("payload").dump();
    } catch (const nlohmann::json::exception& e) {
      inv.reply.reject(std::string("event payload cannot be written as JSON: ") + e.what());
      return true;
    }
    if (target) {
      // A target label that matches no window sends nothing, and the emit still answers null.
      if (WindowState* to = impl.find_window(*target))
        impl.deliver(*to, *event, text);
    } else {
      impl.broadcast(*event, text);
    }
    inv.reply.resolve(nullptr);
  }
  return true;
}

// The folder or file picker. Answers with a path, a list of paths (multiple) or null (cancel).
void open_dialog(WindowState& w, Invocation& inv) {
  Arguments args = reader(inv);
  const std::optional<std::string> title = args.string("title");
  const std::optional<std::string> default_path = args.string("defaultPath");
  // Non-boolean flags record an error; missing or null ones default to false.
  const bool directory = args.boolean("directory").value_or(false);
  const bool multiple = args.boolean("multiple").value_or(false);
  if (failed(args, inv))
    return;

  // A modal native chooser attached to the calling window; directory mode selects folders,
  // otherwise files are opened.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : nullptr, GTK_WINDOW(w.window),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      directory ? "_Select" : "_Open", nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Without a current folder the chooser opens on "Recent", where Select is disabled.
  std::string folder = g_get_home_dir();
  // The start folder is defaultPath when it is a directory, its parent when it names an existing
  // path in file mode, and the home folder otherwise. For example, "/home/u/notes.txt" opens on
  // "/home/u".
  if (default_path && !default_path->empty()) {
    if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      folder = *default_path;
    } else if (!directory && g_file_test(default_path->c_str(), G_FILE_TEST_EXISTS)) {
      gchar* parent = g_path_get_dirname(default_path->c_str());
      folder = parent;
      g_free(parent);
    }
  }
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());

  // The reply moves to the heap because the answer comes from the response signal after this
  // function returns. The handler takes ownership and frees it.
  auto* pending = new Reply(std::move(inv.reply));
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
                     ojson result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                       GSList* files = gtk_file_chooser_get_filenames(c);
                       ojson paths = ojson::array();
                       for (GSList* it = files; it != nullptr; it = it->next) {
                         paths.push_back(static_cast<const char*>(it->data));
                       }
                       g_slist_free_full(files, g_free);
                       // With multiple selection the answer is always an array, even of one path.
                       // Otherwise it is the first path, or null if none came back. Any response
                       // other than accept answers null.
                       const bool many = gtk_file_chooser_get_select_multiple(c) != FALSE;
                       if (many)
                         result = paths;
                       else if (!paths.empty())
                         result = paths[0];
                     }
                     reply->resolve(result);
                     // Releases the dialog created by gtk_file_chooser_native_new once it has
                     // answered.
                     g_object_unref(d);
                   }),
                   pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_url(Application::Impl& impl, WindowState& w, Invocation& inv) {
  Arguments args = reader(inv);
  const std::optional<std::string> url = args.string("url");
  const std::optional<std::string> with = args.string("with");
  if (!url)
    args.missing("url");
  if (failed(args, inv))
    return;
  // Any string value for with, even an empty one, is refused.
  if (with) {
    inv.reply.reject("opening a URL with a named program is not supported");
    return;
  }
  // The URL permission rule is checked before the URL's syntax, so a refused URL is reported as
  // not allowed rather than as invalid.
  if (!impl.app.config().permissions.allows_url(inv.command, w.settings.label,
                                                shows_local_content(w), *url)) {
    inv.reply.reject("command " + inv.command + " is not allowed to open " + *url);
    return;
  }
  if (!g_uri_is_valid(url->c_str(), G_URI_FLAGS_NONE, nullptr)) {
    inv.reply.reject("not a valid URL: " + *url);
    return;
  }
  GdkAppLaunchContext* launch =
      gdk_display_get_app_launch_context(gtk_widget_get_display(w.window));
  // As with the dialog, the reply is handed to the completion callback, which owns and frees it.
  auto* pending = new Reply(std::move(inv.reply));
  g_app_info_launch_default_for_uri_async(
      url->c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
        GError* error = nullptr;
        // A failure answers with GLib's error message and then frees the error.
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          reply->resolve(nullptr);
        } else {
          reply->reject(std::string("failed to open URL: ") +
                        (error != nullptr ? error->message : "unknown error"));
          g_clear_error(&error);
        }
      },
      pending);
  // Only this function's reference to the launch context is released here.
  g_object_unref(launch);
}

// The answers a page missed because the page that sent their commands is gone (see
// detail::MissedReplies): `missed_replies` lists them, oldest first, as {id, command}, whether
// their answer has come or not; `take_reply` {id} answers as that command answers, at once when
// its answer is kept, else when it comes, and forgets it once that answer has been handed to
// this page (a page that goes first leaves it for the next).
bool page_command(WindowState& w, std::string_view name, Invocation& inv) {
  // w.missed must be set for every window that reaches this command.
  detail::MissedReplies& replies = *w.missed;
  if (name == "missed_replies") {
    ojson list = ojson::array();
    for (const detail::MissedReplies::Missed& m : replies.missed) {
      list.push_back(ojson{{"id", m.id}, {"command", m.command}});
    }
    inv.reply.resolve(list);
    return true;
  }
  if (name != "take_reply") {
    return false;
  }
  Arguments args = reader(inv);
  const std::optional<std::uint64_t> id = args.id("id");
  if (!id)
    args.missing("id");
  if (failed(args, inv))
    return true;
  // take hands the reply over when it knows the id; when it returns false the reply is still here
  // to reject.
  if (!replies.take(*id, inv.reply)) {
    inv.reply.reject("no missed reply " + std::to_string(*id));
  }
  return true;
}

}  // namespace

void Application::Impl::run_framework_command(WindowState& from, Invocation& inv) {
  const std::string& command = inv.command;
  // Permission is checked by full command name, window label and whether the window shows local
  // content. A window whose widget is gone is refused with the same message.
  if (!app.config().permissions.allows(command, from.settings.label, shows_local_content(from)) ||
      from.window == nullptr) {
    inv.reply.reject("command " + command + " is not allowed");
    return;
  }
  // The command splits at its first dot, so "window.close" gives group "window" and name "close".
  // Without a dot, npos + 1 wraps to 0, so group and name are both the whole command, which
  // matches no handler.
  const std::size_t dot = command.find('.');
  const std::string_view group = std::string_view(command).substr(0, dot);
  const std::string_view name = std::string_view(command).substr(dot + 1);
  bool known = false;
  if (group == "window") {
    known = window_command(*this, from, name, inv);
  } else if (group == "event") {
    known = event_command(*this, from, name, inv);
  } else if (group == "dialog" && name == "open") {
    open_dialog(from, inv);
    known = true;
  } else if (group == "opener" && name == "open_url") {
    open_url(*this, from, inv);
    known = true;
  } else if (group == "page") {
    known = page_command(from, name, inv);
  } else if (group == "app") {
    // The app group answers from the configured identity; any other name falls through to not
    // supported.
    const Identity& id = app.config().identity;
    known = true;
    if (name == "name")
      inv.reply.resolve(id.name);
    else if (name == "version")
      inv.reply.resolve(id.version);
    else if (name == "identifier")
      inv.reply.resolve(id.identifier);
    else
      known = false;
  }
  // A handler that returned true has answered or will answer; only unknown commands get this
  // rejection.
  if (!known) {
    inv.reply.reject("command " + command + " is not supported");
  }
}

}  // namespace desktop
