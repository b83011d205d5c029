// The update commands' progress events and what they reach outside the core.
//
// A game update sends "update-progress", a launcher self-update "launcher-update-progress", both
// with the payload of progress_payload. At most one update runs at a time (AppState's
// update_in_progress), so the game's events and the launcher's never interleave. A failed event
// costs one Warn line and is not retried: the update goes on as if it had been delivered, and a
// failure reaches the page only as the command's error reply.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "core/download.hpp"
#include "core/error.hpp"
#include "core/self_update.hpp"
#include "lib/desktop/application.hpp"

namespace zarn::app {

inline constexpr std::string_view kUpdateProgressEvent = "update-progress";
inline constexpr std::string_view kLauncherUpdateProgressEvent = "launcher-update-progress";

// The compact payload of one event, `phase` first:
//   {"phase":"downloading","received":R,"total":T}   ("total" left out when unknown)
//   {"phase":"verifying"}  {"phase":"extracting"}  {"phase":"finalizing"}
//   {"phase":"complete","version":V}                 (V: the version's text as it was read)
nlohmann::ordered_json progress_payload(const UpdateProgress& progress);

// How an event leaves the back end: the application handle's emit for the page, a recorder in
// tests (the handle delivers only into a running event loop's web views). An event is refused
// at once (the returned error) or accepted; an accepted event whose delivery fails later is
// told to `on_lost`, from the thread that delivers it, at most once.
using EmitEvent = std::function<desktop::Result<void>(
    std::string_view event, const nlohmann::ordered_json&, desktop::DeliveryFailure on_lost)>;

// Forwards to a copy of `app`.
EmitEvent emit_through(desktop::AppHandle app);

// Checks the event name by the framework's rule (its invalid-name error, nothing sent), then
// sends the progress payload. Returns the framework's error when the event was refused; a later
// delivery failure goes to `on_lost`.
desktop::Result<void> emit_update_progress(const EmitEvent& emit, std::string_view event,
                                           UpdateProgress progress,
                                           desktop::DeliveryFailure on_lost = {});

// Send one event under their name; never fail to the caller and never wait for the delivery.
// An event refused at once, or lost later on the main thread, is logged as the Warn line
// "failed to emit progress: {}" / "failed to emit launcher progress: {}" (target
// zarn_launcher_lib::commands) with the framework's or the web view's error text, one line per
// lost event. Any thread.
void emit_progress(const EmitEvent& emit, UpdateProgress progress);
void emit_launcher_progress(const EmitEvent& emit, UpdateProgress progress);

// What the update commands reach outside the core: the page's events, the request to end the
// application, the installer's process starter and its folder. The commands serve the page with
// UpdateDeps::of(handle); tests put recorders and fakes in their place.
struct UpdateDeps {
  EmitEvent emit;
  std::function<void(int code)> exit;
  InstallerStarter start_installer;
  std::filesystem::path installer_folder;

  // The handle's emit and exit, the system's process starter and installer_dir().
  static UpdateDeps of(const desktop::AppHandle& app);
};

// Holds update_in_progress for one update: taken with an atomic exchange, so that of two updates
// started together exactly one holds it, and released when the holder leaves its scope, whichever
// way the command ends. A hold that found the flag taken releases nothing: the flag belongs to
// the update that is running.
class UpdateFlagHold {
 public:
  explicit UpdateFlagHold(std::atomic<bool>& flag) : flag_(flag), held_(!flag.exchange(true)) {}
  ~UpdateFlagHold() {
    if (held_)
      flag_.store(false);
  }
  UpdateFlagHold(const UpdateFlagHold&) = delete;
  UpdateFlagHold& operator=(const UpdateFlagHold&) = delete;

  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

// The bodies of start_update and start_launcher_update (app/commands.hpp), which call these with
// UpdateDeps::of(handle). Each runs on its task's worker thread and blocks it for the whole
// update. The flag update_in_progress, once taken, is released on every way out.
Result<nlohmann::ordered_json> run_update(const UpdateDeps& deps, AppState& state);
Result<nlohmann::ordered_json> run_launcher_update(const UpdateDeps& deps, AppState& state);

}  // namespace zarn::app
