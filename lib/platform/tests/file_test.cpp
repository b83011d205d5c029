#include "lib/platform/file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scratch_dir.hpp"
#include "tests/support/special_files.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Access = OpenOptions::Access;
using namespace std::chrono_literals;

std::error_code os_error(int code) {
  return std::error_code(code, std::generic_category());
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

// The open flags of the descriptor of this process that leads to `p`, from /proc.
std::optional<long> flags_of_descriptor_to(const fs::path& p) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != p)
      continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    while (info >> key) {
      if (key == "flags:") {
        std::string octal;
        info >> octal;
        return std::stol(octal, nullptr, 8);
      }
    }
  }
  return std::nullopt;
}

TEST(File, WritesReadsAndReportsWhatItHolds) {
  test_support::ScratchDir dir("file");
  const fs::path path = dir / "data.bin";
  {
    auto file = File::open(
        path, {.access = Access::write, .create = true, .truncate = true, .permissions = 0640});
    ASSERT_TRUE(file) << file.error().message();
    // Opened close-on-exec: a started program inherits nothing.
    auto flags = flags_of_descriptor_to(path);
    ASSERT_TRUE(flags);
    EXPECT_NE(*flags & O_CLOEXEC, 0);
    ASSERT_TRUE(file->write_all("hello, "));
    ASSERT_TRUE(file->write_all(std::string(100'000, 'x')));
    ASSERT_TRUE(file->sync());
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(file->is_open());
  }
  {
    auto file = File::open(path, {.access = Access::write, .append = true});
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all("end"));
  }
  const std::string expected = "hello, " + std::string(100'000, 'x') + "end";
  EXPECT_EQ(contents(path), expected);

  auto file = File::open(path, {.access = Access::read_write});
  ASSERT_TRUE(file);
  auto status = file->status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->size, expected.size());
  EXPECT_TRUE(status->regular);
  EXPECT_EQ(status->permissions & ~0640u, 0u) << "created with at most the asked bits";

  // Reads in pieces up to the end, which reads as 0.
  std::string read_back;
  char buffer[4096];
  for (;;) {
    auto n = file->read(buffer);
    ASSERT_TRUE(n);
    if (*n == 0)
      break;
    read_back.append(buffer, *n);
  }
  EXPECT_EQ(read_back, expected);
  auto at = file->read_at(std::span<char>(buffer, 5), 2);
  ASSERT_TRUE(at);
  EXPECT_EQ(std::string(buffer, *at), "llo, ");

  ASSERT_TRUE(file->truncate(5));
  ASSERT_TRUE(file->seek(0));
  auto n = file->read(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buffer, *n), "hello");
  ASSERT_TRUE(file->set_permissions(0600));
  EXPECT_EQ(file->status()->permissions, 0600u);

  // Moving hands the descriptor over.
  File moved = std::move(*file);
  EXPECT_FALSE(file->is_open());
  EXPECT_TRUE(moved.is_open());
  EXPECT_TRUE(moved.close());
}

TEST(File, FailuresCarryTheSystemsError) {
  test_support::ScratchDir dir("file");
  auto missing = File::open(dir / "missing", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::generic_category()));

  std::ofstream(dir / "plain") << "x";
  auto not_a_folder = File::open(dir / "plain", {.folder = true});
  ASSERT_FALSE(not_a_folder);
  EXPECT_EQ(not_a_folder.error().value(), ENOTDIR);
  auto folder = File::open(dir.path(), {.folder = true});
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->sync());

  auto read_only = File::open(dir / "plain", {});
  ASSERT_TRUE(read_only);
  auto refused = read_only->write_all("y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value(), EBADF);
  EXPECT_FALSE(is_short_write(refused.error()));

  File closed;
  EXPECT_EQ(closed.read(std::span<char>()).error().value(), EBADF);
  EXPECT_EQ(closed.close().error().value(), EBADF);
}

TEST(File, RenamesRemovesAndLooksUpPaths) {
  test_support::ScratchDir dir("file");
  std::ofstream(dir / "new") << "new bytes";
  std::ofstream(dir / "old") << "old";
  fs::permissions(dir / "new", fs::perms(0640));

  auto status = file_status(dir / "new");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->size, 9u);
  EXPECT_TRUE(status->regular);
  EXPECT_FALSE(status->folder);
  EXPECT_EQ(status->permissions, 0640u);
  auto folder = file_status(dir.path());
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->folder);
  EXPECT_FALSE(folder->regular);
  // Links are followed: a link to a folder is a folder.
  fs::create_directory_symlink(dir.path(), dir / "link");
  EXPECT_TRUE(file_status(dir / "link")->folder);

  // A rename replaces the file at the new name.
  ASSERT_TRUE(rename_file(dir / "new", dir / "old"));
  EXPECT_EQ(contents(dir / "old"), "new bytes");
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_TRUE(sync_parent_folder(dir / "old"));

  // A removed link goes, and what it led to stays.
  ASSERT_TRUE(remove_file(dir / "link"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::is_directory(dir.path()));
  ASSERT_TRUE(remove_file(dir / "old"));
  EXPECT_FALSE(fs::exists(dir / "old"));

  // Failures carry the system's error.
  fs::create_directory(dir / "sub");
  const std::error_code missing(ENOENT, std::generic_category());
  EXPECT_EQ(file_status(dir / "old").error(), missing);
  EXPECT_EQ(rename_file(dir / "old", dir / "other").error(), missing);
  EXPECT_EQ(remove_file(dir / "old").error(), missing);
  EXPECT_EQ(remove_file(dir / "sub").error().value(), EISDIR);
  EXPECT_EQ(sync_parent_folder(dir / "gone" / "file").error(), missing);
}

// The lock belongs to one open file: a second opening of the same folder, in the same process
// as in another, is refused until the first one closes.
TEST(File, OneOpenFileAtATimeHoldsTheLock) {
  test_support::ScratchDir dir("file");
  auto first = File::open(dir.path(), {.folder = true});
  auto second = File::open(dir.path(), {.folder = true});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->try_lock(), true);
  EXPECT_EQ(first->try_lock(), true);  // taken again by its holder
  EXPECT_EQ(second->try_lock(), false);
  ASSERT_TRUE(first->close());
  EXPECT_EQ(second->try_lock(), true);

  File closed;
  EXPECT_EQ(closed.try_lock().error().value(), EBADF);
}

// A link at the last component is not followed and only a regular file is opened, so that a name
// someone else planted in a folder can lead the writer nowhere: neither to a file of the user's
// (truncated, written or made executable through the link) nor to one that a link creates.
TEST(File, RegularOnlyWithoutFollowingRefusesEverythingElse) {
  test_support::ScratchDir dir("file");
  std::ofstream(dir / "theirs") << "the user's own bytes";
  fs::create_symlink(dir / "theirs", dir / "to-file");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const OpenOptions writer{.access = Access::write,
                           .create = true,
                           .truncate = true,
                           .no_follow = true,
                           .regular_only = true};
  const std::error_code loop(ELOOP, std::generic_category());
  const std::pair<const char*, std::error_code> cases[] = {
      {"to-file", loop},
      {"dangling", loop},
      {"folder", std::error_code(EISDIR, std::generic_category())},
      // A FIFO is never waited on: with no reader a writer is turned away at once.
      {"fifo", std::error_code(ENXIO, std::generic_category())},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    auto opened = File::open(dir / name, writer);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), error);
  }
  EXPECT_EQ(File::open(dir / "folder", {.regular_only = true}).error(),
            make_error(FileFault::not_regular));
  EXPECT_EQ(File::open(dir / "fifo", {.regular_only = true}).error(),
            make_error(FileFault::not_regular));
  EXPECT_EQ(make_error(FileFault::not_regular).message(), "not a regular file");
  EXPECT_EQ(contents(dir / "theirs"), "the user's own bytes");
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A regular file is opened as asked, truncation included; a blocking one, as before.
  std::ofstream(dir / "plain") << "old";
  auto plain = File::open(dir / "plain", writer);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->status()->size, 0u);
  auto flags = flags_of_descriptor_to(dir / "plain");
  ASSERT_TRUE(flags);
  EXPECT_EQ(*flags & O_NONBLOCK, 0);
  auto created = File::open(dir / "new", writer);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(fs::is_regular_file(dir / "new"));

  // link_status sees the link itself.
  EXPECT_TRUE(link_status(dir / "dangling")->link);
  EXPECT_TRUE(link_status(dir / "to-file")->link);
  EXPECT_FALSE(link_status(dir / "plain")->link);
  EXPECT_TRUE(link_status(dir / "plain")->own);
}

// A writer that met a FIFO where its file goes waited there for ever, and one that met a link
// wrote into (or made) the file that the link leads to. What stands there is now replaced by a
// regular file of the writer's own; only a folder, which may hold anything, is left alone.
TEST(File, ARegularFileIsMadeInThePlaceOfWhateverElseStandsThere) {
  test_support::ScratchDir dir("file");
  std::ofstream(dir / "theirs") << "the user's own bytes";
  int reader = -1;
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> plant;
    bool removed;
    std::error_code error{};
  };
  const Case cases[] = {
      {"a link to a file",
       [&](const fs::path& p) {
         fs::create_symlink(dir / "theirs", p);
         return true;
       },
       true},
      {"a dangling link",
       [&](const fs::path& p) {
         fs::create_symlink(dir / "nowhere", p);
         return true;
       },
       true},
      {"a FIFO without a reader", test_support::make_fifo, true},
      {"a FIFO with a reader",
       [&](const fs::path& p) {
         return test_support::make_fifo(p) &&
                (reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
       },
       true},
      {"a socket", test_support::make_socket, true},
      {"a device", test_support::make_null_device, true},
      {"a regular file",
       [](const fs::path& p) {
         std::ofstream(p) << "old bytes";
         return true;
       },
       false},
      {"nothing", [](const fs::path&) { return true; }, false},
      {"a folder", [](const fs::path& p) { return fs::create_directory(p); }, false,
       os_error(EISDIR)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "entry";
    fs::remove_all(path);
    if (!c.plant(path)) {
      ASSERT_STREQ(c.what, "a device") << "cannot make it";
      continue;  // only root may make a device
    }
    int removals = 0;
    tl::expected<File, std::error_code> file = tl::unexpected(os_error(ETIMEDOUT));
    test_support::FifoReleaser release(path);
    EXPECT_TRUE(test_support::finishes_within(
        10s, [&] { file = create_regular_file(path, [&] { ++removals; }); }, std::ref(release)))
        << "the open waited";
    EXPECT_EQ(removals, c.removed ? 1 : 0);
    if (c.error) {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), c.error);
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
      continue;
    }
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE(link_status(path)->regular);
    EXPECT_EQ(file->status()->size, 0u);
    ASSERT_TRUE(file->write_all("new"));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(contents(dir / "theirs"), "the user's own bytes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere")));
  }
  if (reader >= 0)
    ::close(reader);

  // Links among the folders of the path are followed: a folder moved elsewhere and linked back
  // is written into.
  fs::create_directory(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "moved");
  auto through = create_regular_file(dir / "moved" / "file");
  ASSERT_TRUE(through) << through.error().message();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "elsewhere" / "file")));
}

// Something put back right after its removal (by whoever planted it) ends the call with the open's
// answer; it is not removed again, so the call can neither loop nor wait.
TEST(File, WhatIsPutBackAfterItsRemovalFailsTheOpen) {
  test_support::ScratchDir dir("file");
  const fs::path path = dir / "entry";
  ASSERT_TRUE(test_support::make_fifo(path));
  int removals = 0;
  tl::expected<File, std::error_code> file = tl::unexpected(os_error(ETIMEDOUT));
  test_support::FifoReleaser release(path);
  EXPECT_TRUE(test_support::finishes_within(
      10s,
      [&] {
        file = create_regular_file(path, [&] {
          ++removals;
          test_support::make_fifo(path);
        });
      },
      std::ref(release)))
      << "the open waited";
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), os_error(ENXIO));
  EXPECT_EQ(removals, 1);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
}

// Sets or clears the immutable flag of the file at `path`; false where that is not allowed (it
// needs root) or the file system keeps no such flag.
bool set_immutable(const fs::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

// An immutable file refuses its unlink with EPERM, even to root. remove_entry took that answer for
// a folder's (as some systems give it) and reported the failure to open the file as one, ENOTDIR,
// so the log sent the player looking for a folder.
TEST(File, RemoveEntryReportsTheErrorOfTheStepThatFailed) {
  test_support::ScratchDir dir("file");
  const fs::path file = dir / "locked";
  const fs::path inside = dir / "folder" / "locked";
  std::ofstream(file) << "x";
  fs::create_directory(dir / "folder");
  std::ofstream(inside) << "x";
  if (!set_immutable(file, true) || !set_immutable(inside, true))
    GTEST_SKIP() << "making a file immutable needs root and a file system that keeps the flag";
  struct Unlock {
    std::function<void()> run;
    ~Unlock() { run(); }
  } unlock{[&] {
    set_immutable(file, false);
    set_immutable(inside, false);
  }};

  EXPECT_EQ(remove_entry(file).error(), os_error(EPERM));
  EXPECT_EQ(remove_entry(dir / "folder").error(), os_error(EPERM));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_EQ(remove_entry(dir / "missing").error(), os_error(ENOENT));
}

TEST(File, APrivateFolderIsMadeCheckedAndStartedAfreshWhenOpen) {
  test_support::ScratchDir dir("file");
  const fs::path folder = dir / "private";
  auto made = make_private_folder(folder);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(made->created);
  EXPECT_FALSE(made->was_open);
  EXPECT_TRUE(made->folder.is_open());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  std::ofstream(folder / "kept") << "x";
  auto again = make_private_folder(folder);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"kept"});
  EXPECT_EQ(folder_entries(folder / "kept").error().value(), ENOTDIR);

  // Open to others: tightened, then every entry goes, links without being followed and
  // subfolders with what they hold.
  std::ofstream(dir / "theirs") << "the user's own bytes";
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "theirs", folder / "to-file");
  fs::create_symlink(dir / "elsewhere", folder / "to-folder");
  fs::create_directories(folder / "sub" / "deeper");
  fs::create_symlink(dir / "theirs", folder / "sub" / "deeper" / "link");
  fs::permissions(folder, fs::perms::all);
  auto opened = make_private_folder(folder);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_TRUE(opened->was_open);
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(contents(dir / "theirs"), "the user's own bytes");
  EXPECT_TRUE(fs::is_directory(dir / "elsewhere"));

  // A link in the folder's place, or something that is no folder, is left as it is.
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  EXPECT_EQ(make_private_folder(dir / "linked").error(),
            std::error_code(ELOOP, std::generic_category()));
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  EXPECT_EQ(make_private_folder(dir / "dangling").error(),
            std::error_code(ELOOP, std::generic_category()));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
  EXPECT_EQ(make_private_folder(dir / "theirs").error().value(), ENOTDIR);
  EXPECT_EQ(make_private_folder(dir / "missing" / "private").error().value(), ENOENT);

  fs::create_directory(dir / "foreign");
  if (::chown((dir / "foreign").c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "giving a folder to another user needs root";
  fs::permissions(dir / "foreign", fs::perms::all);
  std::ofstream(dir / "foreign" / "left") << "x";
  EXPECT_EQ(make_private_folder(dir / "foreign").error(), make_error(FileFault::foreign_owner));
  EXPECT_EQ(fs::status(dir / "foreign").permissions(), fs::perms::all);
  EXPECT_TRUE(fs::exists(dir / "foreign" / "left"));
}

// Shared holders live side by side; an exclusive holder keeps everyone else out, and a holder can
// change its own lock.
TEST(File, SharedLocksExcludeOnlyAnExclusiveOne) {
  test_support::ScratchDir dir("file");
  std::ofstream(dir / "lock");
  auto open_lock = [&] { return File::open(dir / "lock", {.access = Access::read_write}); };
  auto game = open_lock(), other_game = open_lock(), update = open_lock();
  ASSERT_TRUE(game && other_game && update);
  EXPECT_EQ(game->try_lock(LockMode::shared), true);
  EXPECT_EQ(other_game->try_lock(LockMode::shared), true);
  EXPECT_EQ(update->try_lock(LockMode::exclusive), false);
  EXPECT_EQ(update->try_lock(LockMode::shared), true);
  ASSERT_TRUE(game->close() && other_game->close());
  EXPECT_EQ(update->try_lock(LockMode::exclusive), true);  // the shared lock changed in place
  auto late = open_lock();
  EXPECT_EQ(late->try_lock(LockMode::shared), false);
}

TEST(File, LocksUnsupportedByTheFileSystemAreToldApart) {
  for (int code : {ENOLCK, EOPNOTSUPP, ENOSYS})
    EXPECT_TRUE(is_lock_unsupported(std::error_code(code, std::generic_category()))) << code;
  for (int code : {EWOULDBLOCK, EBADF, EINTR, EIO})
    EXPECT_FALSE(is_lock_unsupported(std::error_code(code, std::generic_category()))) << code;
  EXPECT_FALSE(is_lock_unsupported(std::error_code(ENOLCK, std::system_category())));
}

TEST(File, FoldersThatTakeNoSyncAreToldApart) {
  EXPECT_TRUE(is_folder_sync_unsupported(os_error(EINVAL)));
  for (int code : {EIO, ENOSPC, EROFS, EDQUOT, EBADF})
    EXPECT_FALSE(is_folder_sync_unsupported(os_error(code))) << code;
  EXPECT_FALSE(is_folder_sync_unsupported(std::error_code(EINVAL, std::system_category())));
}

}  // namespace
}  // namespace platform
