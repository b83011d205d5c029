// Bringing the launcher installer that the manifest offers into a folder, proven against the
// manifest's SHA-256 before anyone may start it, and starting it. Log lines use the target
// "zarn_core::self_update".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/download.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/manifest.hpp"
#include "core/update_lock.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

// A verified installer and the lock of its folder. The lock must be held until start_installer
// has returned: until then a second launcher could take the file for a download of its own.
struct DownloadedInstaller {
  std::filesystem::path path;
  platform::File lock;
};

// Downloads (or, for a local source, copies) the installer of `release` into `folder` as
// "ProjectZarn-launcher-{version}-setup.exe", and returns its path once its SHA-256 equals the
// release's (trimmed, lowercased), with the folder's lock. `downloadUrl` is resolved against
// `manifest_url`, the location the manifest was fetched from.
//
// The folder is the current user's alone (platform::make_private_folder): missing, it is created
// with mode 0700 (its parents as usual); one that is a link, or that belongs to another user, is
// refused with SelfUpdate "refusing installer folder {path}: it is a link" or "...: it belongs
// to another user". One of the user's with bits for the group or others is not trusted: it is
// set to 0700 and emptied, links removed without being followed, after the Warn line "installer
// folder {path} was open to other users; starting it afresh". One that cannot be emptied (another
// user's folder with entries inside it) is renamed aside within its parent and made afresh, with
// the one Warn line "installer folder {path} was open to other users and could not be emptied
// ({error}); moved it aside to {new path} and starting afresh". A folder that cannot be created,
// emptied nor moved aside, or is no folder, is Io "create installer dir". While the file is
// downloaded and verified, and after that for as long as the caller holds the returned lock, the
// folder is locked (lock_update_folder): a second launcher is refused at once with Io "lock
// installer dir".
//
// The installer it returns is on stable storage, its digest checked: a failed sync is Io
// "sync installer" (the file), or Io "sync download" from the download itself.
//
// On a digest mismatch the file is removed and the error is Checksum {expected, actual}. A
// failed HTTP download leaves its .part file for the next attempt to resume; an installer of the
// same version left in the folder is adopted and verified again. The .part file and the
// installer are never written through a link (see download_file).
//
// Blocks the calling thread: run it on a worker thread.
Result<DownloadedInstaller> download_installer(const ProgressSink& sink,
                                               const LauncherRelease& release,
                                               std::string_view manifest_url,
                                               const std::filesystem::path& folder,
                                               const HttpClient& client);

// The same with the folder already made private and locked by the caller (lock_installer_dir);
// the lock is handed back with the installer. The self-update command takes it before the update
// is logged, so that another launcher's self-update refuses it with no line.
Result<DownloadedInstaller> download_installer(const ProgressSink& sink,
                                               const LauncherRelease& release,
                                               std::string_view manifest_url,
                                               const std::filesystem::path& folder,
                                               const HttpClient& client, platform::File lock);

// Makes `folder` the current user's alone and locks it, as download_installer does (its folder
// errors and warnings, and lock_update_folder's with the context "lock installer dir"; the
// refusal is is_update_refusal's). Blocks the calling thread.
Result<platform::File> lock_installer_dir(const std::filesystem::path& folder);

// "zarn-launcher-updates" in the user's own temporary folder (platform::user_temp_dir). That may
// still be a shared folder ($TMPDIR=/tmp); download_installer therefore accepts only a folder of
// the current user's that no one else can enter. Nothing removes the folder or its files. Reads
// the environment; any thread.
std::filesystem::path installer_dir();

// One process start as start_installer asks for it. The process inherits the launcher's
// standard streams, working folder and environment; it is not waited for.
struct InstallerStart {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Windows process creation flags (CREATE_NO_WINDOW for the interpreter); 0 for none.
  std::uint32_t creation_flags = 0;
  friend bool operator==(const InstallerStart&, const InstallerStart&) = default;
};

// Starts a process and gives its id, or the operating system's error with its raw code (a
// Windows error code on Windows, errno elsewhere). The seam through which tests stand in for the
// operating system; the launcher passes the platform's process starter.
using InstallerStarter = std::function<tl::expected<std::int64_t, OsError>(const InstallerStart&)>;

// The platform's process starter (platform::start_process) with the launcher's own streams,
// working folder and environment, and no session of its own: the installer is the launcher's
// successor, started on the player's request. Creation flags have no meaning outside Windows.
// The started process is not waited for.
InstallerStarter system_installer_starter();

// ERROR_ELEVATION_REQUIRED: Windows refuses to start a program that asks for administrator rights
// without the shell's consent prompt.
inline constexpr int kErrorElevationRequired = 740;
// CREATE_NO_WINDOW: the command interpreter that hands the installer to the shell shows no
// console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// Starts the installer at `installer` with the arguments "/P", "/R", "/UPDATE" and returns
// without waiting for it. In order:
// - the path must name a regular file, and not through a link, else Io "open installer" with
//   the source "file not found";
// - its extension must be "exe" in any case, else SelfUpdate "expected the NSIS setup.exe, got
//   {path}";
// - outside Windows the owner's execute bit is added, on the file opened as above (Io "start
//   installer" when that fails);
// - the start; "started installer {path} (pid {pid})" is logged.
// When the start fails with kErrorElevationRequired, the command interpreter is started instead,
// `cmd /C start "" {path} /P /R /UPDATE` with kCreateNoWindow, so that the shell asks the user
// for elevation; then "started installer {path} via ShellExecute" is logged, or the error is Io
// "start installer (elevated)" with the interpreter's error. Any other failure is Io
// "start installer" with the start's error. Runs on the calling thread (a command's worker).
Result<void> start_installer(const std::filesystem::path& installer,
                             const InstallerStarter& start = system_installer_starter());

}  // namespace zarn
