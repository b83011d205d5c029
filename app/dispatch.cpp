#include "app/dispatch.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "core/json.hpp"
#include "lib/desktop/arguments.hpp"

namespace zarn::app {

namespace {

using ojson = nlohmann::ordered_json;

// The framework's text for a command served before setup stored the state.
constexpr const char* kNoState = "the launcher's state is not available";

enum class Command {
  get_config,
  save_config,
  get_app_info,
  launch_game,
  open_client_folder,
  get_status,
  start_update,
  start_launcher_update,
  submit_feedback,
};

std::optional<Command> find_command(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Command>, 9> kNames{{
      {"get_config", Command::get_config},
      {"save_config", Command::save_config},
      {"get_app_info", Command::get_app_info},
      {"launch_game", Command::launch_game},
      {"open_client_folder", Command::open_client_folder},
      {"get_status", Command::get_status},
      {"start_update", Command::start_update},
      {"start_launcher_update", Command::start_launcher_update},
      {"submit_feedback", Command::submit_feedback},
  }};
  for (const auto& [text, command] : kNames) {
    if (text == name) {
      return command;
    }
  }
  return std::nullopt;
}

bool is_task(Command c) {
  return c == Command::get_status || c == Command::start_update ||
         c == Command::start_launcher_update || c == Command::submit_feedback;
}

// Decodes the arguments, runs the body and answers. The same for in-place commands (on the main
// thread) and tasks (on their own thread).
void serve(Command command, const desktop::AppHandle& app, const std::shared_ptr<AppState>& state,
           const std::shared_ptr<platform::CredentialStore>& store, desktop::Invocation& inv) {
  if (!state) {
    inv.reply.reject(kNoState);
    return;
  }
  desktop::Arguments args(inv.command, inv.args);
  switch (command) {
    case Command::get_config:
      respond_with_config(inv.reply, get_config(*state));
      return;
    case Command::save_config: {
      std::optional<LauncherConfig> config =
          args.required<LauncherConfig>("config", decode_config_argument);
      if (!config) {
        inv.reply.reject(*args.error());
        return;
      }
      respond_with_config(inv.reply, save_config(*state, std::move(*config), *store));
      return;
    }
    case Command::get_app_info:
      respond(inv.reply, get_app_info(*state));
      return;
    case Command::launch_game:
      respond(inv.reply, launch_game(app, *state));
      return;
    case Command::open_client_folder:
      respond(inv.reply, open_client_folder(app, *state));
      return;
    case Command::get_status:
      respond(inv.reply, get_status(app, *state));
      return;
    case Command::start_update:
      respond(inv.reply, start_update(app, *state));
      return;
    case Command::start_launcher_update:
      respond(inv.reply, start_launcher_update(app, *state));
      return;
    case Command::submit_feedback: {
      std::optional<std::string> text = args.required_string("text");
      if (!text) {
        inv.reply.reject(*args.error());
        return;
      }
      respond(inv.reply, submit_feedback(app, *state, std::move(*text)));
      return;
    }
  }
}

}  // namespace

void respond(desktop::Reply& reply, const Result<ojson>& outcome) {
  if (outcome) {
    reply.resolve(*outcome);
  } else {
    reply.reject(outcome.error().serialize());
  }
}

void respond_with_config(desktop::Reply& reply, const Result<LauncherConfig>& outcome) {
  if (!outcome) {
    reply.reject(outcome.error().serialize());
    return;
  }
  tl::expected<ojson, std::string> value = outcome->to_json();
  if (value) {
    reply.resolve(*value);
  } else {
    reply.reject("JSON error: " + value.error());
  }
}

tl::expected<LauncherConfig, std::string> decode_config_argument(const nlohmann::json& value) {
  // The core's readers work on its own strict document; the page's value is compact JSON that
  // the bridge already parsed, so writing it out and reading it again loses nothing.
  std::string text;
  try {
    text = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
  json::Expected<json::Document> doc = json::parse(text);
  if (!doc) {
    return tl::unexpected(doc.error().message);
  }
  json::Expected<LauncherConfig> config = LauncherConfig::from_json(doc->root());
  if (!config) {
    // Positions would point into the re-written text, not into anything the page sent.
    return tl::unexpected(config.error().message);
  }
  return std::move(*config);
}

bool dispatch_command(desktop::Application& app, desktop::Invocation& invocation) {
  const std::optional<Command> command = find_command(invocation.command);
  if (!command) {
    return false;
  }
  if (!is_task(*command)) {
    serve(*command, app.handle(), app.state<AppState>(), credential_store(app), invocation);
    return true;
  }
  // A thread of its own per task: tasks are few, and one that waits on a slow server must not
  // hold up another. The thread holds the handle, never the Application, and takes the state
  // through it, so a task that ends after the window has closed finds the handle inert instead
  // of freed memory.
  try {
    std::thread([command = *command, handle = app.handle(), inv = std::move(invocation)]() mutable {
      serve(command, handle, handle.state<AppState>(), nullptr, inv);
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the invocation went down with the closure, and its reply
    // answered the page that the command was dropped.
  }
  return true;
}

}  // namespace zarn::app
