// Internals shared by the GTK implementation files of Application. Main thread only, except
// where a member says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/desktop/application.hpp"
#include "lib/desktop/paint.hpp"

namespace desktop {

namespace detail {

struct MissedReplies;

// Shared by a Reply and the closure that hands its answer to WebKit on the main thread.
struct ReplyState {
  std::string command;
  std::atomic<bool> answered{false};
  WebKitScriptMessageReply* reply = nullptr;  // owned reference, released on the main thread
  std::function<void(std::string)> sink;      // set instead of reply by Reply::to_sink
  // Main thread only. For an application command and for page.take_reply: the window's record
  // of missed answers and the page it was sent from; an answer that finds that page gone stays
  // with the record instead.
  std::weak_ptr<MissedReplies> missed;
  std::uint64_t page = 0;
};

// The answers to application commands that a window's page sent but did not live to receive,
// kept for the page that replaces it. A page that dies during a long command (an update runs
// for minutes) is loaded again, and without these the new page could not learn that the command
// still runs, nor how it ended: a failure reaches the page only as that command's answer.
//
// An answer counts as received when it is handed to WebKit while the page that asked still
// lives, for a command's own answer and for one taken with page.take_reply alike: WebKit tells
// nothing later. So a taken answer stays kept until its page.take_reply reply is handed over,
// and a page that goes before that leaves it for the next. Main thread only.
struct MissedReplies : std::enable_shared_from_this<MissedReplies> {
  struct Missed {
    std::uint64_t id = 0;
    std::string command;
    // The command's reply state while its answer has not come; identifies it, never followed.
    const ReplyState* pending = nullptr;
    std::optional<std::string> envelope;  // the answer, once it came
    // A later page's page.take_reply: waiting for the answer, or answered and carrying it to
    // that page.
    Reply taker;
  };

  // Counts the documents the window has shown; a reply belongs to the one it was sent from.
  std::uint64_t page = 1;
  std::vector<std::weak_ptr<ReplyState>> open;  // unanswered application commands of `page`
  std::deque<Missed> missed;                    // oldest first
  std::uint64_t next_id = 1;

  // Registers the reply of an application command the current page just sent.
  void sent(const std::shared_ptr<ReplyState>& state);
  // The window's page went, or a new document replaced it: its unanswered commands become
  // missed ones, and the waits of its page.take_reply calls end (their answers stay kept).
  void page_gone();
  // page.take_reply {id} of the current page: answers `reply` as the missed command answered,
  // at once when its answer has come, else when it comes; an earlier take of it that still
  // waits ends unanswered. The answer stays kept until handing_over finds that `reply` reaches
  // its page. False, leaving `reply` alone, when no missed answer has that id.
  bool take(std::uint64_t id, Reply& reply);
  // Called with the answer `envelope` of `state` just before it is handed to WebKit. True when
  // the page that asked still lives and is to receive it; a missed answer that `state` carries
  // (page.take_reply) is then forgotten. False when that page is gone: an application command's
  // answer is then kept (arrived), and one that a page.take_reply carried stays kept.
  bool handing_over(const ReplyState& state, std::string& envelope);
  // Keeps the answer of a command whose page is gone, and hands it to a page taking it. Of the
  // answers kept only the newest few stay.
  void arrived(const ReplyState& state, std::string envelope);
};

// Answers `reply` as the command whose answer `envelope` is ({"ok", "value"} or {"ok", "error"})
// was answered.
void answer_with_envelope(Reply& reply, const std::string& envelope);

// The script context in which answers to the page are made, on the main thread only.
//
// Never the context of the message being answered: that one is WebKit's, which lets it go once
// no message has come for some seconds, so a reference held across a long command must never
// be the one whose release tears it down. This context belongs to the process and is never
// released. Made on first use, always for a message from a page: a context made before the
// first web view exists stalls every page load.
JSCContext* answer_context();

// Lets WebKitWebDriver start sessions on `context` and hands them `main_view()`. Does nothing
// unless the build enables automation (automation.cpp is compiled in two variants).
void allow_automation(WebKitWebContext* context, const Identity& identity,
                      std::function<WebKitWebView*()> main_view);

// Clears the environment variables that would make WebKit serve remote inspection. Does
// nothing in a build with automation, whose driver relies on them.
void clear_inspector_environment();

// Looks at the GL stack and the player's WebKit variables and, when the stack is software only,
// sets WebKit to paint on the CPU (paint_linux.cpp). Call before the first WebKitWebContext.
PaintPath choose_paint_path();

}  // namespace detail

struct WindowState {
  Application::Impl* app = nullptr;
  WindowSettings settings;
  GtkWidget* window = nullptr;  // owned by GTK; null once destroyed
  WebKitWebView* view = nullptr;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;  // event -> ids

  // The last primary-button press on the page, for start_dragging.
  bool button_down = false;
  guint button = 0;
  double root_x = 0;
  double root_y = 0;
  guint32 press_time = 0;
  bool drag_armed = false;  // start_dragging came for this press: move once the pointer moves

  bool cursor_set = false;  // a resize cursor is shown over a border hit zone
  GdkWindowEdge cursor_edge = GDK_WINDOW_EDGE_NORTH;
  GdkCursor* zone_cursor = nullptr;  // the resize cursor shown while cursor_set; we hold a ref
  bool cursor_watched = false;       // on_cursor_changed is connected to the view's GdkWindow

  std::deque<gint64> page_ends;  // monotonic times (µs) the page's web process ended lately
  std::shared_ptr<detail::MissedReplies> missed = std::make_shared<detail::MissedReplies>();
};

// The failure report of one emitted event, shared by its deliveries to the windows; used on the
// main thread only. The first failed delivery is reported, so that one event is reported once
// however many windows it missed.
struct EventLoss {
  DeliveryFailure report;
  bool reported = false;

  void failed(const std::string& error) {
    if (!reported) {
      reported = true;
      report(error);
    }
  }
};

struct Application::Impl {
  Application& app;
  GMainLoop* loop = nullptr;
  WebKitWebContext* context = nullptr;
  std::vector<std::unique_ptr<WindowState>> windows;
  std::function<void(Application&)> setup;
  CommandHandler handler;
  LogHandler log;
  std::uint64_t next_listener_id = 1;
  bool ran = false;
  PaintPath paint_path;     // chosen at the start of run()
  std::string page_origin;  // "SCHEME://localhost/" of the embedded page, set by run()

  std::atomic<bool> exit_requested{false};  // any thread
  std::atomic<int> exit_code{0};            // any thread
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  explicit Impl(Application& a) : app(a) {}

  // Runs one page request: framework commands here, the others through the handler.
  void dispatch(WindowState& from, Invocation invocation);
  void run_framework_command(WindowState& from, Invocation& invocation);

  // Delivers an event to the page of one window if it listens for it. A failed delivery is told
  // to `loss` when given (see EventLoss), else written as a GLib warning.
  void deliver(WindowState& to, const std::string& event, const std::string& payload_text,
               const std::shared_ptr<EventLoss>& loss = nullptr);
  void broadcast(const std::string& event, const std::string& payload_text,
                 const std::shared_ptr<EventLoss>& loss = nullptr);

  WindowState* find_window(std::string_view label);
  void window_destroyed(WindowState& w);
  // The web process of the window's page ended without being asked to: load the page again,
  // or end the application when that keeps happening.
  void page_ended(WindowState& w, WebKitWebProcessTerminationReason reason);
  void report(LogLevel level, const std::string& message) const;
};

namespace detail {

// Connects the pointer handling of pointer_linux.cpp to the window's web view: presses and
// moves over the border zones of an undecorated, resizable window resize it, with the zone's
// cursor shown; a press for which start_dragging came moves the window once the pointer has
// moved past the drag threshold. The page still gets every other press and move.
void watch_pointer(WindowState& w);
// Drops the window's zone cursor; for a window that is going away.
void forget_pointer(WindowState& w);

}  // namespace detail

// True when the window's web view shows the embedded page (SCHEME://localhost/, or the
// development server's origin in a build that loads the page from one).
bool shows_local_content(const WindowState& w);

}  // namespace desktop
