#include "app/launch.hpp"

#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/update.hpp"
#include "core/update_lock.hpp"

namespace zarn::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGameExited = "game-exited";

// The end of every watch, whether the wait told how the game ended or not.
void report_game_ended(const desktop::AppHandle& app, std::optional<int> code) {
  log::info(kCommandsTarget, "game exited with {}",
            code ? fmt::format("Some({})", *code) : std::string("None"));
  if (std::shared_ptr<AppState> state = app.state<AppState>()) {
    state->game_started.store(false);
    state->game_running.store(false);
  }
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["code"] = code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json(nullptr);
  // The flag is already clear, so a page that misses the event can still start the game again.
  (void)app.emit(kGameExited, payload);
}

void report_wait_failed(const desktop::AppHandle& app, const std::string& why) {
  log::warn(kCommandsTarget, "waiting on game process failed: {}", why);
  report_game_ended(app, std::nullopt);
}

}  // namespace

Result<platform::Process> spawn_game(const fs::path& client_dir, std::string_view exe_name,
                                     const std::vector<std::string>& launch_args) {
  const fs::path exe = client_dir / fs::path(std::string(exe_name));
  std::error_code ec;
  const fs::file_status st = fs::status(exe, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) {
    return fail(LauncherError::launch(fmt::format(
        "executable not found: {}. Install or update the game first, or fix exe_name in "
        "launcher.toml.",
        text::display_path(exe))));
  }
  platform::StartOptions options;
  options.program = exe;
  options.arguments = launch_args;
  options.working_dir = client_dir;
  options.streams = platform::StandardStreams::Null;
  options.own_session = true;
  tl::expected<platform::Process, std::error_code> game = platform::start_process(options);
  if (!game) {
    return fail(LauncherError::launch(
        fmt::format("could not start {}: {}", text::display_path(exe), game.error().message())));
  }
  return std::move(*game);
}

void watch_game(platform::Process game, desktop::AppHandle app, platform::File guard) {
  tl::expected<int, std::error_code> ended = game.wait();
  // Let go before the flag is cleared: an update that the page starts on "game-exited" must not
  // find the lock of the game that has just ended.
  (void)guard.close();
  if (!ended) {
    report_wait_failed(app, ended.error().message());
    return;
  }
  report_game_ended(app, *ended);
}

void start_detached_thread(std::function<void()> body) {
  std::thread(std::move(body)).detach();
}

Result<nlohmann::ordered_json> launch_game(const desktop::AppHandle& app, AppState& state,
                                           const ThreadStarter& start_thread,
                                           const GameSpawner& spawn) {
  if (state.launcher_update_required.load()) {
    return fail(LauncherError::self_update("update the launcher before installing or playing"));
  }
  if (state.update_in_progress.load()) {
    return fail(LauncherError::update_in_progress());
  }
  // The flag is claimed before the game starts, so an update that begins while the game is
  // being started finds it set and refuses. An update that took its own flag just before the
  // claim is caught by looking again after it: of the two, at least one sees the other.
  if (state.game_running.exchange(true)) {
    return fail(LauncherError::launch("the game is already running"));
  }
  if (state.update_in_progress.load()) {
    state.game_running.store(false);
    return fail(LauncherError::update_in_progress());
  }

  const LauncherConfig config = state.config();
  const fs::path client_dir = config.client_dir(config_base(state.config_path));
  // The flags cover this launcher's own update; another launcher's shows only on the disk.
  Result<PlayLock> guard = lock_client_for_play(client_dir);
  if (!guard) {
    state.game_running.store(false);
    return fail(std::move(guard).error());
  }
  Result<platform::Process> game = spawn(client_dir, config.exe_name, config.launch_args);
  if (!game) {
    state.game_running.store(false);
    return fail(std::move(game).error());
  }
  // Before the watcher starts, so that its clearing always comes after.
  state.game_started.store(true);
  // Only now: a game that did not start needed no lock, and its refusal is the reply alone.
  guard->warn_if_unlocked();
  const std::uint32_t pid = game->id();
  log::info(kCommandsTarget, "launched {} (pid {}) in {}", config.exe_name, pid,
            text::display_path(client_dir));

  // std::function needs a copyable body; the process and the lock are move-only.
  auto owned = std::make_shared<platform::Process>(std::move(*game));
  auto held = std::make_shared<platform::File>(std::move(guard->file));
  try {
    start_thread([owned, held, app] { watch_game(std::move(*owned), app, std::move(*held)); });
  } catch (const std::exception& e) {
    // Nobody will see the game end, so nothing may keep the folder from being updated either.
    (void)held->close();
    report_wait_failed(app, e.what());
  }

  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["pid"] = pid;
  return reply;
}

Result<nlohmann::ordered_json> launch_game(const desktop::AppHandle& app, AppState& state) {
  return launch_game(app, state, start_detached_thread);
}

}  // namespace zarn::app
