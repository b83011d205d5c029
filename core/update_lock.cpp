#include "core/update_lock.hpp"

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace zarn {

namespace fs = std::filesystem;
using platform::File;
using platform::OpenOptions;

namespace {

constexpr std::string_view kTarget = "zarn_core::update";

std::string shown(const fs::path& p) {
  return text::display_path(p);
}

}  // namespace

tl::expected<bool, std::error_code> clear_own_name(const fs::path& p) {
  auto status = platform::link_status(p);
  if (!status) {
    if (status.error() == std::errc::no_such_file_or_directory)
      return false;
    return tl::unexpected(status.error());
  }
  if (status->regular)
    return true;
  log::warn(kTarget, "removing {}: not a regular file", shown(p));
  if (auto removed = platform::remove_entry(p); !removed)
    return tl::unexpected(removed.error());
  return false;
}

namespace {

// The two texts of lock_update_folder's refusals, which is_update_refusal knows them by.
constexpr std::string_view kGameHoldsTheLock = "close the game before updating";
constexpr std::string_view kAnotherUpdateHoldsTheLock = "another launcher is updating here";

fs::path lock_file_of(const fs::path& folder) {
  return folder / std::string(kUpdateLockName);
}

tl::expected<platform::File, std::error_code> open_lock_file(const fs::path& lock_file) {
  // A link or anything but a regular file under the lock's name is removed first: refused, it
  // would keep every update out until the player removed it by hand.
  if (auto cleared = clear_own_name(lock_file); !cleared)
    return tl::unexpected(cleared.error());
  // 0600: a shared lock needs only read access, and one held by another user would keep every
  // update of this player's out.
  return File::open(lock_file, {.access = OpenOptions::Access::read_write,
                                .create = true,
                                .no_follow = true,
                                .regular_only = true,
                                .permissions = 0600});
}

tl::expected<bool, std::error_code> try_lock(const LockAttempt& attempt, File& file,
                                             platform::LockMode mode) {
  return attempt ? attempt(file, mode) : file.try_lock(mode);
}

}  // namespace

Result<platform::File> lock_update_folder(const fs::path& folder, std::string_view context,
                                          const LockAttempt& attempt) {
  const fs::path lock_file = lock_file_of(folder);
  auto opened = open_lock_file(lock_file);
  if (!opened)
    return fail(LauncherError::io(std::string(context), lock_file, opened.error()));
  auto locked = try_lock(attempt, *opened, platform::LockMode::exclusive);
  if (locked && !*locked) {
    // Someone holds it: an update holds it alone, games share it. A shared lock tells them apart;
    // taken, it is turned into the exclusive one once more, in case the holder has just let go.
    auto shared = try_lock(attempt, *opened, platform::LockMode::shared);
    if (shared && *shared) {
      locked = try_lock(attempt, *opened, platform::LockMode::exclusive);
      if (locked && !*locked)
        return fail(LauncherError::launch(std::string(kGameHoldsTheLock)));
    }
  }
  if (!locked) {
    if (!platform::is_lock_unsupported(locked.error()))
      return fail(LauncherError::io(std::string(context), folder, locked.error()));
    log::warn(kTarget, "cannot lock {} ({}): the file system takes no locks; going on without one",
              shown(lock_file), locked.error().message());
    return std::move(*opened);
  }
  if (!*locked) {
    return fail(LauncherError::io(std::string(context), folder,
                                  OsError{EWOULDBLOCK, std::generic_category().name(),
                                          std::string(kAnotherUpdateHoldsTheLock)}));
  }
  return std::move(*opened);
}

Result<PlayLock> lock_for_play(const fs::path& folder, const LockAttempt& attempt) {
  const fs::path lock_file = lock_file_of(folder);
  auto opened = open_lock_file(lock_file);
  tl::expected<bool, std::error_code> locked =
      opened ? try_lock(attempt, *opened, platform::LockMode::shared)
             : tl::expected<bool, std::error_code>(tl::unexpect, opened.error());
  if (!locked) {
    return PlayLock{
        .file = File(),
        .unlocked = fmt::format("cannot lock {} ({})", shown(lock_file), locked.error().message())};
  }
  if (!*locked)
    return fail(LauncherError::update_in_progress());
  return PlayLock{.file = std::move(*opened), .unlocked = {}};
}

void PlayLock::warn_if_unlocked() const {
  if (!unlocked.empty())
    log::warn(kTarget, "{}; starting the game without it", unlocked);
}

bool is_update_refusal(const LauncherError& error) {
  if (const auto* launch = error.get<LauncherError::Launch>())
    return launch->message == kGameHoldsTheLock;
  if (const auto* io = error.get<LauncherError::Io>()) {
    return io->source.code == EWOULDBLOCK &&
           io->source.category == std::generic_category().name() &&
           io->source.text == kAnotherUpdateHoldsTheLock;
  }
  return false;
}

}  // namespace zarn
