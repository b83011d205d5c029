// The one record the launcher's commands share.
//
// `setup` creates it once and stores it in the framework's state store; commands on the main
// thread, task threads and the game watcher reach it through the store (a shared_ptr held for as
// long as they use it). Every member may be used from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>

#include "core/config.hpp"

namespace zarn::app {

struct AppState {
  AppState(std::filesystem::path path, LauncherConfig initial)
      : config_path(std::move(path)), config_(std::move(initial)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Where launcher.toml lives. Its parent folder ("" for a bare file name) is the base of a
  // relative client_path.
  const std::filesystem::path config_path;

  // A deep copy of the configuration in force. The lock is held for the copy only.
  LauncherConfig config() const;
  // Replaces the configuration in force. Only save_config calls it, after the file was written.
  void set_config(LauncherConfig next);

 private:
  mutable std::mutex config_mutex_;
  LauncherConfig config_;

 public:
  // A game update or a launcher self-update runs; taken with exchange(true) so that of two
  // started together exactly one proceeds.
  std::atomic<bool> update_in_progress{false};
  // launch_game has claimed the start of the game, or the game it started has not exited yet:
  // while it is set, playing and updating refuse. Claimed with exchange(true) before the lock and
  // the start, so that of a launch and an update begun together one refuses; given back when the
  // start fails.
  std::atomic<bool> game_running{false};
  // The game's process has started and has not exited yet: what the status report tells a page.
  // Set only once the start has succeeded, so that a page that reads it while a start is under
  // way and then sees that start fail is not left showing a game that never ran. Set after
  // game_running and cleared before it.
  std::atomic<bool> game_started{false};
  // The last status report found a newer launcher in the manifest.
  std::atomic<bool> launcher_update_required{false};
};

}  // namespace zarn::app
