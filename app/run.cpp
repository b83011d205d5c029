#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/context/context.hpp"
#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"
#include "page_assets.hpp"

namespace zarn::app {

namespace fs = std::filesystem;

namespace {

// The target of the framework's reports about the window and its page.
constexpr std::string_view kWindowTarget = "zarn_launcher_lib::window";

[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  // Task threads and a game watcher may still run; they end with the process here instead of
  // racing the destructors of static objects (the log outputs among them) that std::exit runs.
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "error while running Project Zarn launcher: %s\n", message.c_str());
  end_process(1);
}

std::optional<fs::path> absolute_env_folder(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !fs::path(value).is_absolute()) {
    return std::nullopt;
  }
  return fs::path(value);
}

}  // namespace

std::optional<fs::path> log_file_path() {
  std::optional<fs::path> data = absolute_env_folder("XDG_DATA_HOME");
  if (!data) {
    if (std::optional<fs::path> home = absolute_env_folder("HOME")) {
      data = *home / ".local" / "share";
    }
  }
  if (!data) {
    return std::nullopt;
  }
  return *data / kAppIdentifier / "logs" / (std::string(kProductTitle) + ".log");
}

void run() {
  log::set_min_level(log::Level::Info);
  std::optional<fs::path> log_file = log_file_path();
  if (!log_file) {
    fatal("cannot determine the log folder (neither XDG_DATA_HOME nor HOME is set)");
  }
  if (Result<void> logging = log::install_outputs(*log_file); !logging) {
    fatal(logging.error().display());
  }
  int code = 0;
  {
    desktop::Application app(build_app_context(zarn_assets::page_assets()));
    app.set_setup([](desktop::Application& a) { setup(a); });
    app.set_command_handler(dispatch_command);
    app.set_log_handler([](desktop::LogLevel level, const std::string& message) {
      if (level == desktop::LogLevel::Error) {
        log::error(kWindowTarget, "{}", message);
      } else {
        log::warn(kWindowTarget, "{}", message);
      }
    });
    desktop::Result<int> ran = app.run();
    if (!ran) {
      fatal(ran.error().message);
    }
    code = *ran;
  }
  end_process(code);
}

}  // namespace zarn::app
