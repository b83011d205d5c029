// Automation (WebKitWebDriver) support. Compiled twice: with ZARN_DESKTOP_AUTOMATION into the
// test-driving variant of the library, without it into the shipped one.
#include <glib.h>

#include "lib/desktop/application_linux.hpp"

namespace desktop {

bool automation_enabled() {
#ifdef ZARN_DESKTOP_AUTOMATION
  return true;
#else
  return false;
#endif
}

namespace detail {

void clear_inspector_environment() {
#ifndef ZARN_DESKTOP_AUTOMATION
  // Any WebKitGTK program serves remote inspection when these are set; a shipped one must not.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
}

#ifdef ZARN_DESKTOP_AUTOMATION
namespace {

struct AutomationHooks {
  Identity identity;
  std::function<WebKitWebView*()> main_view;
  bool view_handed_out = false;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* hooks = static_cast<AutomationHooks*>(data);
  // A session drives the one main view; asking again (a new window) gets nothing.
  if (hooks->view_handed_out)
    return nullptr;
  hooks->view_handed_out = true;
  return hooks->main_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* hooks = static_cast<AutomationHooks*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, hooks->identity.identifier.c_str());
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), hooks);
}

}  // namespace
#endif

void allow_automation(WebKitWebContext* context, const Identity& identity,
                      std::function<WebKitWebView*()> main_view) {
#ifdef ZARN_DESKTOP_AUTOMATION
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* hooks = new AutomationHooks{identity, std::move(main_view)};
  g_signal_connect_data(
      context, "automation-started", G_CALLBACK(on_automation_started), hooks,
      [](gpointer data, GClosure*) { delete static_cast<AutomationHooks*>(data); },
      GConnectFlags{});
#else
  (void)context;
  (void)identity;
  (void)main_view;
#endif
}

}  // namespace detail
}  // namespace desktop
