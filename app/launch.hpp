// Starting the game and watching it until it ends. The command itself, launch_game, is declared
// with the other bodies in commands.hpp; these are its parts.
//
// The launcher never stops, restarts or otherwise controls the game: it starts it in a session of
// its own (so the game outlives the launcher) and waits for it on one watcher thread per start.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "core/error.hpp"
#include "lib/desktop/application.hpp"
#include "lib/platform/file.hpp"
#include "lib/platform/process.hpp"

namespace zarn::app {

// Starts `exe_name` from `client_dir` with `launch_args`, each passed as exactly one argument,
// in `client_dir` as working folder, the null device as its three standard streams, the
// launcher's environment unchanged and a session of its own. Does not wait. Launch errors:
// - "executable not found: {}. Install or update the game first, or fix exe_name in
//   launcher.toml." when the path is missing (or its folder is) or names a folder (links
//   followed);
// - "could not start {}: {}" with the system's text when the system refuses to start it.
// Nothing is started then. Main thread or any other.
Result<platform::Process> spawn_game(const std::filesystem::path& client_dir,
                                     std::string_view exe_name,
                                     const std::vector<std::string>& launch_args);

// The watcher thread's body: waits without a time limit for the game to end; closes `guard`
// (the game's lock on its client folder, lock_client_for_play), so that an update may begin;
// logs
// "game exited with Some(n)" (n the exit status, or -N for signal N), or, after the Warn line
// "waiting on game process failed: {}", "game exited with None"; clears game_started and then
// game_running (when the state is still there); then sends "game-exited" {"code": n} or
// {"code": null} to the pages.
// A failed send is ignored. Holds only the handle, so it may outlive the application.
void watch_game(platform::Process game, desktop::AppHandle app, platform::File guard = {});

// Runs `body` on a new thread that nobody joins. Throws std::system_error when the system cannot
// create one.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void start_detached_thread(std::function<void()> body);

// How launch_game starts the game: spawn_game, or a test's stand-in with the same contract.
using GameSpawner = std::function<Result<platform::Process>(
    const std::filesystem::path& client_dir, std::string_view exe_name,
    const std::vector<std::string>& launch_args)>;

// launch_game with the way its watcher thread is started and the way the game is. It claims
// game_running before anything else, then, between its checks of the flags and the start, takes
// the client folder's play lock (lock_client_for_play), which the watcher holds until the game
// ends: while another launcher updates the same client folder the reply is UpdateInProgress and
// nothing starts, and no launcher can update the folder under the game. game_started is set
// only once the game's process has started, before the watcher thread; a refusal changes no
// flag, and a failed start leaves both clear. launch_game(app, state) uses
// start_detached_thread and spawn_game. When no thread can be created the game is already
// running, so the launch still answers {"pid": n}, and the watcher's failure path runs at once
// instead: the Warn line with the system's text, "game exited with None", both flags cleared
// and "game-exited" {"code": null}, so the launcher never stays stuck with a game nobody
// watches.
Result<nlohmann::ordered_json> launch_game(const desktop::AppHandle& app, AppState& state,
                                           const ThreadStarter& start_thread,
                                           const GameSpawner& spawn = spawn_game);

}  // namespace zarn::app
