// GTK 3 + WebKitGTK implementation of Application: main loop, windows, the embedded page and
// the native half of the command bridge.
#include "lib/desktop/application_linux.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "lib/desktop/bridge_scripts.hpp"
#include "lib/desktop/envelope.hpp"
#include "lib/desktop/events.hpp"
#include "lib/desktop/image_linux.hpp"

namespace desktop {

namespace {

// A page that ends this often within this time is not loaded again: it would only end again.
constexpr std::size_t kPageEndLimit = 3;
constexpr gint64 kPageEndWindowUs = 60 * G_USEC_PER_SEC;

// ---- replies ---------------------------------------------------------------------------------

struct Answer {
  std::shared_ptr<detail::ReplyState> state;
  std::string envelope;
};

gboolean deliver_answer(gpointer data) {
  std::unique_ptr<Answer> a(static_cast<Answer*>(data));
  detail::ReplyState& s = *a->state;
  // When the page that asked is gone WebKit would drop the answer; the record keeps it.
  if (auto missed = s.missed.lock(); !missed || missed->handing_over(s, a->envelope)) {
    // WebKit copies the value out of the context into the reply, so any context will do.
    JSCValue* value = jsc_value_new_string(detail::answer_context(), a->envelope.c_str());
    webkit_script_message_reply_return_value(s.reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(s.reply);
  s.reply = nullptr;
  return G_SOURCE_REMOVE;
}

// ---- posting to the main thread --------------------------------------------------------------

struct Posted {
  std::shared_ptr<std::atomic<bool>> alive;
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> p(static_cast<Posted*>(data));
  if (p->alive->load()) {
    p->fn();
  }
  return G_SOURCE_REMOVE;
}

// ---- the embedded page -----------------------------------------------------------------------

void respond(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
             std::string_view mime, const std::string* csp) {
  auto* owner = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owner->data(), owner->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Custom headers replace the ones WebKit would derive, so the type goes in explicitly.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (csp != nullptr && !csp->empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  const ApplicationConfig& config = impl->app.config();
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const EmbeddedFile* file = nullptr;
  // Only the one origin is served; SCHEME://elsewhere/ gets nothing.
  if (uri.starts_with(impl->page_origin)) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    file = find_asset(config.assets, path != nullptr ? path : "");
  }
  if (file == nullptr) {
    respond(request, 404, "Not Found", "not found", "text/plain", nullptr);
    return;
  }
  Result<std::string> body = decompress(*file);
  if (!body) {
    respond(request, 500, "Internal Server Error", body.error().message, "text/plain", nullptr);
    return;
  }
  respond(request, 200, "OK", std::move(*body), file->mime_type,
          is_html(file->mime_type) ? &config.content_security_policy : nullptr);
}

// ---- navigation ------------------------------------------------------------------------------

// The embedded page's origin, and in a build that loads the page from a development server,
// that server's origin too.
bool is_local_uri(const Application::Impl& impl, const char* uri) {
  if (uri == nullptr) {
    return false;
  }
  const std::string_view text(uri);
  if (text.starts_with(impl.page_origin)) {
    return true;
  }
  const std::string& dev = impl.app.config().dev_server_origin;
  return !dev.empty() && text.starts_with(dev) && text.size() > dev.size() &&
         text[dev.size()] == '/';
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const Application::Impl& impl = *static_cast<WindowState*>(data)->app;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* req = webkit_navigation_action_get_request(action);
      // Every frame, top or sub, may only show the embedded page.
      if (is_local_uri(impl, webkit_uri_request_get_uri(req))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);  // the page never opens windows
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended on request";
  }
  return "for an unknown reason";
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->app->page_ended(*w, reason);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has none of the old one's listeners, and receives none of its answers.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto* w = static_cast<WindowState*>(data);
    w->listeners.clear();
    w->missed->page_gone();
  }
}

// ---- the bridge ------------------------------------------------------------------------------

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  auto state = std::make_shared<detail::ReplyState>();
  state->reply = webkit_script_message_reply_ref(reply);
  Reply answer(state);
  if (!jsc_value_is_string(message)) {
    state->command = "(unnamed)";
    answer.reject("invalid request: not a text");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  Result<Request> request = parse_request(text);
  g_free(text);
  if (!request) {
    state->command = "(unnamed)";
    answer.reject(request.error().message);
    return TRUE;
  }
  state->command = request->command;
  // Framework commands serve the page that sent them; only the application's own commands may
  // outlive it.
  if (state->command.find('.') == std::string::npos) {
    w->missed->sent(state);
  }
  w->app->dispatch(*w, Invocation{std::move(request->command), std::move(request->args),
                                  w->settings.label, std::move(answer)});
  return TRUE;
}

WebKitUserContentManager* make_content_manager(WindowState* w) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The relay first, so it listens before the page's first request can be sent.
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      detail::relay_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, detail::kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* bridge = webkit_user_script_new(
      detail::main_world_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, relay);
  webkit_user_content_manager_add_script(ucm, bridge);
  webkit_user_script_unref(relay);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      ucm, detail::kMessageHandler, detail::kBridgeWorld);
  const std::string signal =
      std::string("script-message-with-reply-received::") + detail::kMessageHandler;
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_message), w);
  return ucm;
}

// ---- window lifetime -------------------------------------------------------------------------

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowState*>(data);
  w->app->window_destroyed(*w);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Refuse closing a window configured as not closable (the window manager may still offer it).
  return static_cast<WindowState*>(data)->settings.closable ? FALSE : TRUE;
}

std::string css_colour(const Color& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "window { background-color: rgba(%u,%u,%u,%.3f); }",
                unsigned{c.red}, unsigned{c.green}, unsigned{c.blue}, c.alpha / 255.0);
  return buf;
}

void set_icon(GtkWindow* window, const std::vector<unsigned char>& png) {
  if (png.empty()) {
    return;
  }
  auto image = detail::decode_png(png);
  if (!image) {
    if (!image.error().no_decoder) {
      g_warning("window icon is not a readable PNG: %s", image.error().reason.c_str());
    }
    return;
  }
  gtk_window_set_icon(window, *image);
  if (*image != nullptr) {
    g_object_unref(*image);
  }
}

}  // namespace

// ---- Reply -----------------------------------------------------------------------------------

JSCContext* detail::answer_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

Reply::Reply(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (state_ && !state_->answered.load()) {
      answer(error_envelope("command " + state_->command + " was dropped without a reply"));
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_ && !state_->answered.load()) {
    answer(error_envelope("command " + state_->command + " was dropped without a reply"));
  }
}

bool Reply::resolve(const nlohmann::ordered_json& value) {
  return answer(ok_envelope(value));
}

bool Reply::reject(const nlohmann::ordered_json& error) {
  return answer(error_envelope(error));
}

bool Reply::answered() const {
  return !state_ || state_->answered.load();
}

Reply Reply::to_sink(std::string command, std::function<void(std::string envelope)> sink) {
  auto state = std::make_shared<detail::ReplyState>();
  state->command = std::move(command);
  state->sink = std::move(sink);
  return Reply(std::move(state));
}

bool Reply::answer(std::string envelope) {
  if (!state_ || state_->answered.exchange(true)) {
    return false;
  }
  if (state_->sink) {
    state_->sink(std::move(envelope));
    return true;
  }
  // WebKit objects belong to the main thread; the default main context may be added to from
  // any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, deliver_answer, new Answer{state_, std::move(envelope)},
                  nullptr);
  return true;
}

// ---- missed answers --------------------------------------------------------------------------

namespace {

// Answers kept for a later page that it never took (a status check's answer, say); the newest
// stay, so a window whose page keeps dying does not pile them up.
constexpr std::size_t kKeptAnswerLimit = 16;

}  // namespace

void detail::MissedReplies::sent(const std::shared_ptr<ReplyState>& state) {
  std::erase_if(open, [](const std::weak_ptr<ReplyState>& r) { return r.expired(); });
  state->missed = weak_from_this();
  state->page = page;
  open.push_back(state);
}

void detail::MissedReplies::page_gone() {
  ++page;
  for (const std::weak_ptr<ReplyState>& r : open) {
    std::shared_ptr<ReplyState> state = r.lock();
    // Still holding WebKit's reply: its answer has not reached the page yet.
    if (state && state->reply != nullptr) {
      missed.push_back(Missed{next_id++, state->command, state.get(), std::nullopt, Reply()});
    }
  }
  open.clear();
  for (Missed& m : missed) {
    // The taking page is gone: a wait ends unanswered, an answer on its way goes nowhere, and
    // the answer stays.
    m.taker = Reply();
  }
}

bool detail::MissedReplies::take(std::uint64_t id, Reply& reply) {
  auto it = std::find_if(missed.begin(), missed.end(), [&](const Missed& m) { return m.id == id; });
  if (it == missed.end()) {
    return false;
  }
  if (reply.state_) {
    reply.state_->missed = weak_from_this();
    reply.state_->page = page;
  }
  if (it->envelope) {
    answer_with_envelope(reply, *it->envelope);
  }
  it->taker = std::move(reply);
  return true;
}

bool detail::MissedReplies::handing_over(const ReplyState& state, std::string& envelope) {
  if (state.page != page) {
    arrived(state, std::move(envelope));
    return false;
  }
  std::erase_if(missed, [&](const Missed& m) { return m.taker.state_.get() == &state; });
  return true;
}

void detail::MissedReplies::arrived(const ReplyState& state, std::string envelope) {
  auto it = std::find_if(missed.begin(), missed.end(),
                         [&](const Missed& m) { return m.pending == &state; });
  if (it == missed.end()) {
    return;  // not one this window sent, or one a page.take_reply carried: nothing new to keep
  }
  it->pending = nullptr;
  it->envelope = std::move(envelope);
  if (!it->taker.answered()) {
    answer_with_envelope(it->taker, *it->envelope);
  }
  auto kept = std::count_if(missed.begin(), missed.end(),
                            [](const Missed& m) { return m.envelope.has_value(); });
  for (auto m = missed.begin();
       kept > static_cast<std::ptrdiff_t>(kKeptAnswerLimit) && m != missed.end();) {
    if (m->envelope) {
      m = missed.erase(m);
      --kept;
    } else {
      ++m;
    }
  }
}

void detail::answer_with_envelope(Reply& reply, const std::string& envelope) {
  // The envelope is our own writing, so it always parses.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(envelope);
  if (parsed.at("ok").get<bool>()) {
    reply.resolve(parsed.at("value"));
  } else {
    reply.reject(parsed.at("error"));
  }
}

// ---- Impl ------------------------------------------------------------------------------------

bool shows_local_content(const WindowState& w) {
  return w.view != nullptr && is_local_uri(*w.app, webkit_web_view_get_uri(w.view));
}

void Application::Impl::dispatch(WindowState& from, Invocation invocation) {
  if (invocation.command.find('.') != std::string::npos) {
    run_framework_command(from, invocation);
    return;
  }
  const bool handled = handler && handler(app, invocation);
  if (!handled && !invocation.reply.answered()) {
    invocation.reply.reject("unknown command " + invocation.command);
  }
}

void Application::Impl::deliver(WindowState& to, const std::string& event,
                                const std::string& payload_text,
                                const std::shared_ptr<EventLoss>& loss) {
  auto it = to.listeners.find(event);
  if (to.view == nullptr || it == to.listeners.end() || it->second.empty()) {
    return;
  }
  // Only strings cross as arguments reliably, so the payload goes as JSON text and the page
  // parses it.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  webkit_web_view_call_async_javascript_function(
      to.view, "window.__DESKTOP__._dispatch(event, payload)", -1, g_variant_builder_end(&args),
      nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The web view calls back once, on the main thread, also when it goes away first.
        std::unique_ptr<std::shared_ptr<EventLoss>> report(
            static_cast<std::shared_ptr<EventLoss>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr)
          g_object_unref(value);
        if (error != nullptr) {
          if (*report) {
            (*report)->failed(error->message);
          } else {
            g_warning("event not delivered: %s", error->message);
          }
          g_error_free(error);
        }
      },
      new std::shared_ptr<EventLoss>(loss));
}

void Application::Impl::broadcast(const std::string& event, const std::string& payload_text,
                                  const std::shared_ptr<EventLoss>& loss) {
  for (auto& w : windows) {
    deliver(*w, event, payload_text, loss);
  }
}

WindowState* Application::Impl::find_window(std::string_view label) {
  for (auto& w : windows) {
    if (w->window != nullptr && w->settings.label == label)
      return w.get();
  }
  return nullptr;
}

void Application::Impl::window_destroyed(WindowState& w) {
  w.window = nullptr;
  w.view = nullptr;
  detail::forget_pointer(w);
  w.listeners.clear();
  for (auto& other : windows) {
    if (other->window != nullptr)
      return;
  }
  // The last window closed: the application ends with the code asked for, else 0.
  g_main_loop_quit(loop);
}

namespace {

std::string page_uri(const Application::Impl& impl, const WindowSettings& s) {
  const std::string& dev = impl.app.config().dev_server_origin;
  return (dev.empty() ? impl.page_origin : dev + "/") + s.url;
}

}  // namespace

void Application::Impl::report(LogLevel level, const std::string& message) const {
  if (log) {
    log(level, message);
  } else {
    g_warning("%s", message.c_str());
  }
}

void Application::Impl::page_ended(WindowState& w, WebKitWebProcessTerminationReason reason) {
  // A page that goes with its window, or with the application, is no fault.
  if (w.view == nullptr || exit_requested.load()) {
    return;
  }
  // Its listeners went with it; events sent before the new document asks again have no one to
  // reach. Answers still to come are kept for the new document.
  w.listeners.clear();
  w.missed->page_gone();
  const std::string what =
      "the page of window " + w.settings.label + " stopped (" + termination_reason(reason) + ")";
  // An end asked for through WebKit is not the page's fault and does not count towards the
  // limit.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    const gint64 now = g_get_monotonic_time();
    while (!w.page_ends.empty() && now - w.page_ends.front() >= kPageEndWindowUs) {
      w.page_ends.pop_front();
    }
    w.page_ends.push_back(now);
    if (w.page_ends.size() >= kPageEndLimit) {
      report(LogLevel::Error, what + ", " + std::to_string(w.page_ends.size()) +
                                  " times within a minute; the application ends");
      app.exit(1);
      return;
    }
  }
  report(LogLevel::Warn, what + "; loading it again");
  webkit_web_view_load_uri(w.view, page_uri(*this, w.settings).c_str());
}

namespace {

Result<void> create_window(Application::Impl& impl, WindowState& w) {
  const WindowSettings& s = w.settings;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, s.title.c_str());
  gtk_window_set_decorated(win, s.decorations ? TRUE : FALSE);
  gtk_window_set_default_size(win, s.width, s.height);
  gtk_window_set_resizable(win, s.resizable ? TRUE : FALSE);
  if (s.min_width > 0 || s.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = s.min_width;
    hints.min_height = s.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (s.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  set_icon(win, impl.app.config().icon_png);

  // The window's own background shows until the web view has painted, and the web view's
  // until the page has: both carry the configured colour, so no white or grey flash.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, css_colour(s.background_color).c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitUserContentManager* ucm = make_content_manager(&w);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context,
                                        "user-content-manager", ucm, "is-controlled-by-automation",
                                        automation_enabled() ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  const GdkRGBA rgba{s.background_color.red / 255.0, s.background_color.green / 255.0,
                     s.background_color.blue / 255.0, s.background_color.alpha / 255.0};
  webkit_web_view_set_background_color(w.view, &rgba);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  GtkWidget* view = GTK_WIDGET(w.view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  detail::watch_pointer(w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_destroy), &w);
  gtk_container_add(GTK_CONTAINER(w.window), view);

  // Start loading before the window maps: the web process starts meanwhile.
  webkit_web_view_load_uri(w.view, page_uri(impl, s).c_str());
  gtk_widget_show_all(w.window);
  gtk_window_present(win);
  return {};
}

}  // namespace

// ---- Application -----------------------------------------------------------------------------

Application::Application(ApplicationConfig config)
    : config_(std::move(config)), impl_(std::make_unique<Impl>(*this)) {
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  handle_core_->app = this;
}

Application::~Application() {
  {
    // Waits for a handle call in progress on another thread; every later one finds no
    // application.
    std::lock_guard lock(handle_core_->mutex);
    handle_core_->app = nullptr;
  }
  impl_->alive->store(false);
  for (auto& w : impl_->windows) {
    if (w->window != nullptr) {
      GtkWidget* window = w->window;
      g_signal_handlers_disconnect_by_data(window, w.get());
      if (w->view != nullptr)
        g_signal_handlers_disconnect_by_data(w->view, w.get());
      gtk_widget_destroy(window);
      w->window = nullptr;
      w->view = nullptr;
    }
  }
  if (impl_->context != nullptr) {
    g_object_unref(impl_->context);
  }
  g_main_loop_unref(impl_->loop);
}

void Application::set_setup(std::function<void(Application&)> hook) {
  impl_->setup = std::move(hook);
}

void Application::set_command_handler(CommandHandler handler) {
  impl_->handler = std::move(handler);
}

void Application::set_log_handler(LogHandler handler) {
  impl_->log = std::move(handler);
}

Result<int> Application::run() {
  if (impl_->ran) {
    return fail("the application has already run");
  }
  impl_->ran = true;
  if (config_.page_scheme.empty()) {
    return fail("no page scheme is configured");
  }
  if (config_.windows.empty()) {
    return fail("no window is configured");
  }
  for (const WindowSettings& s : config_.windows) {
    if (find_asset(config_.assets, "/" + s.url) == nullptr) {
      return fail("window " + s.label + ": page " + s.url + " is not embedded");
    }
  }
  if (!config_.identity.identifier.empty()) {
    // Names the web view's data folders (XDG data and cache folders of the user).
    g_set_prgname(config_.identity.identifier.c_str());
  }
  if (!config_.identity.name.empty()) {
    g_set_application_name(config_.identity.name.c_str());
  }
  // Before the first WebKitWebContext: WebKit reads them when it starts.
  detail::clear_inspector_environment();
  impl_->paint_path = detail::choose_paint_path();
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail("cannot open the display");
  }

  impl_->context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(impl_->context, TRUE);
  const char* scheme = config_.page_scheme.c_str();
  impl_->page_origin = config_.page_scheme + "://localhost/";
  webkit_web_context_register_uri_scheme(impl_->context, scheme, serve_page, impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  detail::allow_automation(impl_->context, config_.identity, [impl = impl_.get()] {
    for (auto& w : impl->windows) {
      if (w->view != nullptr)
        return w->view;
    }
    return static_cast<WebKitWebView*>(nullptr);
  });

  for (const WindowSettings& s : config_.windows) {
    auto w = std::make_unique<WindowState>();
    w->app = impl_.get();
    w->settings = s;
    impl_->windows.push_back(std::move(w));
  }
  for (auto& w : impl_->windows) {
    if (Result<void> made = create_window(*impl_, *w); !made) {
      return tl::unexpected(made.error());
    }
  }

  if (impl_->setup) {
    impl_->setup(*this);
  }
  if (!impl_->exit_requested.load()) {
    g_main_loop_run(impl_->loop);
  }
  impl_->alive->store(false);
  return impl_->exit_code.load();
}

void Application::exit(int code) {
  if (!impl_->exit_requested.exchange(true)) {
    impl_->exit_code.store(code);
  }
  g_main_loop_quit(impl_->loop);
  // A quit that lands before the loop starts running would be lost; this one waits for it.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(impl_->loop),
      [](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
}

void Application::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{impl_->alive, std::move(fn)}, nullptr);
}

Result<void> Application::emit(std::string_view name, const nlohmann::ordered_json& payload,
                               DeliveryFailure on_lost) {
  if (Result<void> ok = check_event_name(name); !ok) {
    return ok;
  }
  std::string text;
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("event payload cannot be written as JSON: ") + e.what());
  }
  {
    std::lock_guard lock(observer_mutex_);
    if (event_observer_) {
      event_observer_(name, text);
    }
  }
  std::shared_ptr<EventLoss> loss;
  if (on_lost)
    loss = std::make_shared<EventLoss>(EventLoss{std::move(on_lost)});
  post([impl = impl_.get(), event = std::string(name), text = std::move(text),
        loss = std::move(loss)] { impl->broadcast(event, text, loss); });
  return {};
}

void Application::set_event_observer(EventObserver observer) {
  std::lock_guard lock(observer_mutex_);
  event_observer_ = std::move(observer);
}

// ---- AppHandle -------------------------------------------------------------------------------

void AppHandle::post(std::function<void()> fn) const {
  if (!core_) {
    return;
  }
  std::lock_guard lock(core_->mutex);
  if (core_->app != nullptr) {
    core_->app->post(std::move(fn));
  }
}

Result<void> AppHandle::emit(std::string_view name, const nlohmann::ordered_json& payload,
                             DeliveryFailure on_lost) const {
  if (core_) {
    std::lock_guard lock(core_->mutex);
    if (core_->app != nullptr) {
      return core_->app->emit(name, payload, std::move(on_lost));
    }
  }
  return fail("the application has ended");
}

void AppHandle::exit(int code) const {
  if (!core_) {
    return;
  }
  std::lock_guard lock(core_->mutex);
  if (core_->app != nullptr) {
    core_->app->exit(code);
  }
}

bool AppHandle::alive() const {
  if (!core_) {
    return false;
  }
  std::lock_guard lock(core_->mutex);
  return core_->app != nullptr;
}

}  // namespace desktop
