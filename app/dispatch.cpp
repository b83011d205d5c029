#include "app/dispatch.hpp"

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

// What a command's body gets. The credential store is there for in-place commands only; a task's
// thread has none.
struct Call {
  const desktop::AppHandle& app;
  AppState& state;
  platform::CredentialStore* store;
  desktop::Invocation& inv;
  desktop::Arguments& args;
};

enum class Kind {
  in_place,  // decoded, run and answered on the main thread before dispatch returns
  task,      // moved to a thread of its own
};

struct Command {
  std::string_view name;
  Kind kind;
  void (*body)(Call&);
};

// Every command of the launcher, and the only list of them: a new command is one entry here
// (its name, its kind and the call of its body), the body's declaration in commands.hpp and the
// body itself in any source file of this folder.
constexpr Command kCommands[] = {
    {"get_config", Kind::in_place,
     [](Call& c) { respond_with_config(c.inv.reply, get_config(c.state)); }},
    {"save_config", Kind::in_place,
     [](Call& c) {
       std::optional<LauncherConfig> config =
           c.args.required<LauncherConfig>("config", decode_config_argument);
       if (!config) {
         c.inv.reply.reject(*c.args.error());
         return;
       }
       respond_with_config(c.inv.reply, save_config(c.state, std::move(*config), *c.store));
     }},
    {"get_app_info", Kind::in_place, [](Call& c) { respond(c.inv.reply, get_app_info(c.state)); }},
    {"launch_game", Kind::in_place,
     [](Call& c) { respond(c.inv.reply, launch_game(c.app, c.state)); }},
    {"open_client_folder", Kind::in_place,
     [](Call& c) { respond(c.inv.reply, open_client_folder(c.app, c.state)); }},
    {"get_status", Kind::task, [](Call& c) { respond(c.inv.reply, get_status(c.app, c.state)); }},
    {"start_update", Kind::task,
     [](Call& c) { respond(c.inv.reply, start_update(c.app, c.state)); }},
    {"start_launcher_update", Kind::task,
     [](Call& c) { respond(c.inv.reply, start_launcher_update(c.app, c.state)); }},
    {"submit_feedback", Kind::task,
     [](Call& c) {
       std::optional<std::string> text = c.args.required_string("text");
       if (!text) {
         c.inv.reply.reject(*c.args.error());
         return;
       }
       respond(c.inv.reply, submit_feedback(c.app, c.state, std::move(*text)));
     }},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

// Decodes the arguments, runs the body and answers. The same for in-place commands (on the main
// thread) and tasks (on their own thread).
void serve(const Command& command, const desktop::AppHandle& app,
           const std::shared_ptr<AppState>& state,
           const std::shared_ptr<platform::CredentialStore>& store, desktop::Invocation& inv) {
  if (!state) {
    inv.reply.reject(kNoState);
    return;
  }
  desktop::Arguments args(inv.command, inv.args);
  Call call{app, *state, store.get(), inv, args};
  command.body(call);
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
  const Command* command = find_command(invocation.command);
  if (command == nullptr) {
    return false;
  }
  if (command->kind == Kind::in_place) {
    serve(*command, app.handle(), app.state<AppState>(), credential_store(app), invocation);
    return true;
  }
  // A thread of its own per task: tasks are few, and one that waits on a slow server must not
  // hold up another. The thread holds the handle, never the Application, and takes the state
  // through it, so a task that ends after the window has closed finds the handle inert instead
  // of freed memory.
  try {
    std::thread([command, handle = app.handle(), inv = std::move(invocation)]() mutable {
      serve(*command, handle, handle.state<AppState>(), nullptr, inv);
    }).detach();
  } catch (const std::system_error&) {
    // No thread could be started: the invocation went down with the closure, and its reply
    // answered the page that the command was dropped.
  }
  return true;
}

}  // namespace zarn::app
