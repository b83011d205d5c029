#include "app/update.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "app/commands.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"
#include "core/manifest_fetch.hpp"
#include "core/text.hpp"
#include "core/update.hpp"
#include "core/update_lock.hpp"
#include "lib/desktop/events.hpp"

namespace zarn::app {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

ojson progress_payload(const UpdateProgress& progress) {
  ojson j = ojson::object();
  std::visit(
      [&j](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, UpdateProgress::Downloading>) {
          j["phase"] = "downloading";
          j["received"] = p.received;
          if (p.total)
            j["total"] = *p.total;
        } else if constexpr (std::is_same_v<P, UpdateProgress::Verifying>) {
          j["phase"] = "verifying";
        } else if constexpr (std::is_same_v<P, UpdateProgress::Extracting>) {
          j["phase"] = "extracting";
        } else if constexpr (std::is_same_v<P, UpdateProgress::Finalizing>) {
          j["phase"] = "finalizing";
        } else {
          static_assert(std::is_same_v<P, UpdateProgress::Complete>);
          j["phase"] = "complete";
          j["version"] = p.version.display();
        }
      },
      progress.value);
  return j;
}

EmitEvent emit_through(desktop::AppHandle app) {
  return [app = std::move(app)](std::string_view event, const ojson& payload,
                                desktop::DeliveryFailure on_lost) {
    return app.emit(event, payload, std::move(on_lost));
  };
}

desktop::Result<void> emit_update_progress(const EmitEvent& emit, std::string_view event,
                                           UpdateProgress progress,
                                           desktop::DeliveryFailure on_lost) {
  if (desktop::Result<void> named = desktop::check_event_name(event); !named)
    return named;
  return emit(event, progress_payload(progress), std::move(on_lost));
}

namespace {

// Sends one progress event and logs its loss, whether it is refused now or its delivery fails
// later on the main thread; `warning` is the Warn line's text before the error.
void emit_or_warn(const EmitEvent& emit, std::string_view event, UpdateProgress progress,
                  std::string_view warning) {
  const desktop::DeliveryFailure lost = [warning](const std::string& error) {
    log::warn(kCommandsTarget, "{}{}", warning, error);
  };
  if (auto sent = emit_update_progress(emit, event, std::move(progress), lost); !sent)
    lost(sent.error().message);
}

}  // namespace

void emit_progress(const EmitEvent& emit, UpdateProgress progress) {
  emit_or_warn(emit, kUpdateProgressEvent, std::move(progress), "failed to emit progress: ");
}

void emit_launcher_progress(const EmitEvent& emit, UpdateProgress progress) {
  emit_or_warn(emit, kLauncherUpdateProgressEvent, std::move(progress),
               "failed to emit launcher progress: ");
}

UpdateDeps UpdateDeps::of(const desktop::AppHandle& app) {
  return UpdateDeps{
      .emit = emit_through(app),
      .exit = [app](int code) { app.exit(code); },
      .start_installer = system_installer_starter(),
      .installer_folder = installer_dir(),
  };
}

Result<ojson> run_update(const UpdateDeps& deps, AppState& state) {
  // A newer launcher comes first: an update started now would be refused by it anyway, and the
  // running update, if any, keeps its flag.
  if (state.launcher_update_required.load())
    return fail(LauncherError::self_update("update the launcher before installing or playing"));
  const UpdateFlagHold flag(state.update_in_progress);
  if (!flag.held())
    return fail(LauncherError::update_in_progress());
  if (state.game_running.load())
    return fail(LauncherError::launch("close the game before updating"));

  // Refusals and failures up to the manifest fetch are the reply alone, with no log line.
  const LauncherConfig config = state.config();
  ChannelManifest fetched = ZARN_TRY(fetch_channel_manifest(config));
  const Manifest manifest = ZARN_TRY(std::move(fetched.manifest));
  const fs::path client_dir = config.client_dir(config_base(state.config_path));
  // Another launcher's update or game refuses this update as the flags above do, so the lock is
  // taken before the update is logged. Any other trouble with it is the installation's and is
  // logged like it below.
  Result<platform::File> lock = lock_client_for_update(client_dir);
  if (!lock && is_update_refusal(lock.error()))
    return fail(std::move(lock).error());

  log::info(kCommandsTarget, "updating to {} in {}", manifest.version.display(),
            text::display_path(client_dir));
  // The installed build is not compared with the manifest's: pressing Update reinstalls.
  const ProgressSink sink = [emit = deps.emit](UpdateProgress p) {
    emit_progress(emit, std::move(p));
  };
  Result<InstalledBuild> installed =
      lock ? install_build(sink, manifest, fetched.manifest_url, client_dir, fetched.client,
                           config.channel, *lock)
           : Result<InstalledBuild>(tl::unexpect, std::move(lock).error());
  if (!installed) {
    log::error(kCommandsTarget, "update failed: {}", installed.error().display());
    return fail(std::move(installed).error());
  }
  log::info(kCommandsTarget, "installed {}", installed->version.display());
  return installed->serialize();
}

Result<ojson> start_update(const desktop::AppHandle& app, AppState& state) {
  return run_update(UpdateDeps::of(app), state);
}

}  // namespace zarn::app
