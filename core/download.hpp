// The resumable download engine of the update flows: brings one file from a source location to
// a target path and returns the SHA-256 of the whole file as 64 lowercase hexadecimal digits.
//
// A local path is copied in one pass, straight into the target. A URL is downloaded into
// TARGET.part, which survives failures and restarts of the process: every attempt resumes from
// the bytes already on disk, transient failures are retried with a doubling wait, and the file
// takes the target's name only when it is complete and synced to disk. The digest is computed
// while the bytes are written; a resumed attempt re-reads only the partial file once.
//
// Every function blocks the calling thread (a worker of the command that runs the flow) and
// keeps no state beyond the call except what lies on disk. A URL download hashes and syncs on
// helper threads of its own, which end before each attempt does. Log lines use the target
// zarn_core::update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/source.hpp"
#include "core/version.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

// One progress event of an update flow. The engine sends only Downloading; the flows send the
// other phases.
struct UpdateProgress {
  struct Downloading {
    std::uint64_t received = 0;  // bytes of the target so far, bytes from earlier runs included
    std::optional<std::uint64_t> total;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Verifying {};
  struct Extracting {};
  struct Finalizing {};
  struct Complete {
    Version version;
  };
  std::variant<Downloading, Verifying, Extracting, Finalizing, Complete> value;
};

// Receives each event, synchronously on the engine's thread. It reports nothing back.
using ProgressSink = std::function<void(UpdateProgress)>;

// Brings `location` to `target` and returns the file's SHA-256. A path is copied straight into
// the target (a failure leaves the partly written target). A URL goes through TARGET.part under
// the one retry policy of both update flows (waits from 1 s doubling up to 60 s, at most 300 s
// for each chunk of a body, 15 attempts in a row without progress); on failure the .part file
// keeps every byte received and nothing stands at the target. Errors are Io for the local files
// and Network for the exchange, returned as the last attempt met them. The caller has created
// the target's folder. Neither the target nor its .part file is ever opened through a link or
// as anything but a regular file, leftovers of earlier runs included: nothing outside the
// target's folder is written. A link or other entry that is no regular file under one of the
// download's names (TARGET, .part, .tmp, .validator) is removed, never followed, after the Warn
// line "removing {path}: not a regular file", and the download goes on. A resumed URL download
// continues only the remote file whose bytes are on disk: a server that honours If-Range sends
// a republished file whole, and a changed total starts the file again (see
// download_with_retry).
Result<std::string> download_file(const ProgressSink& sink, const HttpClient& client,
                                  const SourceLocation& location,
                                  const std::filesystem::path& target);

// TARGET.validator: what download_file keeps beside a URL download to resume only the same
// remote file (the validator and length of the response that began it). One name for both places
// of the bytes, so that it stays with them when the .part file takes the target's name and when
// a target left over is adopted as the .part file again. Whoever removes a finished target for
// good removes this file with it.
std::filesystem::path validator_path(const std::filesystem::path& target);

// The file in an update folder that update_folder locks; it is opened for reading and writing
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

}  // namespace zarn
