// A small web-view application framework: one GTK main loop, frameless windows that each show
// the embedded page in a WebKit web view, a command bridge between page and native code, and
// application-wide events.
//
// Threads: an Application is built, run and destroyed on one thread, the main thread. exit(),
// post(), emit() and the state store may be used from any thread. The setup hook, the command
// handler and every framework command run on the main thread. Code that may outlive the
// Application (a worker thread answering a command later, a watcher of a child process) holds an
// AppHandle, never an Application&: the handle turns inert when the Application is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/desktop/assets.hpp"
#include "lib/desktop/error.hpp"
#include "lib/desktop/paint.hpp"
#include "lib/desktop/permissions.hpp"

namespace desktop {

struct Color {
  std::uint8_t red = 255;
  std::uint8_t green = 255;
  std::uint8_t blue = 255;
  std::uint8_t alpha = 255;
};

// One window and its web view. Sizes are logical pixels.
struct WindowSettings {
  std::string label;               // names the window in permissions and events
  std::string url = "index.html";  // path of the embedded page to show, without leading '/'
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool center = true;
  bool decorations = true;  // false: no system title bar or frame; the page draws its own
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  Color background_color;  // shown before the page paints and behind transparent content
};

struct Identity {
  std::string name;  // the product name, answered by app.name
  std::string version;
  // Reverse-domain id: names the web view's data folders (XDG data and cache folders), and is
  // the browserName a WebDriver session asks for in a build with automation.
  std::string identifier;
};

struct ApplicationConfig {
  Identity identity;
  // The URL scheme of the embedded page, which is served at SCHEME://localhost/ (lowercase, as
  // URLs carry it). Required.
  std::string page_scheme;
  std::vector<WindowSettings> windows;
  std::string content_security_policy;  // sent with every HTML document; empty: none
  AssetTable assets;
  PermissionTable permissions;
  std::vector<unsigned char> icon_png;  // default window icon; empty: none
  // For development builds only: an origin such as "http://127.0.0.1:1420" (no trailing '/')
  // from which windows load their page instead of the embedded files. Pages of that origin then
  // count as local content for navigation, the bridge and the permission table. Empty: the
  // embedded page, the only local content.
  std::string dev_server_origin;
};

class Application;

namespace detail {
struct ReplyState;
struct MissedReplies;

// What every AppHandle of one Application shares. `app` is cleared under `mutex` by the
// Application's destructor, so a handle's call either runs to its end before the Application
// starts going away or finds it gone.
struct HandleCore {
  std::mutex mutex;
  Application* app = nullptr;
};
}  // namespace detail

// The answer channel of one command. Move-only. resolve() or reject() may be called once, from
// any thread; later calls do nothing and return false. A reply dropped unanswered rejects with
// "command NAME was dropped without a reply", so the page never waits forever.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<detail::ReplyState> state);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // A reply that hands its envelope text to `sink`, on the thread that answers, instead of to a
  // page: for tests of command handlers, which need no web view.
  static Reply to_sink(std::string command, std::function<void(std::string envelope)> sink);

  // The page's promise resolves with `value`.
  bool resolve(const nlohmann::ordered_json& value);
  // The page's promise rejects with `error` as given: an object for failures of the
  // application's logic, a plain string for refusals and argument errors.
  bool reject(const nlohmann::ordered_json& error);
  bool answered() const;

 private:
  // The record of missed answers follows the replies of page.take_reply to their page.
  friend struct detail::MissedReplies;
  bool answer(std::string envelope);
  std::shared_ptr<detail::ReplyState> state_;
};

// One command sent by a page.
struct Invocation {
  std::string command;
  nlohmann::json args;  // always an object
  std::string window;   // label of the sending window
  Reply reply;
};

// Told why an event that emit() accepted did not reach a page that listens for it (the web view
// could not run the page's dispatch: its page went away, or its script failed), with the web
// view's error text. Called on the main thread, at most once per event however many windows it
// missed, after emit() has returned; never for a window that does not listen. An event still
// waiting for the main thread when the application ends is dropped without a call.
using DeliveryFailure = std::function<void(const std::string& error)>;

// A copyable reference to an Application for code on any thread, above all for threads that may
// outlive it. While the Application lives every call forwards to it. Once it is destroyed every
// call is inert: post() and exit() do nothing, emit() fails, state() returns nullptr. A value
// taken from the store earlier stays valid for as long as its shared_ptr is held, so a worker
// that still runs when the window has closed never touches freed memory.
class AppHandle {
 public:
  AppHandle() = default;  // inert from the start

  // Runs `fn` on the main thread soon (see Application::post).
  void post(std::function<void()> fn) const;
  // Sends an event to every listening page (see Application::emit). Fails with "the application
  // has ended" once the Application is gone.
  Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload,
                    DeliveryFailure on_lost = {}) const;
  // Ends the main loop with `code` (see Application::exit).
  void exit(int code) const;
  // The stored value of type T, or nullptr when there is none or the Application is gone.
  template <typename T>
  std::shared_ptr<T> state() const;
  // False once the Application is gone (a snapshot: it may end right after a true).
  bool alive() const;

 private:
  friend class Application;
  explicit AppHandle(std::shared_ptr<detail::HandleCore> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::HandleCore> core_;
};

// The application's own commands (names without a '.'). Runs on the main thread. Returns true
// when it knows the name: it has then answered `invocation.reply` or moved it elsewhere (for
// instance to a worker thread) to answer later. Returns false, leaving the reply alone, for a
// name it does not know; the framework then rejects with "unknown command NAME".
using CommandHandler = std::function<bool(Application&, Invocation&)>;

// How much a report of the framework matters, for the application's log.
enum class LogLevel { Warn, Error };

// Told what the framework did about a fault the application may want in its log (a page that
// stopped and was loaded again, or stopped too often), on the main thread.
using LogHandler = std::function<void(LogLevel level, const std::string& message)>;

class Application {
 public:
  explicit Application(ApplicationConfig config);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Called once on the main thread after the windows exist and before any command is served.
  void set_setup(std::function<void(Application&)> hook);
  void set_command_handler(CommandHandler handler);
  // Where the framework's reports go (see LogHandler); without one they are GLib warnings.
  void set_log_handler(LogHandler handler);

  // Starts GTK (without command-line arguments), creates every configured window, runs the
  // setup hook and then the main loop until exit() is called or the last window closes.
  // Returns the code given to exit(), else 0.
  //
  // A page whose web process ends on its own (it crashed or ran out of memory) is loaded again,
  // with a Warn report, and starts afresh: its listeners are gone. The answers to application
  // commands that a page sent but did not receive before it went (by a death or any other new
  // document) are kept for the pages after it, which list them with the framework command
  // page.missed_replies and take each with page.take_reply {id}; it answers as the command
  // does, once its answer has come. An answer stays kept until it has been handed to a page
  // that still lives, as a command's own answer is: a page that goes while taking one leaves it
  // for the page after it. When the page of one window ends for the third time within a
  // minute, the application reports an Error and ends with exit code 1, rather than keep a
  // window that cannot be used or, without a frame, closed.
  //
  // Fails, before any window is shown, when GTK cannot
  // start (no display) or the configuration is unusable (no page scheme, no window, a page path
  // that is not in the asset table). Call at most once.
  Result<int> run();

  // Ends the main loop with `code`. Any thread; the first call's code wins.
  void exit(int code);

  // Runs `fn` on the main thread soon. Any thread. Functions posted after the loop ended do
  // not run.
  void post(std::function<void()> fn);

  // Sends an event to every page that listens for `name`. Any thread; delivery happens on the
  // main thread. Fails at once for an invalid event name or a payload that cannot be written as
  // JSON; nothing is sent then. A delivery that fails later is told to `on_lost` when given
  // (see DeliveryFailure), else written as a GLib warning.
  Result<void> emit(std::string_view name, const nlohmann::ordered_json& payload,
                    DeliveryFailure on_lost = {});

  // The state store: one value per type. Stores `value` unless a value of type T is already
  // there, in which case the first is kept and false is returned. Any thread.
  template <typename T>
  bool manage(T value) {
    return manage_shared(std::make_shared<T>(std::move(value)));
  }
  // The same for a value made elsewhere, also one that cannot be moved (a record holding a
  // mutex or atomics). A null pointer stores nothing.
  template <typename T>
  bool manage_shared(std::shared_ptr<T> value) {
    if (!value) {
      return false;
    }
    std::lock_guard lock(state_mutex_);
    return state_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The stored value of type T, or nullptr. Any thread. The value lives as long as the
  // Application or the last shared_ptr to it, whichever ends later.
  template <typename T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // A handle for other threads; see AppHandle. Any thread.
  AppHandle handle() const { return AppHandle(handle_core_); }

  // Also hands every event that emit() accepts to `observer` (its name and its payload as JSON
  // text), on the emitting thread, before delivery to the pages: for tests of code that sends
  // events, which need no web view. The observer runs while the handle's lock is held, so it
  // must not call back into the application. An empty function ends the observation.
  using EventObserver = std::function<void(std::string_view name, const std::string& payload)>;
  void set_event_observer(EventObserver observer);

  const ApplicationConfig& config() const { return config_; }

  // How the web views paint, chosen when run() starts, before the first web view: for the
  // setup hook to log. Main thread.
  const PaintPath& paint_path() const;

  struct Impl;

 private:
  ApplicationConfig config_;
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::shared_ptr<detail::HandleCore> handle_core_ = std::make_shared<detail::HandleCore>();
  std::mutex observer_mutex_;
  EventObserver event_observer_;
  std::unique_ptr<Impl> impl_;
};

template <typename T>
std::shared_ptr<T> AppHandle::state() const {
  if (!core_) {
    return nullptr;
  }
  std::lock_guard lock(core_->mutex);
  return core_->app != nullptr ? core_->app->state<T>() : nullptr;
}

// True when this build lets WebKitWebDriver drive the application (ZARN_ENABLE_AUTOMATION).
bool automation_enabled();

}  // namespace desktop
