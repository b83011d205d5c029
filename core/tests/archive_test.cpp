#include "core/archive.hpp"

#include "core/archive_internal.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "lib/platform/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_tool.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/zip_fixture.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "zarn_core::archive";

// One entry of a fixture archive written by tests/support/zip_fixture.py.
struct Entry {
  std::string name;
  std::string data = {};
  std::string method = "deflated";
  int mode = -1;  // Unix mode; -1 writes the entry as made on a non-Unix system
  bool corrupt = false;
  bool truncate = false;
};

// Everything below `root`: files with their contents, folders as "<dir>".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root))
    return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_directory() ? "<dir>" : read_file(e.path());
  }
  return out;
}

class Extract : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    dest_ = dir_ / "client" / "ProjectZarn";
  }
  void TearDown() override { ::umask(old_umask_); }

  fs::path make_zip(const nlohmann::json& spec, const std::string& file = "build.zip") {
    fs::path out = dir_ / file;
    test_support::write_zip(out, spec);
    return out;
  }

  fs::path make_zip(const std::vector<Entry>& entries, const std::string& file = "build.zip") {
    nlohmann::json spec = nlohmann::json::array();
    for (const Entry& e : entries) {
      nlohmann::json j = {{"name", e.name}, {"data", e.data}, {"method", e.method}};
      if (e.mode >= 0)
        j["mode"] = e.mode;
      if (e.corrupt)
        j["corrupt"] = true;
      if (e.truncate)
        j["truncate"] = true;
      spec.push_back(j);
    }
    return make_zip(spec, file);
  }

  // Runs the `zip` tool in `folder` below the test folder, for archives made by it.
  void zip(const std::string& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "zip");
    const int status = test_support::run_tool(arguments, dir_ / folder);
    ASSERT_EQ(status, 0) << "zip in " << folder << " failed";
  }

  mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
  }

  mode_t old_umask_ = 0;
  test_support::ScratchDir scratch_{"archive"};
  fs::path dir_ = scratch_.path();
  fs::path dest_;
};

// ---------------------------------------------------------------------------------------------
// The name rule and the top-folder search on their own.

TEST(SafeEntryPath, AcceptsRelativeNamesThatStayInside) {
  const char* safe[] = {"Game.exe",
                        "Game/Data/level1",
                        "Game\\Data\\level1",
                        "a/../b.txt",
                        "a\\..\\b",
                        "./x",
                        "Game/",
                        "Game\\",
                        "a/./b/../c",
                        "1:x",
                        "xy:/z",  // no drive letter
                        "",
                        "."};
  for (std::string_view name : safe) {
    EXPECT_EQ(safe_entry_path(name), std::optional<std::string>(std::string(name))) << name;
  }
}

TEST(SafeEntryPath, RefusesNamesThatLeaveTheFolder) {
  const std::string unsafe[] = {"../evil.dll",
                                "..\\evil.dll",
                                "/abs.txt",
                                "\\abs.txt",
                                "D:/x.txt",
                                "d:x.txt",
                                "C:\\Windows\\x.dll",
                                "\\\\server\\share\\x",
                                "//server/share/x",
                                "\\\\?\\C:\\x",
                                "a/../../b",
                                "a\\..\\..\\b",
                                "./..",
                                "Game/Data/../../../x",
                                std::string("evil\0.dll", 9),
                                std::string("a/\0", 3)};
  for (const std::string& name : unsafe) {
    EXPECT_EQ(safe_entry_path(name), std::nullopt) << name;
  }
}

TEST(FindTopFolder, Layouts) {
  struct Case {
    const char* what;
    std::vector<TopFolderCandidate> entries;
    std::optional<std::string> top;
  };
  const Case cases[] = {
      {"one wrapping folder",
       {{"Game/", true}, {"Game/Game.exe", false}, {"Game/Data/level1", false}},
       "Game"},
      {"wrapping folder without its own entry", {{"Game/Game.exe", false}}, "Game"},
      {"backslash separators", {{"Game\\", true}, {"Game\\Game.exe", false}}, "Game"},
      {"a top-level file beside the folder",
       {{"Game/", true}, {"Game/Game.exe", false}, {"readme.txt", false}},
       std::nullopt},
      {"two top-level folders",
       {{"Game/", true}, {"Game/a", false}, {"Tools/", true}, {"Tools/b", false}},
       std::nullopt},
      {"names differ in case only", {{"Game/a", false}, {"game/b", false}}, std::nullopt},
      {"only folders, one nested", {{"Game/", true}, {"Game/Data/", true}}, "Game"},
      {"only top-level folders", {{"Game/", true}}, std::nullopt},
      {"empty list", {}, std::nullopt},
      {"leading dot skipped", {{"./Game/a", false}, {"Game/b", false}}, "Game"},
      {"an entry without a plain name", {{"Game/a", false}, {"./", true}}, std::nullopt},
      {"'..' is not a second name", {{"Game/..", false}}, std::nullopt},
      {"second name after '..' still nests", {{"a/../b.txt", false}}, "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_top_folder(c.entries), c.top) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Where entries land.

TEST_F(Extract, LayoutsAndCounts) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::map<std::string, std::string> expected;
    std::uint64_t count;
  };
  const Case cases[] = {
      {"top folder removed, its own entry not counted",
       {{"Game/"}, {"Game/Game.exe", "exe"}, {"Game/Data/level1", "lvl"}},
       {{"Game.exe", "exe"}, {"Data", "<dir>"}, {"Data/level1", "lvl"}},
       2},
      {"a top-level file keeps the folder",
       {{"Game/"}, {"Game/Game.exe", "exe"}, {"readme.txt", "hi"}},
       {{"Game", "<dir>"}, {"Game/Game.exe", "exe"}, {"readme.txt", "hi"}},
       2},
      {"two top-level folders",
       {{"Game/"}, {"Game/a", "1"}, {"Tools/"}, {"Tools/b", "2"}},
       {{"Game", "<dir>"}, {"Game/a", "1"}, {"Tools", "<dir>"}, {"Tools/b", "2"}},
       2},
      {"folders only, nested", {{"Game/"}, {"Game/Data/"}}, {{"Data", "<dir>"}}, 0},
      {"one top-level folder only", {{"Game/"}}, {{"Game", "<dir>"}}, 0},
      {"backslash names",
       {{"Game\\"}, {"Game\\Data\\x", "x"}},
       {{"Data", "<dir>"}, {"Data/x", "x"}},
       1},
      {"'..' resolved inside the folder",
       {{"a/../b.txt", "b"}, {"c.txt", "c"}},
       {{"b.txt", "b"}, {"c.txt", "c"}},
       2},
      {"leading dot keeps the top folder",
       {{"Game/a", "1"}, {"./Game/b", "2"}},
       {{"a", "1"}, {"Game", "<dir>"}, {"Game/b", "2"}},
       2},
      {"zero-byte file and a path written twice",
       {{"empty.txt", ""}, {"dup.txt", "first"}, {"dup.txt", "second"}},
       {{"empty.txt", ""}, {"dup.txt", "second"}},
       3},
      {"stored and deflated",
       {{"s.txt", "stored", "stored"}, {"d.txt", "deflated"}},
       {{"s.txt", "stored"}, {"d.txt", "deflated"}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    fs::path zip = make_zip(c.entries);
    log::CaptureSink sink;
    Result<std::uint64_t> n = extract_archive(zip, dest_);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, c.count);
    EXPECT_EQ(tree(dest_), c.expected);
    EXPECT_THAT(sink.messages(log::Level::Warn, kTarget), IsEmpty());
  }
}

TEST_F(Extract, EmptyArchiveCreatesTheDestination) {
  fs::path zip = make_zip(nlohmann::json::array());
  Result<std::uint64_t> n = extract_archive(zip, dest_);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(fs::is_directory(dest_));
  EXPECT_THAT(tree(dest_), IsEmpty());
}

TEST_F(Extract, UnsafeEntriesAreSkippedWithAWarning) {
  fs::path zip = make_zip(std::vector<Entry>{{"../evil.dll", "x"},
                                             {"/abs.txt", "x"},
                                             {"ok.txt", "ok"},
                                             {"D:/x.txt", "x"},
                                             {"\\\\server\\share\\x", "x"},
                                             {"a/../../up.txt", "x"},
                                             {"sub/fine.txt", "fine"}});
  log::CaptureSink sink;
  Result<std::uint64_t> n = extract_archive(zip, dest_);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(tree(dest_), (std::map<std::string, std::string>{
                             {"ok.txt", "ok"}, {"sub", "<dir>"}, {"sub/fine.txt", "fine"}}));
  EXPECT_THAT(sink.messages(log::Level::Warn, kTarget),
              ElementsAre("skipping unsafe archive entry ../evil.dll",
                          "skipping unsafe archive entry /abs.txt",
                          "skipping unsafe archive entry D:/x.txt",
                          "skipping unsafe archive entry \\\\server\\share\\x",
                          "skipping unsafe archive entry a/../../up.txt"));
  // Nothing landed beside the destination or at the root of the test folder.
  EXPECT_FALSE(fs::exists(dest_.parent_path() / "evil.dll"));
  EXPECT_FALSE(fs::exists(dest_.parent_path() / "up.txt"));
  EXPECT_EQ(tree(dest_.parent_path()).size(), 4u);  // the destination and its three items
}

TEST_F(Extract, EntryThatClimbsOutOnceTheTopFolderIsRemovedIsSkipped) {
  fs::path zip = make_zip(std::vector<Entry>{{"Game/"},
                                             {"Game/Game.exe", "exe"},
                                             {"Game/../escape.txt", "x"},
                                             {"Game/Data/../../up.txt", "x"}});
  log::CaptureSink sink;
  Result<std::uint64_t> n = extract_archive(zip, dest_);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(tree(dest_), (std::map<std::string, std::string>{{"Game.exe", "exe"}}));
  EXPECT_FALSE(fs::exists(dest_.parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(dest_.parent_path() / "up.txt"));
  EXPECT_THAT(sink.messages(log::Level::Warn, kTarget),
              ElementsAre("skipping unsafe archive entry Game/../escape.txt",
                          "skipping unsafe archive entry Game/Data/../../up.txt"));
}

TEST_F(Extract, OverwritesSamePathsAndKeepsOtherFiles) {
  write_file(dest_ / "Game.exe", "old exe, longer than the new one");
  write_file(dest_ / "Data" / "level1", "old level");
  write_file(dest_ / "saves" / "slot1", "player save");
  fs::path zip = make_zip(std::vector<Entry>{{"Game/Game.exe", "new"}, {"Game/Data/level1", "L"}});
  Result<std::uint64_t> n = extract_archive(zip, dest_);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(tree(dest_), (std::map<std::string, std::string>{{"Game.exe", "new"},
                                                             {"Data", "<dir>"},
                                                             {"Data/level1", "L"},
                                                             {"saves", "<dir>"},
                                                             {"saves/slot1", "player save"}}));
}

// Everything below `root` but the folder `skip`, as tree() gives it, with links as "<link>":
// what an extraction into `skip` must leave as it was.
std::map<std::string, std::string> tree_outside(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    std::string rel = fs::relative(it->path(), root).generic_string();
    out[rel] = it->is_symlink() ? "<link>" : it->is_directory() ? "<dir>" : read_file(it->path());
  }
  return out;
}

// A FIFO at an entry's path held the extraction in its open for ever (and with it the update,
// and every update after it). A link there had the entry's bytes written into the player's file
// that it led to outside the client folder, or, dangling, a new file made where it pointed. Each
// is now removed, the link and never its target, and the entry written as a regular file.
TEST_F(Extract, WhateverStandsAtAFileEntrysPathIsReplacedByARegularFile) {
  const fs::path zip = make_zip(
      std::vector<Entry>{{"Game/Data/a.dat", "new level"}, {"Game/ProjectZarn.exe", "MZ"}});
  const fs::path entry = dest_ / "Data" / "a.dat";
  const fs::path notes = dir_ / "player" / "notes.txt";
  const fs::path nowhere = dir_ / "player" / "planted.txt";
  int reader = -1;
  struct Case {
    const char* what;
    std::function<bool()> plant;
    bool removed;
  };
  const Case cases[] = {
      {"a link to a file outside",
       [&] {
         fs::create_symlink(notes, entry);
         return true;
       },
       true},
      {"a dangling link",
       [&] {
         fs::create_symlink(nowhere, entry);
         return true;
       },
       true},
      {"a FIFO without a reader", [&] { return test_support::make_fifo(entry); }, true},
      {"a FIFO with a reader",
       [&] {
         return test_support::make_fifo(entry) &&
                (reader = ::open(entry.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0;
       },
       true},
      {"a socket", [&] { return test_support::make_socket(entry); }, true},
      {"a device", [&] { return test_support::make_null_device(entry); }, true},
      {"an older file",
       [&] {
         write_file(entry, "old level, longer than the new one");
         return true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    fs::remove_all(dir_ / "player");
    write_file(notes, "the player's notes");
    fs::create_directories(entry.parent_path());
    if (!c.plant()) {
      ASSERT_STREQ(c.what, "a device") << "cannot make it";
      continue;  // only root may make a device
    }
    const auto outside = tree_outside(dir_, dest_);
    log::CaptureSink sink;
    Result<std::uint64_t> n = fail(LauncherError::archive("not run"));
    test_support::FifoReleaser release(entry);
    EXPECT_TRUE(test_support::finishes_within(
        10s, [&] { n = extract_archive(zip, dest_); }, std::ref(release)))
        << "the extraction waited on what stood at " << entry;

    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 2u);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
    EXPECT_EQ(tree(dest_),
              (std::map<std::string, std::string>{
                  {"Data", "<dir>"}, {"Data/a.dat", "new level"}, {"ProjectZarn.exe", "MZ"}}));
    EXPECT_EQ(read_file(notes), "the player's notes");
    EXPECT_EQ(tree_outside(dir_, dest_), outside);
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    if (c.removed) {
      EXPECT_THAT(sink.messages(log::Level::Warn, kTarget),
                  ElementsAre("removing " + entry.string() + ": not a regular file"));
    } else {
      EXPECT_THAT(sink.messages(log::Level::Warn, kTarget), IsEmpty());
    }
  }
  if (reader >= 0)
    ::close(reader);

  // A folder may hold anything of the player's: it stays, and the entry fails.
  fs::remove_all(dest_);
  write_file(entry / "kept.txt", "kept");
  log::CaptureSink sink;
  Result<std::uint64_t> n = extract_archive(zip, dest_);
  ASSERT_FALSE(n);
  const auto* io = n.error().get<LauncherError::Io>();
  ASSERT_NE(io, nullptr) << n.error().display();
  EXPECT_EQ(io->context, "create file");
  EXPECT_EQ(io->path, entry);
  EXPECT_EQ(io->source.code, EISDIR);
  EXPECT_EQ(read_file(entry / "kept.txt"), "kept");
  EXPECT_THAT(sink.messages(log::Level::Warn, kTarget), IsEmpty());
}

// A player short of space may move a folder of the game to another drive and link it back;
// links among the folders of an entry's path are followed, so the update writes there.
TEST_F(Extract, AFolderLinkedFromElsewhereIsWrittenThrough) {
  const fs::path moved = dir_ / "second-drive" / "Data";
  write_file(moved / "a.dat", "old level");
  fs::create_directories(dest_);
  fs::create_directory_symlink(moved, dest_ / "Data");
  const fs::path zip = make_zip(std::vector<Entry>{
      {"Game/Data/"}, {"Game/Data/a.dat", "new level"}, {"Game/Data/b.dat", "b"}});
  log::CaptureSink sink;
  Result<std::uint64_t> n = extract_archive(zip, dest_);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 2u);
  EXPECT_TRUE(fs::is_symlink(dest_ / "Data"));
  EXPECT_EQ(tree(moved),
            (std::map<std::string, std::string>{{"a.dat", "new level"}, {"b.dat", "b"}}));
  EXPECT_THAT(sink.messages(log::Level::Warn, kTarget), IsEmpty());
}

TEST_F(Extract, MoreThan65535Entries) {
  constexpr int kCount = 70000;
  fs::path zip = make_zip(nlohmann::json{{"count", kCount}});
  // The count is the point here; flushing 70,000 files would double the test's time.
  OutputSync unflushed;
  unflushed.durable = false;
  Result<std::uint64_t> n = extract_archive(zip, dest_, {}, unflushed);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, static_cast<std::uint64_t>(kCount));
  EXPECT_TRUE(fs::is_regular_file(dest_ / "d0" / "f0"));
  EXPECT_TRUE(fs::is_regular_file(dest_ / "d99" / "f69999"));
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest_))
    files += e.is_regular_file();
  EXPECT_EQ(files, static_cast<std::size_t>(kCount));
}

// ---------------------------------------------------------------------------------------------
// What is on stable storage when the extraction returns.

// Every sync the extraction asks for, in order, with the real syncs underneath.
bool whole_file_system_sync(const fs::path& folder) {
  auto opened = platform::File::open(folder, {.folder = true});
  return opened && opened->whole_file_system_sync_reaches_disk();
}

struct SyncLog {
  std::mutex mutex;
  std::vector<std::string> calls;  // "file PATH", "fs PATH" or "dir PATH"
  std::string fail_file;           // a file whose sync fails with EIO
  std::string fail_folder;         // a folder whose sync fails with EIO
  bool fail_file_system = false;

  OutputSync sync() {
    OutputSync s;
    s.file = [this](platform::File& file, const fs::path& path) {
      note("file " + path.string());
      if (path.filename() == fail_file)
        return tl::expected<void, std::error_code>(tl::unexpect,
                                                   std::make_error_code(std::errc::io_error));
      return file.sync_data();
    };
    s.file_system = [this](const fs::path& destination) -> tl::expected<void, std::error_code> {
      note("fs " + destination.string());
      if (fail_file_system)
        return tl::unexpected(std::make_error_code(std::errc::io_error));
      return {};
    };
    s.folder = [this](const fs::path& folder) -> tl::expected<void, std::error_code> {
      note("dir " + folder.string());
      if (folder.filename() == fail_folder)
        return tl::unexpected(std::make_error_code(std::errc::io_error));
      return platform::sync_parent_folder(folder / ".");
    };
    return s;
  }
  void note(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

TEST_F(Extract, EveryFileAndEveryChangedFolderIsSyncedBeforeItReturns) {
  fs::path zip = make_zip(std::vector<Entry>{{"Game/"},
                                             {"Game/Game.exe", "MZ"},
                                             {"Game/Data/"},
                                             {"Game/Data/a/b/level1", "L1"},
                                             {"Game/Data/a/level2", "L2"},
                                             {"Game/Empty/"},
                                             {"Game/stored.txt", "S", "stored"}});
  // The destination and its parent "client" are new: the test folder gains an entry too.
  ASSERT_FALSE(fs::exists(dir_ / "client"));
  for (bool file_by_file : {false, true}) {
    SCOPED_TRACE(file_by_file ? "synced file by file" : "synced as the file system takes it");
    fs::remove_all(dir_ / "client");  // new again for the second way
    SyncLog log;
    OutputSync sync = log.sync();
    sync.file_by_file = file_by_file;
    Result<std::uint64_t> n = extract_archive(zip, dest_, {}, sync);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, 4u);
    EXPECT_EQ(tree(dest_), (std::map<std::string, std::string>{{"Game.exe", "MZ"},
                                                               {"Data", "<dir>"},
                                                               {"Data/a", "<dir>"},
                                                               {"Data/a/b", "<dir>"},
                                                               {"Data/a/b/level1", "L1"},
                                                               {"Data/a/level2", "L2"},
                                                               {"Empty", "<dir>"},
                                                               {"stored.txt", "S"}}));

    // All files first (in any order: several are synced at once), then the file system as a
    // whole where that reaches the disk (ext4, XFS, btrfs), then each folder once.
    const std::size_t whole = !file_by_file && whole_file_system_sync(dir_) ? 1 : 0;
    ASSERT_EQ(log.calls.size(), 4u + whole + 7u);
    std::set<std::string> files(log.calls.begin(), log.calls.begin() + 4);
    if (whole == 1) {
      EXPECT_EQ(log.calls[4], "fs " + dest_.string());
    }
    std::set<std::string> folders(log.calls.begin() + 4 + static_cast<long>(whole),
                                  log.calls.end());
    EXPECT_EQ(folders.size(), 7u) << "a folder synced twice";
    auto file = [&](const char* p) { return "file " + (dest_ / p).string(); };
    auto dir = [&](const fs::path& p) { return "dir " + p.string(); };
    EXPECT_EQ(files, (std::set<std::string>{file("Game.exe"), file("Data/a/b/level1"),
                                            file("Data/a/level2"), file("stored.txt")}));
    EXPECT_EQ(folders,
              (std::set<std::string>{dir(dir_), dir(dir_ / "client"), dir(dest_),
                                     dir(dest_ / "Data"), dir(dest_ / "Data" / "a"),
                                     dir(dest_ / "Data" / "a" / "b"), dir(dest_ / "Empty")}));
  }
}

TEST_F(Extract, AFailedSyncFailsTheExtractionWithItsStep) {
  // Enough files that the failure of an early one is seen while later ones are still written.
  std::vector<Entry> entries;
  for (int i = 0; i < 300; ++i)
    entries.push_back({"Game/Data/f" + std::to_string(i), std::string(1000, 'x')});
  const fs::path zip = make_zip(entries);
  struct Case {
    const char* what;
    std::string fail_file, fail_folder;
    bool fail_file_system;
    std::string context;
    fs::path path;
  };
  const Case cases[] = {
      {"an early file", "f3", "", false, "sync file", dest_ / "Data" / "f3"},
      {"the last file", "f299", "", false, "sync file", dest_ / "Data" / "f299"},
      {"the file system", "", "", true, "sync file system", dest_},
      {"a folder", "", "Data", false, "sync dir", dest_ / "Data"},
  };
  for (bool file_by_file : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (file_by_file ? ", synced file by file" : ""));
      if (c.fail_file_system && (file_by_file || !whole_file_system_sync(dir_)))
        continue;  // each file was synced on its own
      fs::remove_all(dest_);
      SyncLog log;
      log.fail_file = c.fail_file;
      log.fail_folder = c.fail_folder;
      log.fail_file_system = c.fail_file_system;
      OutputSync sync = log.sync();
      sync.file_by_file = file_by_file;
      Result<std::uint64_t> n = extract_archive(zip, dest_, {}, sync);
      ASSERT_FALSE(n);
      const auto* io = n.error().get<LauncherError::Io>();
      ASSERT_NE(io, nullptr) << n.error().display();
      EXPECT_EQ(io->context, c.context);
      EXPECT_EQ(io->path, c.path);
      EXPECT_EQ(io->source.code, EIO);
    }
  }
}

// The open files of this process, counted by their descriptors.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// A file stays open until it is synced, and a file system that is synced file by file has its
// files synced in batches, each while no other file is written: so some wait open for their
// turn. Never more than a bounded number, however many entries the build has: a player's build
// has tens of thousands of files, and a process only so many descriptors.
TEST_F(Extract, FilesWaitingForTheirSyncStayFewWhateverTheEntryCount) {
  constexpr std::size_t kCount = 3000;
  const fs::path zip = make_zip(nlohmann::json{{"count", kCount}});
  for (bool file_by_file : {true, false}) {
    SCOPED_TRACE(file_by_file ? "synced file by file" : "synced as the file system takes it");
    fs::remove_all(dest_);
    const std::size_t before = open_descriptors();
    std::mutex mutex;
    std::size_t most = 0;
    std::set<fs::path> synced;
    OutputSync sync;
    sync.file_by_file = file_by_file;
    sync.file = [&](platform::File&, const fs::path& path) -> tl::expected<void, std::error_code> {
      const std::size_t now = open_descriptors();
      std::lock_guard lock(mutex);
      most = std::max(most, now);
      synced.insert(path);
      return {};
    };
    Result<std::uint64_t> n = extract_archive(zip, dest_, {}, sync);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(*n, kCount);
    EXPECT_EQ(synced.size(), kCount);
    EXPECT_GT(most, before);
    EXPECT_LE(most - before, 300u) << "open at once while the files were synced";
    EXPECT_EQ(open_descriptors(), before);
  }
}

// The benchmark's measure of what the flush costs: the same files, and no sync at all.
TEST_F(Extract, WithoutDurabilityNothingIsSyncedAndTheResultIsTheSame) {
  fs::path zip = make_zip(std::vector<Entry>{{"Game/Game.exe", "MZ"}, {"Game/Data/x", "x"}});
  SyncLog log;
  OutputSync sync = log.sync();
  sync.durable = false;
  Result<std::uint64_t> n = extract_archive(zip, dest_, {}, sync);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 2u);
  EXPECT_THAT(log.calls, IsEmpty());
  EXPECT_EQ(tree(dest_), (std::map<std::string, std::string>{
                             {"Game.exe", "MZ"}, {"Data", "<dir>"}, {"Data/x", "x"}}));
}

// ---------------------------------------------------------------------------------------------
// Failures.

TEST_F(Extract, ArchiveThatCannotBeOpenedOrRead) {
  Result<std::uint64_t> missing = extract_archive(dir_ / "missing.zip", dest_);
  ASSERT_FALSE(missing);
  const auto* io = missing.error().get<LauncherError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "open archive");
  EXPECT_EQ(io->path, dir_ / "missing.zip");

  write_file(dir_ / "notzip.zip", "this is plain text, long enough to hold no end record");
  Result<std::uint64_t> garbage = extract_archive(dir_ / "notzip.zip", dest_);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), LauncherError::Kind::Archive);
  EXPECT_EQ(garbage.error().display(),
            "archive error: " + (dir_ / "notzip.zip").string() + ": Not a zip archive");
  EXPECT_FALSE(fs::exists(dest_));  // nothing is created before the archive is known good
}

// The update removes the old build's record in this hook, so it must come after every check
// that can refuse the archive without writing, and before the first folder or file.
TEST_F(Extract, TheHookRunsOnceRightBeforeTheFirstWrite) {
  struct Case {
    std::string what;
    std::vector<Entry> entries;
    int calls;
    bool ok;
  };
  const Case cases[] = {
      {"files", {{"a.txt", "a"}, {"sub/b.txt", "b"}}, 1, true},
      {"a folder first", {{"Game/"}, {"Game/Data/"}, {"Game/Data/x", "x"}}, 1, true},
      {"a failure after the first file", {{"a.txt", "a"}, {"b.txt", "b", "bzip2"}}, 1, false},
      {"nothing to write", {{"../evil.dll", "x"}}, 0, true},
      {"refused before any write", {{"../evil.dll", "x"}, {"b.txt", "b", "lzma"}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    fs::path zip = make_zip(c.entries);
    int calls = 0;
    log::CaptureSink quiet;
    Result<std::uint64_t> n = extract_archive(zip, dest_, [&]() -> Result<void> {
      ++calls;
      EXPECT_THAT(tree(dest_), IsEmpty());
      return {};
    });
    EXPECT_EQ(n.has_value(), c.ok);
    EXPECT_EQ(calls, c.calls);
  }

  fs::remove_all(dest_);
  Result<std::uint64_t> refused =
      extract_archive(make_zip(std::vector<Entry>{{"a.txt", "a"}}), dest_,
                      [] { return Result<void>(fail(LauncherError::launch("stop here"))); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "launch error: stop here");
  EXPECT_THAT(tree(dest_), IsEmpty());
}

TEST_F(Extract, FolderAndFileCreationFailures) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string in_the_way;  // a regular file, relative to the destination
    std::string context;
    std::string path;                           // relative to the destination
    std::map<std::string, std::string> before;  // what was written before the failure
  };
  const Case cases[] = {
      {"directory entry over a file",
       {{"a.txt", "a"}, {"Data/"}, {"b.txt", "b"}},
       "Data",
       "create dir",
       "Data",
       {{"a.txt", "a"}}},
      {"parent folder over a file",
       {{"a.txt", "a"}, {"Data/x", "x"}},
       "Data",
       "create dir",
       "Data",
       {{"a.txt", "a"}}},
      {"file over a folder",
       {{"a.txt", "a"}, {"Data/x", "x"}, {"Data", "d"}},
       "",
       "create file",
       "Data",
       {{"a.txt", "a"}, {"Data", "<dir>"}, {"Data/x", "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest_);
    fs::create_directories(dest_);
    std::map<std::string, std::string> before = c.before;
    if (!c.in_the_way.empty()) {
      write_file(dest_ / c.in_the_way, "in the way");
      before[c.in_the_way] = "in the way";
    }
    Result<std::uint64_t> n = extract_archive(make_zip(c.entries), dest_);
    ASSERT_FALSE(n);
    const auto* io = n.error().get<LauncherError::Io>();
    ASSERT_NE(io, nullptr) << n.error().display();
    EXPECT_EQ(io->context, c.context);
    EXPECT_EQ(io->path, dest_ / c.path);
    EXPECT_EQ(tree(dest_), before);
  }

  // The destination itself cannot be created below a file.
  write_file(dir_ / "blocker", "");
  Result<std::uint64_t> n =
      extract_archive(make_zip(std::vector<Entry>{{"a", "a"}}), dir_ / "blocker" / "x");
  ASSERT_FALSE(n);
  const auto* io = n.error().get<LauncherError::Io>();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->context, "create install dir");
  EXPECT_EQ(io->path, dir_ / "blocker" / "x");
}

TEST_F(Extract, EncryptedEntryMidArchiveFailsAtItsIndex) {
  write_file(dir_ / "src" / "first.txt", "first");
  write_file(dir_ / "src" / "secret.txt", "secret");
  write_file(dir_ / "src" / "last.txt", "last");
  zip("src", {"-q", "../enc.zip", "first.txt"});
  zip("src", {"-q", "-P", "hunter2", "../enc.zip", "secret.txt"});
  zip("src", {"-q", "../enc.zip", "last.txt"});
  Result<std::uint64_t> n = extract_archive(dir_ / "enc.zip", dest_);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().display(), "archive error: read entry 1: No password provided");
  EXPECT_EQ(tree(dest_), (std::map<std::string, std::string>{{"first.txt", "first"}}));
}

TEST_F(Extract, EncryptedEntryFailsEvenWithAnUnsafeName) {
  write_file(dir_ / "src" / "secret.txt", "secret");
  // zip stores the name as given on the command line, "../" included.
  fs::create_directories(dir_ / "src" / "sub");
  zip("src/sub", {"-q", "-P", "pw", "../../enc.zip", "../secret.txt"});
  log::CaptureSink sink;
  Result<std::uint64_t> n = extract_archive(dir_ / "enc.zip", dest_);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().display(), "archive error: read entry 0: No password provided");
  EXPECT_THAT(sink.messages(log::Level::Warn, kTarget), IsEmpty());
}

TEST_F(Extract, EncryptedEntryTakesPartInTheTopFolderSearch) {
  // A file at the top level means there is no top folder, whether or not it can be read: the
  // files before it land where a complete extraction would put them.
  write_file(dir_ / "src" / "Game" / "a.txt", "a");
  write_file(dir_ / "src" / "secret.txt", "secret");
  zip("src", {"-q", "../enc.zip", "Game/a.txt"});
  zip("src", {"-q", "-P", "pw", "../enc.zip", "secret.txt"});
  Result<std::uint64_t> n = extract_archive(dir_ / "enc.zip", dest_);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().display(), "archive error: read entry 1: No password provided");
  EXPECT_EQ(tree(dest_),
            (std::map<std::string, std::string>{{"Game", "<dir>"}, {"Game/a.txt", "a"}}));
}

TEST_F(Extract, UnsupportedMethodsFailAtTheirIndex) {
  // bzip2 is one the reader knows, but build archives use only stored and Deflate.
  for (const char* method : {"bzip2", "lzma"}) {
    SCOPED_TRACE(method);
    fs::remove_all(dest_);
    fs::path zip = make_zip(std::vector<Entry>{{"a.txt", "a"}, {"b.txt", "bbbb", method}});
    Result<std::uint64_t> n = extract_archive(zip, dest_);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().display(), "archive error: read entry 1: Compression method not supported");
    EXPECT_EQ(tree(dest_), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  }
}

TEST_F(Extract, CorruptDataFailsForTheEntrysPath) {
  enum Fault { kFlippedByte, kCutShort };
  struct Case {
    const char* method;
    Fault fault;
    std::string data;
    std::string reader_text;
    std::optional<std::size_t> written;  // how much reached the file, when that is certain
  };
  const std::string big(20000, 'z');
  // Pseudo-random text: its Deflate stream is long and varied, so a cut or a flipped byte lands
  // inside coded data rather than in a run of repeats.
  std::string mixed;
  std::uint32_t x = 12345;
  for (int i = 0; i < 40000; ++i) {
    x = x * 1103515245u + 12345u;
    mixed += static_cast<char>('0' + (x >> 16) % 64);
  }
  const Case cases[] = {
      // Stored data is delivered whole before the CRC-32 is compared.
      {"stored", kFlippedByte, "hello world", "CRC error", 11},
      {"deflated", kFlippedByte, big + "tail", "", std::nullopt},
      {"deflated", kFlippedByte, mixed, "", std::nullopt},
      // Data that ends early: what there is gets written, then the entry fails.
      {"stored", kCutShort, mixed, "CRC error", mixed.size() / 2},
      {"deflated", kCutShort, mixed, "Compressed data invalid", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.fault == kCutShort ? " cut short" : " flipped byte"));
    fs::remove_all(dest_);
    Entry bad{"Data/bad.bin", c.data, c.method};
    bad.corrupt = c.fault == kFlippedByte;
    bad.truncate = c.fault == kCutShort;
    fs::path zip = make_zip(std::vector<Entry>{{"ok.txt", "ok"}, bad, {"after.txt", "x"}});
    Result<std::uint64_t> n = extract_archive(zip, dest_);
    ASSERT_FALSE(n);
    const auto* io = n.error().get<LauncherError::Io>();
    ASSERT_NE(io, nullptr) << n.error().display();
    EXPECT_EQ(io->context, "extract file");
    EXPECT_EQ(io->path, dest_ / "Data" / "bad.bin");
    if (!c.reader_text.empty()) {
      EXPECT_EQ(io->source.text, c.reader_text);
    }
    EXPECT_TRUE(fs::exists(dest_ / "ok.txt"));
    EXPECT_TRUE(fs::exists(dest_ / "Data" / "bad.bin"));  // a partly written file stays
    EXPECT_FALSE(fs::exists(dest_ / "after.txt"));
    if (c.written) {
      EXPECT_EQ(read_file(dest_ / "Data" / "bad.bin").size(), *c.written);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// What other processes see during an extraction.

// The descriptors of this process that refer to `file`, with their close-on-exec flag.
std::vector<std::pair<int, bool>> descriptors_of(const fs::path& file) {
  std::vector<std::pair<int, bool>> out;
  const fs::path wanted = fs::canonical(file);
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (ec || target != wanted)
      continue;
    int fd = std::stoi(e.path().filename().string());
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
      out.emplace_back(fd, (flags & FD_CLOEXEC) != 0);
  }
  return out;
}

TEST_F(Extract, ArchiveDescriptorIsNotInheritedByProgramsStartedMeanwhile) {
  fs::path zip = make_zip(std::vector<Entry>{{"a.txt", "a"}});
  // The hook runs while the extraction holds the archive open, right before its first write.
  std::vector<std::pair<int, bool>> open_now;
  Result<std::uint64_t> n = extract_archive(zip, dest_, [&]() -> Result<void> {
    open_now = descriptors_of(zip);
    return {};
  });
  ASSERT_TRUE(n) << n.error().display();
  ASSERT_FALSE(open_now.empty()) << "the archive was not open during the extraction";
  for (const auto& [fd, cloexec] : open_now)
    EXPECT_TRUE(cloexec) << "descriptor " << fd << " would be inherited";
}

// ---------------------------------------------------------------------------------------------
// File modes on POSIX systems.

TEST_F(Extract, ExecuteBitsFromUnixAttributes) {
  struct Case {
    const char* name;
    int mode;  // as recorded; -1 for an entry made on a non-Unix system
    mode_t expected;
  };
  const Case cases[] = {
      {"run.sh", 0100755, 0755},
      {"data.txt", 0100644, 0644},
      {"owner-only.sh", 0100700, 0744},
      {"setuid.sh", 0104755, 0755},  // setuid, setgid and sticky never come through
      {"all.sh", 0107777, 0755},
      {"dos.exe", -1, 0644},
      {"link", 0120777, 0644},  // a link is written as plain data
  };
  std::vector<Entry> entries;
  for (const Case& c : cases)
    entries.push_back({c.name, "#!/bin/sh\n", "deflated", c.mode});
  ASSERT_TRUE(extract_archive(make_zip(entries), dest_));
  for (const Case& c : cases) {
    EXPECT_EQ(mode_of(dest_ / c.name), S_IFREG | c.expected) << c.name;
  }

  // Overwriting applies the new entry's bits: a former program that is now data loses them.
  ASSERT_TRUE(extract_archive(
      make_zip(std::vector<Entry>{{"run.sh", "text", "stored", 0100644}}, "second.zip"), dest_));
  EXPECT_EQ(mode_of(dest_ / "run.sh") & 07777, 0644u);
}

TEST_F(Extract, ZipToolScriptRunsAndLinksBecomeFiles) {
  write_file(dir_ / "src" / "Game" / "start.sh", "#!/bin/sh\necho started\n");
  write_file(dir_ / "src" / "Game" / "readme.txt", "read me");
  fs::permissions(dir_ / "src" / "Game" / "start.sh", static_cast<fs::perms>(0755));
  fs::create_symlink("readme.txt", dir_ / "src" / "Game" / "latest");
  zip("src", {"-q", "-r", "-y", "../build.zip", "Game"});

  Result<std::uint64_t> n = extract_archive(dir_ / "build.zip", dest_);
  ASSERT_TRUE(n) << n.error().display();
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(mode_of(dest_ / "start.sh") & 07777, 0755u);
  EXPECT_EQ(mode_of(dest_ / "readme.txt") & 07777, 0644u);
  EXPECT_TRUE(S_ISREG(mode_of(dest_ / "latest")));
  EXPECT_EQ(read_file(dest_ / "latest"), "readme.txt");
  auto script = platform::start_process({.program = dest_ / "start.sh",
                                         .arguments = {},
                                         .working_dir = {},
                                         .streams = platform::StandardStreams::Null,
                                         .own_session = false});
  ASSERT_TRUE(script) << script.error().message();
  EXPECT_EQ(script->wait().value_or(-1), 0);
}

}  // namespace
}  // namespace zarn
