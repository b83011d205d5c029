// A small application on the desktop framework, driven by the end-to-end tests through
// WebKitWebDriver. Arguments: --page FILE (the page the window shows, default index.html),
// --bench (print the page's start-up marks as "marks SCRIPT_MS PAINT_MS" on standard output),
// --report FILE (where answer_after_close writes what it saw, and main the exit code).
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "lib/desktop/application.hpp"
#include "test_page_assets.hpp"

namespace {

// The launcher's policy (tests/e2e/desktop.test.mjs checks it is served as given), so that the
// framework is tried with the one it serves in the product.
constexpr const char* kPolicy =
    "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: asset: "
    "http://asset.localhost; style-src 'self' 'unsafe-inline'; font-src 'self' data:";

desktop::PermissionTable permissions() {
  desktop::PermissionTable t;
  const char* commands[] = {"window.close",
                            "window.minimize",
                            "window.start_dragging",
                            "window.toggle_maximize",
                            "window.internal_toggle_maximize",
                            "window.is_maximized",
                            "window.is_minimized",
                            "window.inner_size",
                            "window.outer_position",
                            "window.title",
                            "window.scale_factor",
                            "event.listen",
                            "event.unlisten",
                            "event.emit",
                            "event.emit_to",
                            "dialog.open",
                            "opener.open_url",
                            "app.name",
                            "app.version",
                            "app.identifier",
                            "menu.new"};
  for (const char* c : commands) {
    t.grants.push_back({c, {"main"}, true, {}});
  }
  t.grants.push_back({"opener.open_url",
                      {"main"},
                      true,
                      {"https://studio.test", "https://studio.test/", "https://studio.test/**"}});
  t.group_url_scopes["opener"] = {"mailto:*", "tel:*", "http://*", "https://*"};
  return t;
}

// Workers that may outlive the application; main waits for them before it returns, so that
// what they do after the window closed happens inside the process under test.
std::mutex g_workers_mutex;
std::condition_variable g_workers_done;
int g_workers = 0;
std::string g_report;

// Deliveries of emit_from_worker's events that failed, as the framework reported them.
std::mutex g_lost_mutex;
nlohmann::ordered_json g_lost = nlohmann::ordered_json::array();
std::thread::id g_main_thread;

void append_report(const std::string& line) {
  if (!g_report.empty()) {
    std::ofstream(g_report, std::ios::app) << line << "\n";
  }
}

bool handle(desktop::Application& app, desktop::Invocation& inv, bool bench) {
  if (inv.command == "answer_after_close") {
    // Waits until the application is gone, then uses the handle and answers the page that no
    // longer exists: every call must be inert and nothing may touch freed memory.
    {
      std::lock_guard lock(g_workers_mutex);
      ++g_workers;
    }
    std::thread([handle = app.handle(), reply = std::move(inv.reply)]() mutable {
      for (int i = 0; i < 1500 && handle.alive(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      auto ran = std::make_shared<std::atomic<bool>>(false);
      handle.post([ran] { ran->store(true); });
      handle.exit(5);
      const desktop::Result<void> sent = handle.emit("late", 1);
      append_report("alive " + std::string(handle.alive() ? "yes" : "no"));
      append_report("emit " + (sent ? std::string("sent") : sent.error().message));
      append_report("state " + std::string(handle.state<int>() ? "value" : "null"));
      append_report("reply " + std::string(reply.resolve("late") ? "answered" : "refused"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      append_report("posted " + std::string(ran->load() ? "ran" : "skipped"));
      std::lock_guard lock(g_workers_mutex);
      --g_workers;
      g_workers_done.notify_all();
    }).detach();
    return true;
  }
  if (inv.command == "echo_from_worker") {
    // Answered from another thread after a pause, as the launcher's task commands are.
    const auto main_thread = std::this_thread::get_id();
    std::thread([reply = std::move(inv.reply), args = inv.args, main_thread]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      nlohmann::ordered_json value;
      value["echo"] = args.value("value", nlohmann::json());
      value["fromMainThread"] = std::this_thread::get_id() == main_thread;
      reply.resolve(value);
    }).detach();
    return true;
  }
  if (inv.command == "answer_after") {
    // Answered from another thread once `ms` milliseconds have passed, meanwhile sending the
    // event `tick` every `tick_ms` milliseconds when asked to: a command as slow as a studio
    // that takes its time, with the page kept busy while it waits.
    const int ms = inv.args.value("ms", 0);
    const int tick_ms = inv.args.value("tick_ms", 0);
    std::thread([handle = app.handle(), reply = std::move(inv.reply), ms, tick_ms]() mutable {
      const auto start = std::chrono::steady_clock::now();
      const auto until = start + std::chrono::milliseconds(ms);
      int ticks = 0;
      while (std::chrono::steady_clock::now() < until) {
        const auto step = std::chrono::milliseconds(tick_ms > 0 ? tick_ms : ms);
        std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + step));
        if (tick_ms > 0 && std::chrono::steady_clock::now() < until) {
          (void)handle.emit("tick", ++ticks);
        }
      }
      reply.resolve(nlohmann::ordered_json{{"waited", ms}, {"ticks", ticks}});
    }).detach();
    return true;
  }
  if (inv.command == "fail_with_object") {
    nlohmann::ordered_json error;
    error["kind"] = "config";
    error["message"] = "configuration error: test failure";
    inv.reply.reject(error);
    return true;
  }
  if (inv.command == "fail_with_string") {
    inv.reply.reject("a plain failure");
    return true;
  }
  if (inv.command == "drop_reply") {
    std::thread([reply = std::move(inv.reply)] {}).join();
    return true;
  }
  if (inv.command == "emit_from_worker") {
    const std::string event = inv.args.value("event", "");
    const nlohmann::json payload = inv.args.value("payload", nlohmann::json());
    std::thread([handle = app.handle(), event, payload, reply = std::move(inv.reply)]() mutable {
      desktop::Result<void> sent = handle.emit(event, payload, [](const std::string& error) {
        std::lock_guard lock(g_lost_mutex);
        g_lost.push_back(
            {{"error", error}, {"fromMainThread", std::this_thread::get_id() == g_main_thread}});
      });
      if (sent) {
        reply.resolve(nullptr);
      } else {
        reply.reject(sent.error().message);
      }
    }).detach();
    return true;
  }
  if (inv.command == "lost_events") {
    std::lock_guard lock(g_lost_mutex);
    inv.reply.resolve(g_lost);
    return true;
  }
  if (inv.command == "state_value") {
    const std::shared_ptr<int> value = app.state<int>();
    inv.reply.resolve(value != nullptr ? nlohmann::ordered_json(*value) : nullptr);
    return true;
  }
  if (inv.command == "report_marks") {
    if (bench) {
      std::printf("marks %.3f %.3f\n", inv.args.value("script", 0.0), inv.args.value("paint", 0.0));
      std::fflush(stdout);
    }
    inv.reply.resolve(nullptr);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  g_main_thread = std::this_thread::get_id();
  std::string page = "index.html";
  bool bench = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      page = argv[++i];
    } else if (std::strcmp(argv[i], "--bench") == 0) {
      bench = true;
    } else if (std::strcmp(argv[i], "--report") == 0 && i + 1 < argc) {
      g_report = argv[++i];
    }
  }

  desktop::ApplicationConfig config;
  config.identity = {"Desktop Test", "1.0.0", "zarn-desktop-test"};
  config.page_scheme = "desktop-test";
  desktop::WindowSettings main_window;
  main_window.label = "main";
  main_window.url = page;
  main_window.title = "Desktop Test";
  main_window.width = 1120;
  main_window.height = 780;
  main_window.min_width = 900;
  main_window.min_height = 640;
  main_window.decorations = false;
  main_window.background_color = {12, 18, 38, 255};
  config.windows.push_back(main_window);
  config.content_security_policy = kPolicy;
  config.assets = zarn_test::test_page_assets();
  if (const desktop::EmbeddedFile* icon = desktop::find_asset(config.assets, "/icon.png")) {
    if (desktop::Result<std::string> png = desktop::decompress(*icon)) {
      config.icon_png.assign(png->begin(), png->end());
    }
  }
  config.permissions = permissions();

  desktop::Result<int> code = 0;
  {
    desktop::Application app(std::move(config));
    app.set_setup([](desktop::Application& a) {
      a.manage(7);
      a.manage(8);  // the first value stored for a type is kept
    });
    app.set_command_handler([bench](desktop::Application& a, desktop::Invocation& inv) {
      return handle(a, inv, bench);
    });
    code = app.run();
  }
  if (!code) {
    std::fprintf(stderr, "error while running desktop test: %s\n", code.error().message.c_str());
    return 1;
  }
  {
    std::unique_lock lock(g_workers_mutex);
    g_workers_done.wait_for(lock, std::chrono::seconds(20), [] { return g_workers == 0; });
  }
  // Whatever the workers queued for the main thread (a late answer, a posted function) runs
  // now, after the application is gone, as it would if another one ran in this process.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  append_report("exit " + std::to_string(*code));
  return *code;
}
