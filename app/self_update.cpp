#include <chrono>
#include <compare>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "app/commands.hpp"
#include "app/update.hpp"
#include "core/log.hpp"
#include "core/manifest_fetch.hpp"
#include "core/self_update.hpp"
#include "core/update_lock.hpp"
#include "core/version.hpp"

namespace zarn::app {

using ojson = nlohmann::ordered_json;

namespace {

// Long enough for the page to show "complete" before the window goes away.
constexpr std::chrono::milliseconds kExitDelay{600};

}  // namespace

Result<ojson> run_launcher_update(const UpdateDeps& deps, AppState& state) {
  // This command is how a required launcher update is carried out, so it does not look at
  // launcher_update_required.
  const UpdateFlagHold flag(state.update_in_progress);
  if (!flag.held())
    return fail(LauncherError::update_in_progress());
  if (state.game_running.load())
    return fail(LauncherError::self_update("close the game before updating the launcher"));

  const LauncherConfig config = state.config();
  ChannelManifest fetched = ZARN_TRY(fetch_channel_manifest(config));
  const Manifest manifest = ZARN_TRY(std::move(fetched.manifest));

  const Version own = ZARN_TRY(Version::parse(kLauncherVersion));
  if (!manifest.launcher ||
      Version::cmp(manifest.launcher->version, own) != std::strong_ordering::greater) {
    return fail(LauncherError::self_update(
        fmt::format("the manifest no longer offers a launcher newer than {}", own.display())));
  }
  const LauncherRelease release = *manifest.launcher;
  // Another launcher's self-update refuses this one as the flag above does, so the folder's lock
  // is taken before the update is logged. Any other trouble with the folder is the download's and
  // is logged like it.
  Result<platform::File> lock = lock_installer_dir(deps.installer_folder);
  if (!lock && is_update_refusal(lock.error()))
    return fail(std::move(lock).error());
  log::info(kCommandsTarget, "updating launcher {} -> {}", own.display(),
            release.version.display());

  const ProgressSink sink = [emit = deps.emit](UpdateProgress p) {
    emit_launcher_progress(emit, std::move(p));
  };
  Result<DownloadedInstaller> installer =
      lock ? download_installer(sink, release, fetched.manifest_url, deps.installer_folder,
                                fetched.client, std::move(*lock))
           : Result<DownloadedInstaller>(tl::unexpect, std::move(lock).error());
  if (!installer) {
    log::error(kCommandsTarget, "launcher download failed: {}", installer.error().display());
    return fail(std::move(installer).error());
  }

  emit_launcher_progress(deps.emit, UpdateProgress{UpdateProgress::Finalizing{}});
  Result<void> started = start_installer(installer->path, deps.start_installer);
  // The folder's lock was held up to here, so no other launcher took the file before the start.
  (void)installer->lock.close();
  if (!started) {
    log::error(kCommandsTarget, "installer did not start: {}", started.error().display());
    return fail(std::move(started).error());
  }
  emit_launcher_progress(deps.emit, UpdateProgress{UpdateProgress::Complete{release.version}});

  // The installer replaces this launcher's files, so the launcher must end; the pause lets the
  // page show the completed step first. The task's own thread waits: nothing else is held.
  std::this_thread::sleep_for(kExitDelay);
  log::info(kCommandsTarget, "exiting for launcher update to {}", release.version.display());
  deps.exit(0);
  // The flag is released and the reply sent after the exit request; the page may never see it.
  return ojson(nullptr);
}

Result<ojson> start_launcher_update(const desktop::AppHandle& app, AppState& state) {
  return run_launcher_update(UpdateDeps::of(app), state);
}

}  // namespace zarn::app
