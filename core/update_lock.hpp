// The lock that gives an update folder (the staging folder of a game installation, the installer
// folder) to one launcher's update at a time, and keeps updates and games started from the
// client folder apart: update.lock in that folder, held exclusively by an update and shared by
// games. Log lines use the target zarn_core::update.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

#include "core/error.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

// The file in an update folder that lock_update_folder locks; it is opened for reading and writing
// (network file systems lock only such files) and never read or written otherwise.
inline constexpr std::string_view kUpdateLockName = "update.lock";

// One try of a lock on the open lock file, as File::try_lock makes it. The seam through which
// tests stand in for a file system that takes no locks; empty: File::try_lock.
using LockAttempt =
    std::function<tl::expected<bool, std::error_code>(platform::File&, platform::LockMode)>;

// Takes the exclusive lock that gives the files of an update in `folder` (the staging folder of a
// game installation, the installer folder) to one launcher at a time, on `folder`/update.lock
// (created with mode 0600 when missing, never through a link, and only a regular file), and holds
// it until the returned File is closed or destroyed; the system releases it when the process
// ends, however it ends. Without it a second launcher resumed from the partial file that the
// first was still writing, and one of them then lost the file under its final rename. Does not
// wait. When the lock is held elsewhere:
// - by another update (an exclusive holder): Io `context` (the folder) with the source text
//   "another launcher is updating here";
// - only by games started from the client folder beside it (shared holders, lock_for_play):
//   Launch "close the game before updating".
// A lock file that cannot be opened, or a lock the system refuses, is Io `context` with the
// system's error, except on a file system that takes no locks at all
// (platform::is_lock_unsupported): there the update goes on without the lock after the Warn line
// "cannot lock {lock file} ({error}): the file system takes no locks; going on without one". The
// folder must exist.
Result<platform::File> lock_update_folder(const std::filesystem::path& folder,
                                          std::string_view context,
                                          const LockAttempt& attempt = {});

// Whether `error` is one of lock_update_folder's two refusals (another launcher's update holds
// the folder, or games started from the client folder beside it run): news of what runs
// elsewhere, like this launcher's own update and game flags, rather than a failure.
bool is_update_refusal(const LauncherError& error);

// What lock_for_play gives a game: the lock, or why the game starts without one.
struct PlayLock {
  platform::File file;  // not open when there is no lock
  // "cannot lock {lock file} ({error})" when there is no lock; empty otherwise.
  std::string unlocked;
  // Logs the Warn line "{unlocked}; starting the game without it" when there is no lock. For
  // the caller to call once the game has started: a game that does not start needs no lock, and
  // its refusal is the reply alone.
  void warn_if_unlocked() const;
};

// The game's side of the same lock: a shared lock on `folder`/update.lock, held by the returned
// File, which any number of games may hold at once and which no update can take meanwhile. When
// an update holds the lock the error is UpdateInProgress. Where no lock can be had for any other
// reason (no folder or lock file can be made, a lock file that cannot be cleared of what stands
// in its place, a file system that takes no locks) the game may still start: the File is not
// open and `unlocked` says why. An update meets the same trouble and cannot run there either.
// A link or anything but a regular file under the lock's name is removed first, for games and
// updates alike, after the Warn line "removing {path}: not a regular file".
Result<PlayLock> lock_for_play(const std::filesystem::path& folder,
                               const LockAttempt& attempt = {});

// Clears the way for a file of the update's own at `path` (the lock file, a download's files): a
// regular file there stays (true), nothing there is false, and anything else is removed, the link
// itself and never what it leads to, after the Warn line "removing {path}: not a regular file"
// (false). In a folder that others could enter, a link planted under one of these names would
// have the update written into, and then run from, a file of the player's outside it; refused
// instead, a planted entry would fail every update until the player found and removed it by hand.
tl::expected<bool, std::error_code> clear_own_name(const std::filesystem::path& path);

}  // namespace zarn
