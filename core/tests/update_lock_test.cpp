#include "core/update_lock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "core/log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::ElementsAre;

constexpr std::string_view kTarget = "zarn_core::update";

// The lock lives in a file of its own, opened for reading and writing (network file systems
// lock nothing else), made for the player alone and never through a link.
TEST(UpdateLock, IsTakenOnADedicatedFile) {
  test_support::ScratchDir dir("update-lock");
  const fs::path lock_file = dir / "update.lock";
  {
    auto held = lock_update_folder(dir.path(), "lock staging dir");
    ASSERT_TRUE(held) << held.error().display();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
    EXPECT_EQ(fs::status(lock_file).permissions(), fs::perms(0600));
    auto folder = platform::File::open(dir.path(), {.folder = true});
    EXPECT_EQ(folder->try_lock(), true);  // the folder itself is not what is locked
    auto other = platform::File::open(lock_file, {});
    EXPECT_EQ(other->try_lock(platform::LockMode::shared), false);
  }
  // A link, or anything but a regular file, in the lock's place is removed: it would keep every
  // update out until the player removed it by hand. What a link leads to stays as it is.
  fs::remove(lock_file);
  write_file(dir / "theirs", "player's");
  fs::create_symlink(dir / "theirs", lock_file);
  log::CaptureSink logs;
  auto linked = lock_update_folder(dir.path(), "lock staging dir");
  ASSERT_TRUE(linked) << linked.error().display();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
  EXPECT_EQ(read_file(dir / "theirs"), "player's");
  (void)linked->close();
  fs::remove(lock_file);
  write_file(lock_file / "inside", "x");
  auto game = lock_for_play(dir.path());
  ASSERT_TRUE(game) << game.error().display();
  EXPECT_TRUE(game->file.is_open());
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_file)));
  EXPECT_THAT(logs.messages(log::Level::Warn, kTarget),
              ElementsAre("removing " + lock_file.string() + ": not a regular file",
                          "removing " + lock_file.string() + ": not a regular file"));
}

// A file system that takes no locks at all (NFS without its lock service, some network and
// user-space ones) would otherwise fail every update: the update goes on without the lock, and a
// game starts without its own, each after one Warn line. Any other refusal still ends the update.
TEST(UpdateLock, AFileSystemWithoutLocksCostsOneWarnLine) {
  test_support::ScratchDir dir("update-lock");
  const fs::path lock_file = dir / "update.lock";
  for (int code : {ENOLCK, EOPNOTSUPP, ENOSYS}) {
    const std::error_code error(code, std::generic_category());
    SCOPED_TRACE(error.message());
    int attempts = 0;
    const LockAttempt refuse = [&](platform::File&, platform::LockMode) {
      ++attempts;
      return tl::expected<bool, std::error_code>(tl::unexpect, error);
    };
    log::CaptureSink logs;
    auto update = lock_update_folder(dir.path(), "lock staging dir", refuse);
    ASSERT_TRUE(update) << update.error().display();
    EXPECT_TRUE(update->is_open());
    auto game = lock_for_play(dir.path(), refuse);
    ASSERT_TRUE(game) << game.error().display();
    EXPECT_FALSE(game->file.is_open());
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(game->unlocked, "cannot lock " + lock_file.string() + " (" + error.message() + ")");
    EXPECT_THAT(logs.messages(log::Level::Warn, kTarget),
                ElementsAre("cannot lock " + lock_file.string() + " (" + error.message() +
                            "): the file system takes no locks; going on without one"));
    game->warn_if_unlocked();  // the game has started
    EXPECT_EQ(logs.messages(log::Level::Warn, kTarget).back(),
              "cannot lock " + lock_file.string() + " (" + error.message() +
                  "); starting the game without it");
  }
  const LockAttempt broken = [](platform::File&, platform::LockMode) {
    return tl::expected<bool, std::error_code>(tl::unexpect,
                                               std::error_code(EIO, std::generic_category()));
  };
  log::CaptureSink logs;
  auto update = lock_update_folder(dir.path(), "lock staging dir", broken);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().display(),
            "lock staging dir (" + dir.path().string() + "): Input/output error");
  EXPECT_TRUE(logs.messages(log::Level::Warn, kTarget).empty());
}

}  // namespace
}  // namespace zarn
