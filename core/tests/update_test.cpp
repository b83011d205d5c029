#include "core/update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

#include "core/log.hpp"
#include "core/manifest_fetch.hpp"
#include "core/self_update.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_tool.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/studio_fixture.hpp"
#include "tests/support/zip_fixture.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::sha256_of;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A short, readable name for each event, so whole sequences can be compared.
std::string describe(const UpdateProgress& p) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, UpdateProgress::Downloading>)
          return "downloading";
        if constexpr (std::is_same_v<T, UpdateProgress::Verifying>)
          return "verifying";
        if constexpr (std::is_same_v<T, UpdateProgress::Extracting>)
          return "extracting";
        if constexpr (std::is_same_v<T, UpdateProgress::Finalizing>)
          return "finalizing";
        if constexpr (std::is_same_v<T, UpdateProgress::Complete>)
          return "complete " + v.version.raw;
      },
      p.value);
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file of the player's outside the update folders, where a planted link leads. A dangling
// link leads to a path where nothing is; otherwise the file holds `size` bytes.
struct Victim {
  fs::path path;
  bool dangling = false;
  std::string bytes;
  fs::perms perms = fs::perms::none;

  static Victim make(const fs::path& path, bool dangling, std::size_t size) {
    Victim v{path, dangling, dangling ? std::string() : std::string(size, 'V')};
    if (!dangling) {
      test_support::write_file(path, v.bytes);
      v.perms = fs::status(path).permissions();
    }
    return v;
  }
  // Nothing was written to it or done to its mode, and a dangling link brought no file about.
  void expect_untouched() const {
    if (dangling) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
      return;
    }
    EXPECT_EQ(read_file(path), bytes) << path;
    EXPECT_EQ(fs::status(path).permissions(), perms) << path;
  }
};

class InstallTest : public test_support::StudioFixture {
 protected:
  void SetUp() override {
    StudioFixture::SetUp();
    client_dir_ = dir_ / "games" / "Client";
    archive_ = make_zip({{"Build-1/game.exe", "MZ game"}, {"Build-1/data/realm.txt", "realms"}});
  }

  HttpClient client() {
    auto c = HttpClient::create(std::nullopt);
    EXPECT_TRUE(c);
    return std::move(*c);
  }

  // The bytes of a zip archive with the given (name, text) entries, written by Python's zipfile.
  std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    return test_support::zip_bytes(dir_, entries);
  }

  // The same from a whole entry list of zip_fixture.py (methods, modes and damage included).
  std::string make_zip_from_spec(const nlohmann::json& spec) {
    const fs::path out = dir_ / "fixture.zip";
    test_support::write_zip(out, spec);
    std::string bytes = read_file(out);
    fs::remove(out);
    return bytes;
  }

  static std::string manifest_text(std::string_view version, std::string_view download_url,
                                   std::string_view sha256) {
    nlohmann::ordered_json m = {{"version", version},
                                {"downloadUrl", download_url},
                                {"sha256", sha256},
                                {"serverStatus", "online"}};
    return m.dump();
  }

  Manifest publish(std::string_view version, std::string_view sha256,
                   std::string_view download_url = "builds/game.zip") {
    serve("/release/manifest.json", manifest_text(version, download_url, sha256));
    auto m = parse_manifest(manifest_text(version, download_url, sha256));
    EXPECT_TRUE(m) << m.error().display();
    return *m;
  }

  Result<InstalledBuild> install(const Manifest& m, std::string manifest_url = "") {
    if (manifest_url.empty())
      manifest_url = server_->url("/release/manifest.json");
    return install_build(sink_, m, manifest_url, client_dir_, client(), Channel::beta);
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : events_) {
      auto name = describe(e);
      if (names.empty() || name != "downloading" || names.back() != "downloading") {
        names.push_back(name);
      }
    }
    return names;
  }

  fs::path staging() const { return dir_ / "games" / ".zarn-launcher"; }

  // Installs build 1.0.0 from the test server.
  void install_old_build() {
    const std::string old_archive = make_zip({{"Build-1/game.exe", "MZ old"}});
    serve("/release/builds/game.zip", old_archive);
    ASSERT_TRUE(install(publish("1.0.0", sha256_of(old_archive))));
  }

  // Puts build 1.4.0 (the fixture's archive) and its manifest into a local folder, for a child
  // process to install from there; returns the folder.
  fs::path stage_local_build() {
    const fs::path local = dir_ / "local";
    test_support::write_file(local / "builds" / "game.zip", archive_);
    test_support::write_file(local / "manifest.json",
                             manifest_text("1.4.0", "builds/game.zip", sha256_of(archive_)));
    return local;
  }

  // Installs the build of stage_local_build()'s folder `local` in a child process
  // (InstallChild.Run) that runs under strace with the options `tracing`, for a test that kills
  // the child or fails its system calls from outside. Gives the child's end as run_tool does (-N
  // when signal N ended it); the text of a failure it met is in child_error().
  int install_in_traced_child(const fs::path& local, const std::vector<std::string>& tracing) {
    std::vector<std::string> command = {
        "env", "ZARN_CHILD_MANIFEST=" + (local / "manifest.json").string(),
        "ZARN_CHILD_CLIENT=" + client_dir_.string(),
        "ZARN_CHILD_ERROR=" + (dir_ / "child-error.txt").string(),
        // The leak check of a sanitizer build cannot run under a tracer, and fails the exit.
        "LSAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq"};
    command.insert(command.end(), tracing.begin(), tracing.end());
    command.push_back(fs::read_symlink("/proc/self/exe").string());
    command.push_back("--gtest_filter=InstallChild.Run");
    return test_support::run_tool(command);
  }
  std::string child_error() const { return read_file(dir_ / "child-error.txt"); }

  fs::path client_dir_;
  std::string archive_;
  std::vector<UpdateProgress> events_;
  std::function<void(const UpdateProgress&)> on_event_;
  ProgressSink sink_ = [this](UpdateProgress p) {
    if (on_event_)
      on_event_(p);
    events_.push_back(std::move(p));
  };
};

TEST_F(InstallTest, CleanInstallUnpacksRecordsAndCleansUp) {
  serve("/release/builds/game.zip", archive_);
  // The manifest's digest in capitals with blanks around it still matches.
  std::string digest = sha256_of(archive_);
  std::string shouted = digest;
  for (char& c : shouted)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Manifest m = publish("1.4.0", "  " + shouted + " \n");

  log::CaptureSink logs;
  auto built = install(m);
  ASSERT_TRUE(built) << built.error().display();

  EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game");
  EXPECT_EQ(read_file(client_dir_ / "data" / "realm.txt"), "realms");
  EXPECT_EQ(built->sha256, digest);
  EXPECT_EQ(built->channel, Channel::beta);
  EXPECT_TRUE(
      std::regex_match(*built->installed_at, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  auto recorded = read_installed_build(client_dir_);
  ASSERT_TRUE(recorded && *recorded);
  EXPECT_EQ((*recorded)->sha256, digest);
  EXPECT_EQ((*recorded)->version.raw, "1.4.0");

  // Only the staging folder, holding nothing but its lock file, stays beside the client folder.
  EXPECT_TRUE(fs::is_directory(staging()));
  EXPECT_THAT(names_in(staging()), ElementsAre("update.lock"));

  EXPECT_THAT(event_names(), ElementsAre("downloading", "verifying", "extracting", "finalizing",
                                         "complete 1.4.0"));
  auto& last_download = std::get<UpdateProgress::Downloading>(events_[events_.size() - 5].value);
  EXPECT_EQ(last_download.received, archive_.size());

  auto info = logs.messages(log::Level::Info, "zarn_core::update");
  ASSERT_FALSE(info.empty());
  EXPECT_EQ(info.front(), "downloading " + server_->url("/release/builds/game.zip") + " -> " +
                              (staging() / "ProjectZarn-1.4.0.zip").string());
  EXPECT_EQ(info.back(), "extracted 2 files into " + client_dir_.string());
  EXPECT_TRUE(logs.messages(log::Level::Warn, "zarn_core::update").empty());

  // The same version again installs again over the old files.
  events_.clear();
  auto again = install(m);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(event_names().back(), "complete 1.4.0");
}

TEST_F(InstallTest, RepublishedDigestDuringDownloadIsTheOneChecked) {
  serve("/release/builds/game.zip", archive_);
  Manifest m = publish("1.4.0", sha256_of(archive_));
  const std::string other(64, 'e');
  on_event_ = [&](const UpdateProgress& p) {
    if (!std::holds_alternative<UpdateProgress::Verifying>(p.value))
      return;
    publish("1.4.0", other);
    // A leftover name that a mismatch must clear as well.
    std::ofstream(staging() / "ProjectZarn-1.4.0.zip.tmp") << "stale";
  };

  auto built = install(m);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().display(),
            "checksum mismatch: expected " + other + ", got " + sha256_of(archive_));
  for (const char* name :
       {"ProjectZarn-1.4.0.zip", "ProjectZarn-1.4.0.zip.part", "ProjectZarn-1.4.0.zip.tmp"}) {
    EXPECT_FALSE(fs::exists(staging() / name)) << name;
  }
  EXPECT_FALSE(fs::exists(client_dir_ / "game.exe"));
  EXPECT_EQ(event_names().back(), "verifying");
}

TEST_F(InstallTest, AnotherVersionOrNoManifestAtTheRecheckFallsBackToTheStartedOne) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string warning;
  };
  const Case cases[] = {
      {"version changed", [&] { publish("1.5.0", std::string(64, 'f')); },
       "manifest version changed during download (1.4.0 -> 1.5.0); verifying against the "
       "started build"},
      {"manifest gone", [&] { fs::remove(dir_ / "www" / "release" / "manifest.json"); },
       "could not refresh manifest for checksum (network error: GET " +
           server_->url("/release/manifest.json") +
           ": server returned HTTP 404 Not Found); using the copy from install start"},
  };
  serve("/release/builds/game.zip", archive_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = publish("1.4.0", sha256_of(archive_));
    on_event_ = [&](const UpdateProgress& p) {
      if (std::holds_alternative<UpdateProgress::Verifying>(p.value))
        c.change();
    };
    log::CaptureSink logs;
    auto built = install(m);
    ASSERT_TRUE(built) << built.error().display();
    EXPECT_EQ(built->version.raw, "1.4.0");
    EXPECT_THAT(logs.messages(log::Level::Warn, "zarn_core::update"), ElementsAre(c.warning));
  }
}

TEST_F(InstallTest, RelativeDownloadUrlNextToALocalManifest) {
  fs::path local = dir_ / "local";
  fs::create_directories(local / "builds");
  std::ofstream(local / "builds" / "game.zip", std::ios::binary) << archive_;
  std::string text = manifest_text("2.0.0", "builds/game.zip", sha256_of(archive_));
  std::ofstream(local / "manifest.json") << text;
  auto built = install(*parse_manifest(text), (local / "manifest.json").string());
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game");
}

TEST_F(InstallTest, FailedExtractionLeavesTheArchiveForTheNextRunWithoutRefetching) {
  serve("/release/builds/game.zip", archive_);
  Manifest m = publish("1.4.0", sha256_of(archive_));
  // A file where the client folder should be makes the extraction fail.
  fs::create_directories(client_dir_.parent_path());
  std::ofstream(client_dir_) << "in the way";
  auto first = install(m);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), LauncherError::Kind::Io);
  EXPECT_TRUE(fs::exists(staging() / "ProjectZarn-1.4.0.zip"));
  EXPECT_EQ(event_names().back(), "extracting");

  fs::remove(client_dir_);
  server_->clear_requests();
  events_.clear();
  auto second = install(m);
  ASSERT_TRUE(second) << second.error().display();
  auto asked = server_->requests_for("/release/builds/game.zip");
  ASSERT_EQ(asked.size(), 1u);
  // The request asks only for what lies past the complete file; the server answers 416.
  EXPECT_EQ(asked[0].header("range"), "bytes=" + std::to_string(archive_.size()) + "-");
  for (const auto& e : events_) {
    if (auto* d = std::get_if<UpdateProgress::Downloading>(&e.value)) {
      EXPECT_EQ(d->received, archive_.size());
    }
  }
  EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game");
}

// The studio republished a fixed archive of the same version after an extraction failed: the
// archive left in the staging folder no longer is the one published, and the first Update fetches
// the new one whole (its validator no longer matches) instead of failing its checksum first.
TEST_F(InstallTest, ARepublishedBuildLeftByAFailedExtractionIsFetchedAfresh) {
  serve("/release/builds/game.zip", archive_);
  Manifest m = publish("1.4.0", sha256_of(archive_));
  fs::create_directories(client_dir_.parent_path());
  std::ofstream(client_dir_) << "in the way";
  ASSERT_FALSE(install(m));
  ASSERT_TRUE(fs::exists(staging() / "ProjectZarn-1.4.0.zip"));
  EXPECT_TRUE(fs::exists(staging() / "ProjectZarn-1.4.0.zip.validator"));

  fs::remove(client_dir_);
  const std::string fixed = make_zip({{"Build-1/game.exe", "MZ game, fixed"}});
  serve("/release/builds/game.zip", fixed);
  m = publish("1.4.0", sha256_of(fixed));
  server_->clear_requests();
  log::CaptureSink logs;
  auto second = install(m);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->sha256, sha256_of(fixed));
  EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game, fixed");
  auto asked = server_->requests_for("/release/builds/game.zip");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].header("range"), "bytes=" + std::to_string(archive_.size()) + "-");
  EXPECT_TRUE(asked[0].header("if-range"));
  EXPECT_THAT(logs.messages(log::Level::Warn, "zarn_core::update"),
              ElementsAre("download " + server_->url("/release/builds/game.zip") +
                          ": server ignored Range; restarting from 0"));
  // Installed, the archive is gone and with it what was kept to resume it.
  EXPECT_THAT(names_in(staging()), ElementsAre("update.lock"));
}

// An update from A to B killed during the extraction left version.json naming A over a folder
// holding parts of both, and the page offered to play that. The record goes before the first
// file changes; the next run completes the update.
TEST_F(InstallTest, AnInterruptedUpdateLeavesNoRecordOfTheOldBuild) {
  const std::string old_archive = make_zip({{"Build-1/game.exe", "MZ old"}});
  serve("/release/builds/game.zip", old_archive);
  ASSERT_TRUE(install(publish("1.3.0", sha256_of(old_archive))));
  ASSERT_TRUE(read_installed_build(client_dir_).value());

  serve("/release/builds/game.zip", archive_);
  Manifest next = publish("1.4.0", sha256_of(archive_));
  // A file where the archive's folder "data" goes stops the extraction after game.exe.
  std::ofstream(client_dir_ / "data") << "in the way";
  ASSERT_FALSE(install(next));
  EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game");
  auto record = read_installed_build(client_dir_);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_value());

  fs::remove(client_dir_ / "data");
  auto again = install(next);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(read_installed_build(client_dir_).value()->version.display(), "1.4.0");
}

// A failed update removed version.json before the extraction began, so an archive refused
// before it wrote anything turned a good installation into "Not installed", offline too.
TEST_F(InstallTest, AnArchiveRefusedBeforeAnyWriteKeepsTheOldBuild) {
  test_support::write_file(dir_ / "src" / "game.exe", "MZ new");
  ASSERT_EQ(
      test_support::run_tool({"zip", "-q", "-P", "pw", "../enc.zip", "game.exe"}, dir_ / "src"), 0);
  const std::string encrypted = read_file(dir_ / "enc.zip");
  const nlohmann::json bzip2 = {{{"name", "game.exe"}, {"data", "MZ new"}, {"method", "bzip2"}}};
  struct Case {
    std::string name;
    std::string archive;
    std::string error;
  };
  const Case cases[] = {
      {"not a zip", "MZ this is no zip archive at all",
       ": " + (staging() / "ProjectZarn-1.4.0.zip").string() + ": Not a zip archive"},
      {"encrypted first entry", encrypted, ": read entry 0: No password provided"},
      {"unsupported method at index 0", make_zip_from_spec(bzip2),
       ": read entry 0: Compression method not supported"},
  };
  const std::string old_archive = make_zip({{"Build-1/game.exe", "MZ old"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve("/release/builds/game.zip", old_archive);
    ASSERT_TRUE(install(publish("1.0.0", sha256_of(old_archive))));
    const std::string record = read_file(client_dir_ / "version.json");

    serve("/release/builds/game.zip", c.archive);
    auto failed = install(publish("1.4.0", sha256_of(c.archive)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), LauncherError::Kind::Archive);
    EXPECT_THAT(failed.error().display(), ::testing::EndsWith(c.error));
    EXPECT_EQ(read_file(client_dir_ / "version.json"), record);
    auto kept = read_installed_build(client_dir_);
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->version.raw, "1.0.0");
    EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ old");
  }
}

// Run in a child process under strace by the tests that kill it or fail its system calls:
// installs the build of the local manifest ZARN_CHILD_MANIFEST into ZARN_CHILD_CLIENT, and
// writes a failure's text to ZARN_CHILD_ERROR when that is set. Does nothing in a normal test run.
TEST(InstallChild, Run) {
  const char* manifest_path = std::getenv("ZARN_CHILD_MANIFEST");
  const char* client_dir = std::getenv("ZARN_CHILD_CLIENT");
  if (manifest_path == nullptr || client_dir == nullptr)
    GTEST_SKIP() << "only run as a child process";
  auto manifest = parse_manifest(read_file(manifest_path));
  ASSERT_TRUE(manifest);
  auto client = HttpClient::create(std::nullopt);
  ASSERT_TRUE(client);
  auto built = install_build([](UpdateProgress) {}, *manifest, manifest_path, client_dir, *client,
                             Channel::release);
  if (const char* error_file = std::getenv("ZARN_CHILD_ERROR"); error_file != nullptr && !built)
    std::ofstream(error_file) << built.error().display();
  ASSERT_TRUE(built) << built.error().display();
}

// The other side of the rule above: once the extraction has written a file of the new build, a
// launcher killed there leaves no record that names the old build over the mixed files. strace
// kills the child as it opens the build's second file, after game.exe.
TEST_F(InstallTest, AKilledExtractionLeavesNoRecord) {
  if (test_support::run_tool({"strace", "-V"}) != 0)
    GTEST_SKIP() << "strace is not installed";
  ASSERT_NO_FATAL_FAILURE(install_old_build());
  const fs::path local = stage_local_build();
  const int status = install_in_traced_child(
      local, {"-o", "/dev/null", "-P", (client_dir_ / "data" / "realm.txt").string(), "-e",
              "trace=openat", "-e", "inject=openat:signal=SIGKILL"});
  ASSERT_EQ(status, -SIGKILL);
  EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game");
  EXPECT_FALSE(fs::exists(client_dir_ / "data" / "realm.txt"));
  auto record = read_installed_build(client_dir_);
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->has_value());

  // The killed launcher's lock went with it: the next run completes the update.
  auto again = install(*parse_manifest(read_file(local / "manifest.json")),
                       (local / "manifest.json").string());
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(read_installed_build(client_dir_).value()->version.raw, "1.4.0");
}

// Where a folder of this machine lies on a file system that takes the given branch of the
// extraction's flush, for the tests below: tmpfs (/dev/shm, or TMPDIR) is synced file by file,
// as FUSE and network file systems are; ext4, XFS and btrfs (TMPDIR, or the test's working
// folder in the build tree) as a whole. Empty when the machine has none.
fs::path folder_for_sync_branch(bool whole) {
  auto takes = [whole](const fs::path& folder) {
    struct statfs st {};
    if (::statfs(folder.c_str(), &st) != 0)
      return false;
    const auto type = static_cast<unsigned long>(st.f_type);
    if (whole)
      return type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC || type == BTRFS_SUPER_MAGIC;
    return type == TMPFS_MAGIC;
  };
  for (const fs::path& folder :
       {fs::temp_directory_path(), whole ? fs::current_path() : "/dev/shm"})
    if (takes(folder))
      return folder;
  return {};
}

// A power cut after a record whose files had never been synced kept the record and lost the
// files. Each file of the build is now brought to the disk before the record, the way its file
// system needs: with its metadata (fsync, since fdatasync may leave out the execute bits) where
// files are synced one by one, its data written back (sync_file_range) and one syncfs where the
// file system is synced as a whole. A file whose sync fails fails the update with the file's
// path, and no record names the build. Both branches run, each on a file system of its own kind
// whatever TMPDIR is; the system calls are the real ones, seen and failed by strace.
TEST_F(InstallTest, EachFileIsSyncedBeforeTheRecordAndAFailedSyncWritesNone) {
  if (test_support::run_tool({"strace", "-V"}) != 0)
    GTEST_SKIP() << "strace is not installed";
  struct Branch {
    const char* name;
    bool whole;
    const char* file_call;  // the call that brings one file to the disk
  };
  const fs::path local = stage_local_build();
  std::vector<std::string> ran;
  for (const Branch& branch : {Branch{"file by file", false, "fsync"},
                               Branch{"whole file system", true, "sync_file_range"}}) {
    SCOPED_TRACE(branch.name);
    const fs::path base = folder_for_sync_branch(branch.whole);
    if (base.empty()) {
      std::cout << "sync branch \"" << branch.name << "\" not run: no folder of that kind here\n";
      continue;
    }
    test_support::ScratchDir scratch(base, "sync-branch");
    client_dir_ = fs::canonical(scratch.path()) / "Client";
    const fs::path trace = dir_ / "sync.trace";
    const std::vector<std::string> files = {(client_dir_ / "game.exe").string(),
                                            (client_dir_ / "data" / "realm.txt").string()};

    // Seen: every file gets its own call, never fdatasync; the folders (file by file) or the
    // file system (as a whole) follow.
    ASSERT_NO_FATAL_FAILURE(install_old_build());
    ASSERT_EQ(install_in_traced_child(local, {"-y", "-o", trace.string(), "-e",
                                              "trace=fsync,fdatasync,sync_file_range,syncfs"}),
              0)
        << child_error();
    const std::string calls = read_file(trace);
    for (const std::string& file : files) {
      // The write-back is waited for: without the wait the data may still be on its way. (The
      // call may be cut in two by another thread's line, so only its start is matched.)
      const std::string call = branch.whole ? "sync_file_range\\([0-9]+<" + file +
                                                  ">, 0, 0, [A-Z_|]*SYNC_FILE_RANGE_WAIT_AFTER"
                                            : "fsync\\([0-9]+<" + file + ">";
      EXPECT_THAT(calls, ::testing::ContainsRegex(call)) << calls;
      EXPECT_THAT(calls, ::testing::Not(::testing::ContainsRegex("fdatasync\\([0-9]+<" + file)));
    }
    if (branch.whole) {
      EXPECT_THAT(calls, HasSubstr("syncfs("));
    } else {
      EXPECT_THAT(calls,
                  ::testing::ContainsRegex("fsync\\([0-9]+<" + client_dir_.string() + "/data>"));
    }
    EXPECT_EQ(read_installed_build(client_dir_).value()->version.raw, "1.4.0");

    // Failed: the sync of one file answers EIO, and the update fails with that file's path.
    fs::remove_all(client_dir_);
    fs::remove(dir_ / "child-error.txt");
    ASSERT_NO_FATAL_FAILURE(install_old_build());
    EXPECT_NE(
        install_in_traced_child(local, {"-o", "/dev/null", "-P", files[1], "-e",
                                        std::string("trace=") + branch.file_call, "-e",
                                        std::string("inject=") + branch.file_call + ":error=EIO"}),
        0);
    EXPECT_EQ(child_error(), "sync file (" + files[1] + "): Input/output error");
    auto record = read_installed_build(client_dir_);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->has_value());
    ran.push_back(branch.name);
  }
  std::cout << "sync branches run: " << ::testing::PrintToString(ran) << "\n";
  EXPECT_FALSE(ran.empty()) << "neither branch has a file system on this machine";
}

// Where the client folder's file system takes no sync of folders (fsync answers EINVAL), the
// extraction went on, but the removal of the old record before it failed the update with "sync
// dir": the first update there removed the record and failed, only the second one went
// through. The answer is a real one of the system call, injected by strace into every sync of
// the client folder.
TEST_F(InstallTest, AClientFolderThatTakesNoSyncFailsNoUpdate) {
  if (test_support::run_tool({"strace", "-V"}) != 0)
    GTEST_SKIP() << "strace is not installed";
  ASSERT_NO_FATAL_FAILURE(install_old_build());
  const fs::path local = stage_local_build();
  const fs::path trace = dir_ / "strace.txt";
  const int status =
      install_in_traced_child(local, {"-o", trace.string(), "-P", client_dir_.string(), "-e",
                                      "trace=fsync", "-e", "inject=fsync:error=EINVAL"});
  EXPECT_THAT(read_file(trace), HasSubstr("EINVAL (Invalid argument) (INJECTED)"));
  EXPECT_EQ(status, 0) << child_error();
  EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game");
  auto record = read_installed_build(client_dir_);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->version.raw, "1.4.0");
}

// A second launcher started during an update resumed from the partial file that the first was
// still writing (or cleared it away as abandoned, for another version), and one of them failed
// to finalize the download. It is now refused at once, and the first is not disturbed.
TEST_F(InstallTest, ASecondLauncherIsRefusedWhileTheFirstUpdates) {
  serve("/release/builds/game.zip", archive_);
  server_->set_fault("/release/builds/game.zip", {.slow_chunk = 8, .slow_delay = 20ms});
  Manifest m = publish("1.4.0", sha256_of(archive_));
  const fs::path part = staging() / "ProjectZarn-1.4.0.zip.part";
  Result<InstalledBuild> first = fail(LauncherError::update_in_progress());
  std::thread first_launcher([&] { first = install(m); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::error_code ec;
  while ((fs::file_size(part, ec) == 0 || ec) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);

  // The same version would resume from the partial file, another would clear it away.
  std::vector<std::string> refusals;
  std::size_t other_events = 0;
  for (const char* version : {"1.4.0", "1.5.0"}) {
    auto other = parse_manifest(manifest_text(version, "builds/game.zip", sha256_of(archive_)));
    auto second =
        install_build([&](UpdateProgress) { ++other_events; }, *other,
                      server_->url("/release/manifest.json"), client_dir_, client(), Channel::beta);
    refusals.push_back(second ? "installed " + second->version.raw : second.error().display());
  }
  const bool part_kept = fs::exists(part);
  first_launcher.join();

  const std::string refusal =
      "lock staging dir (" + staging().string() + "): another launcher is updating here";
  EXPECT_THAT(refusals, ElementsAre(refusal, refusal));
  EXPECT_EQ(other_events, 0u);
  EXPECT_TRUE(part_kept);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game");
  auto record = read_installed_build(client_dir_);
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->version.raw, "1.4.0");
  EXPECT_EQ(server_->requests_for("/release/builds/game.zip").size(), 1u);
}

// Archives of versions the player skipped piled up in the staging folder, a whole build each.
TEST_F(InstallTest, ADownloadOfAnotherVersionRemovesAbandonedOnes) {
  const std::vector<std::string> abandoned = {"ProjectZarn-1.2.0.zip", "ProjectZarn-1.3.0.zip.part",
                                              "ProjectZarn-1.3.0.zip.validator",
                                              "ProjectZarn-1.3.1.zip.tmp"};
  for (const std::string& name : abandoned)
    test_support::write_file(staging() / name, "left over");
  for (const char* name : {"notes.txt", "ProjectZarn-1.3.0.txt"})
    test_support::write_file(staging() / name, "not ours");
  // The partial file of the version being installed is resumed, not removed.
  test_support::write_file(staging() / "ProjectZarn-1.4.0.zip.part", archive_.substr(0, 10));
  serve("/release/builds/game.zip", archive_);
  log::CaptureSink logs;
  ASSERT_TRUE(install(publish("1.4.0", sha256_of(archive_))));

  EXPECT_THAT(names_in(staging()),
              ElementsAre("ProjectZarn-1.3.0.txt", "notes.txt", "update.lock"));
  std::vector<std::string> removed, expected;
  for (const std::string& line : logs.messages(log::Level::Info, "zarn_core::update")) {
    if (line.starts_with("removing abandoned download "))
      removed.push_back(line);
  }
  for (const std::string& name : abandoned)
    expected.push_back("removing abandoned download " + (staging() / name).string());
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, expected);
  EXPECT_EQ(server_->requests_for("/release/builds/game.zip").at(0).header("range"), "bytes=10-");
}

// The staging folder's names are the engine's only way to the disk: a link planted under any of
// them, to a file of the player's that is larger than the archive or to nowhere, is removed
// without being followed, and the update goes on; nothing outside the folder is written or
// created. Refused instead, the link failed every update until the player removed it by hand. A
// local source goes straight to the archive's name and meets the same rule.
TEST_F(InstallTest, ALinkUnderADownloadNameInTheStagingFolderIsRemoved) {
  serve("/release/builds/game.zip", archive_);
  const fs::path local = dir_ / "local";
  test_support::write_file(local / "builds" / "game.zip", archive_);
  test_support::write_file(local / "manifest.json",
                           manifest_text("1.4.0", "builds/game.zip", sha256_of(archive_)));
  struct Case {
    std::string suffix;
    bool dangling;
    bool local_source;
  };
  const fs::path archive = staging() / "ProjectZarn-1.4.0.zip";
  const Case cases[] = {
      {".part", false, false},
      {".part", true, false},
      {"", false, false},
      {"", true, false},
      {".tmp", false, false},
      {".validator", false, false},
      {"update.lock", false, false},
      {"", false, true},
      {"", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix + (c.dangling ? " dangling" : " to a file") +
                 (c.local_source ? " local" : ""));
    fs::remove_all(staging());
    fs::remove_all(dir_ / "player");
    fs::remove_all(client_dir_);
    fs::create_directories(staging());
    const Victim victim =
        Victim::make(dir_ / "player" / "notes.txt", c.dangling, archive_.size() * 4);
    const fs::path link = c.suffix == "update.lock" ? staging() / "update.lock"
                                                    : fs::path(archive.string() + c.suffix);
    fs::create_symlink(victim.path, link);
    log::CaptureSink logs;

    auto installed = c.local_source ? install(*parse_manifest(read_file(local / "manifest.json")),
                                              (local / "manifest.json").string())
                                    : install(publish("1.4.0", sha256_of(archive_)));
    ASSERT_TRUE(installed) << installed.error().display();
    victim.expect_untouched();
    EXPECT_EQ(read_file(client_dir_ / "game.exe"), "MZ game");
    EXPECT_THAT(logs.messages(log::Level::Warn, "zarn_core::update"),
                ElementsAre("removing " + link.string() + ": not a regular file"));
  }
}

// Two launchers share only the disk. A game that one of them started and an update that the
// other runs on the same client folder refuse each other, whichever came first, and each gives
// the other way again once it is over.
TEST_F(InstallTest, AGameAndAnUpdateOfTheSameClientFolderExcludeEachOther) {
  serve("/release/builds/game.zip", archive_);
  Manifest m = publish("1.4.0", sha256_of(archive_));
  fs::create_directories(client_dir_);
  {
    auto game = lock_client_for_play(client_dir_);
    ASSERT_TRUE(game) << game.error().display();
    ASSERT_TRUE(game->file.is_open());
    auto other_game = lock_client_for_play(client_dir_);  // games do not keep each other out
    ASSERT_TRUE(other_game && other_game->file.is_open());
    auto refused = install(m);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), LauncherError::Kind::Launch);
    EXPECT_EQ(refused.error().display(), "launch error: close the game before updating");
    EXPECT_TRUE(server_->requests_for("/release/builds/game.zip").empty());
    EXPECT_TRUE(events_.empty());
  }

  server_->set_fault("/release/builds/game.zip", {.slow_chunk = 8, .slow_delay = 20ms});
  const fs::path part = staging() / "ProjectZarn-1.4.0.zip.part";
  Result<InstalledBuild> update = fail(LauncherError::update_in_progress());
  std::thread updater([&] { update = install(m); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::error_code ec;
  while ((fs::file_size(part, ec) == 0 || ec) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  auto game = lock_client_for_play(client_dir_);
  updater.join();
  ASSERT_FALSE(game);
  EXPECT_EQ(game.error().kind(), LauncherError::Kind::UpdateInProgress);
  ASSERT_TRUE(update) << update.error().display();
  auto after = lock_client_for_play(client_dir_);
  ASSERT_TRUE(after && after->file.is_open());
}

// Where no lock can be had the game is not kept from starting (an update could not run there
// either): one Warn line once it has started, and no folder is made beside a client folder that
// has no parent.
TEST_F(InstallTest, WithoutAStagingFolderTheGameStartsUnguarded) {
  const fs::path nowhere = dir_ / "missing" / "Client";
  log::CaptureSink logs;
  auto game = lock_client_for_play(nowhere);
  ASSERT_TRUE(game) << game.error().display();
  EXPECT_FALSE(game->file.is_open());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_TRUE(logs.lines().empty());
  game->warn_if_unlocked();
  EXPECT_THAT(
      logs.messages(log::Level::Warn, "zarn_core::update"),
      ElementsAre("cannot lock " + (dir_ / "missing" / ".zarn-launcher" / "update.lock").string() +
                  " (No such file or directory); starting the game without it"));
}

TEST_F(InstallTest, VersionTextsBecomeOnePlainFileName) {
  EXPECT_EQ(file_name_version("1.4.2"), "1.4.2");
  EXPECT_EQ(file_name_version("v2.0-rc/1&x%y+b_7"), "v2.0-rc_1_x_y+b_7");
  EXPECT_EQ(file_name_version("1.0-\xc3\xa9"), "1.0-__");

  serve("/release/builds/game.zip", archive_);
  std::string weird = "1.0.0-a/b&c%d";
  Manifest m = publish(weird, sha256_of(archive_));
  // Keep the archive: the extraction is made to fail, so the file name can be seen.
  fs::create_directories(client_dir_.parent_path());
  std::ofstream(client_dir_) << "in the way";
  ASSERT_FALSE(install(m));
  EXPECT_TRUE(fs::exists(staging() / "ProjectZarn-1.0.0-a_b_c_d.zip"));
}

TEST(StagingDir, BesideTheClientFolder) {
  EXPECT_EQ(staging_dir("/games/Client"), "/games/.zarn-launcher");
  EXPECT_EQ(staging_dir("/games/Client/"), "/games/.zarn-launcher");
  EXPECT_EQ(staging_dir("/"), "/.zarn-launcher");
  EXPECT_EQ(staging_dir("ProjectZarn"), ".zarn-launcher");
  EXPECT_EQ(staging_dir("cfg/ProjectZarn"), "cfg/.zarn-launcher");
}

TEST_F(InstallTest, DiscardDownloadRemovesAllThreeNamesAndNeverFails) {
  fs::create_directories(staging());
  fs::path archive = staging() / "ProjectZarn-1.zip";
  std::ofstream(archive) << "a";
  std::ofstream(staging() / "ProjectZarn-1.zip.tmp") << "t";
  std::ofstream(validator_path(archive)) << "total 1\n";
  log::CaptureSink logs;
  discard_download(archive);
  EXPECT_TRUE(fs::is_empty(staging()));
  // A folder in the way is reported and the other names are still tried.
  fs::create_directories(staging() / "ProjectZarn-1.zip.part" / "x");
  std::ofstream(archive) << "a";
  discard_download(archive);
  EXPECT_FALSE(fs::exists(archive));
  auto warnings = logs.messages(log::Level::Warn, "zarn_core::update");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], HasSubstr("could not remove " + archive.string() + ".part: "));
}

class InstallerTest : public InstallTest {
 protected:
  Result<DownloadedInstaller> fetch_held(const std::string& sha256,
                                         std::string download_url = "setup.exe",
                                         std::string manifest_url = "") {
    if (manifest_url.empty())
      manifest_url = server_->url("/release/manifest.json");
    LauncherRelease release{*Version::parse("0.3.0-beta/2"), std::move(download_url), sha256,
                            std::nullopt};
    return download_installer(sink_, release, manifest_url, folder(), client());
  }
  // The installer's path, its folder's lock let go at once.
  Result<fs::path> fetch(const std::string& sha256, std::string download_url = "setup.exe",
                         std::string manifest_url = "") {
    return fetch_held(sha256, std::move(download_url), std::move(manifest_url))
        .map([](DownloadedInstaller got) { return std::move(got.path); });
  }
  fs::path folder() const { return dir_ / "tmp" / "zarn-launcher-updates"; }
  const std::string installer_ = "installer bytes";
};

TEST_F(InstallerTest, VerifiedInstallerStaysInANewFolder) {
  serve("/release/setup.exe", installer_);
  log::CaptureSink logs;
  auto path = fetch("\t" + sha256_of(installer_) + "\r\n");
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(*path, folder() / "ProjectZarn-launcher-0.3.0-beta_2-setup.exe");
  EXPECT_EQ(read_file(*path), installer_);
  EXPECT_EQ(event_names().back(), "verifying");
  EXPECT_THAT(logs.messages(log::Level::Info, "zarn_core::self_update"),
              ElementsAre("downloading launcher 0.3.0-beta/2 from " +
                          server_->url("/release/setup.exe") + " -> " + path->string()));
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
}

// With TMPDIR=/tmp the installer folder lies where every local user may create names: one could
// have made it first, or put a link there, and swapped the verified installer before it starts.
TEST_F(InstallerTest, OnlyAFolderOfTheUsersOwnIsUsed) {
  serve("/release/setup.exe", installer_);
  const fs::path theirs = dir_ / "theirs";
  fs::create_directories(theirs);
  fs::create_directories(folder().parent_path());
  fs::create_directory_symlink(theirs, folder());
  auto linked = fetch(sha256_of(installer_));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().display(), "launcher update error: refusing installer folder " +
                                          folder().string() + ": it is a link");
  EXPECT_TRUE(fs::is_empty(theirs));
  fs::remove(folder());

  // One of ours that an older launcher made under the usual umask is tightened and used.
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  auto ours = fetch(sha256_of(installer_));
  ASSERT_TRUE(ours) << ours.error().display();
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  fs::remove_all(folder());

  fs::create_directory(folder());
  if (::chown(folder().c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "giving a folder to another user needs root";
  auto foreign = fetch(sha256_of(installer_));
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().display(), "launcher update error: refusing installer folder " +
                                           folder().string() + ": it belongs to another user");
  EXPECT_TRUE(fs::is_empty(folder()));
}

// Another user planted a link in an installer folder that was left open to everyone, under the
// installer's name or its .part's, to a file of the player's larger than the installer or to
// nowhere. The folder is not trusted: it is tightened and emptied, so the link goes unfollowed
// and the installer that is verified (and later run) is the one downloaded.
TEST_F(InstallerTest, AFolderOpenToOthersIsStartedAfresh) {
  serve("/release/setup.exe", installer_);
  const fs::path installer = folder() / "ProjectZarn-launcher-0.3.0-beta_2-setup.exe";
  for (const std::string suffix : {".part", ""}) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(suffix + (dangling ? " dangling" : " to a file"));
      fs::remove_all(folder());
      fs::remove_all(dir_ / "player");
      fs::create_directories(folder());
      fs::permissions(folder(), fs::perms::all);
      const Victim victim =
          Victim::make(dir_ / "player" / "bin" / "tool", dangling, installer_.size() * 8);
      fs::create_symlink(victim.path, installer.string() + suffix);
      log::CaptureSink logs;

      auto held = fetch_held(sha256_of(installer_));
      ASSERT_TRUE(held) << held.error().display();
      EXPECT_EQ(held->path, installer);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installer)));
      EXPECT_EQ(read_file(installer), installer_);
      EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
      EXPECT_THAT(names_in(folder()),
                  ElementsAre(installer.filename(), installer.filename().string() + ".validator",
                              "update.lock"));
      victim.expect_untouched();
      EXPECT_THAT(logs.messages(log::Level::Warn, "zarn_core::self_update"),
                  ElementsAre("installer folder " + folder().string() +
                              " was open to other users; starting it afresh"));
    }
  }
}

// In a folder that is the player's alone a link can stand only if something of the player's put
// it there; the engine still neither writes through it nor hands it on as the installer, and it
// no longer fails every self-update either: the link goes, what it leads to stays.
TEST_F(InstallerTest, ALinkInAPrivateFolderIsRemoved) {
  serve("/release/setup.exe", installer_);
  const fs::path installer = folder() / "ProjectZarn-launcher-0.3.0-beta_2-setup.exe";
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  const Victim victim = Victim::make(dir_ / "player" / "tool", false, installer_.size() * 8);
  fs::create_symlink(victim.path, installer);
  auto path = fetch(sha256_of(installer_));
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(read_file(installer), installer_);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(installer)));
  victim.expect_untouched();
}

// Run as another user by AFolderThatCannotBeEmptiedIsMovedAside: fetches the installer into
// ZARN_CHILD_FOLDER from ZARN_CHILD_URL as the user nobody. Does nothing in a normal test run.
TEST(InstallerChild, RunAsNobody) {
  const char* folder = std::getenv("ZARN_CHILD_FOLDER");
  const char* url = std::getenv("ZARN_CHILD_URL");
  if (folder == nullptr || url == nullptr)
    GTEST_SKIP() << "only run as a child process";
  ASSERT_EQ(::setgid(65534), 0);
  ASSERT_EQ(::setuid(65534), 0);
  auto client = HttpClient::create(std::nullopt);
  ASSERT_TRUE(client);
  LauncherRelease release{*Version::parse("0.3.0"), url, std::getenv("ZARN_CHILD_SHA256"),
                          std::nullopt};
  log::CaptureSink logs;
  auto got = download_installer([](UpdateProgress) {}, release, url, folder, *client);
  ASSERT_TRUE(got) << got.error().display();
  const auto warnings = logs.messages(log::Level::Warn, "zarn_core::self_update");
  ASSERT_EQ(warnings.size(), 1u);
  std::ofstream(std::string(folder) + ".warning") << warnings[0];
}

// An installer folder of the player's that was open to others and holds another user's folder
// with entries of its own cannot be emptied. Tightened but still full, it used to pass as private
// on every later run, and what was planted failed every self-update (and so Install and Play,
// which a required launcher update blocks). It is moved aside and made afresh, once.
TEST_F(InstallerTest, AFolderThatCannotBeEmptiedIsMovedAside) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "another user's entry and a second user to run as need root";
  serve("/release/setup.exe", installer_);
  // The player is nobody here, root the other user; both reach the scratch folder.
  const fs::path parent = folder().parent_path();
  fs::create_directories(folder());
  for (fs::path p = folder(); p != dir_.parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
  ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
  fs::permissions(folder(), fs::perms::all);
  const fs::path planted = folder() / "ProjectZarn-launcher-0.3.0-setup.exe.part";
  test_support::write_file(planted / "inside", "root's");
  fs::permissions(planted, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);

  const pid_t child = test_support::start_test_child(
      "InstallerChild.RunAsNobody", {"ZARN_CHILD_FOLDER=" + folder().string(),
                                     "ZARN_CHILD_URL=" + server_->url("/release/setup.exe"),
                                     "ZARN_CHILD_SHA256=" + sha256_of(installer_)});
  ASSERT_GE(child, 0);
  const int status = test_support::wait_for_child(child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  std::vector<std::string> aside;
  for (const std::string& name : names_in(parent)) {
    if (name.starts_with("zarn-launcher-updates.abandoned-"))
      aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(parent / aside[0] / planted.filename() / "inside"));
  EXPECT_EQ(read_file(folder() / "ProjectZarn-launcher-0.3.0-setup.exe"), installer_);
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(read_file(folder().string() + ".warning"),
            "installer folder " + folder().string() +
                " was open to other users and could not be emptied (Permission denied); moved it "
                "aside to " +
                (parent / aside[0]).string() + " and starting afresh");
}

TEST_F(InstallerTest, ASecondLauncherIsRefusedWhileTheFolderIsInUse) {
  serve("/release/setup.exe", installer_);
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  {
    auto held = lock_update_folder(folder(), "held by the other launcher");
    ASSERT_TRUE(held) << held.error().display();
    auto refused = fetch(sha256_of(installer_));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "lock installer dir (" + folder().string() + "): another launcher is updating here");
    EXPECT_THAT(names_in(folder()), ElementsAre("update.lock"));
  }
  auto path = fetch(sha256_of(installer_));
  ASSERT_TRUE(path) << path.error().display();
}

TEST_F(InstallerTest, MismatchRemovesTheFileAndNamesBothDigests) {
  serve("/release/setup.exe", installer_);
  std::string wrong(64, 'A');
  auto path = fetch(wrong);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().display(), "checksum mismatch: expected " + std::string(64, 'a') +
                                        ", got " + sha256_of(installer_));
  EXPECT_THAT(names_in(folder()), ElementsAre("update.lock"));
}

TEST_F(InstallerTest, LocalSourceIsCopiedAndVerified) {
  fs::create_directories(dir_ / "local");
  std::ofstream(dir_ / "local" / "setup.exe", std::ios::binary) << installer_;
  std::ofstream(dir_ / "local" / "manifest.json") << "{}";
  auto path =
      fetch(sha256_of(installer_), "setup.exe", (dir_ / "local" / "manifest.json").string());
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(read_file(*path), installer_);
  EXPECT_FALSE(fs::exists(path->string() + ".part"));
}

TEST_F(InstallerTest, FolderThatCannotBeCreated) {
  fs::create_directories(folder().parent_path());
  std::ofstream(folder()) << "a file";
  auto path = fetch(sha256_of(installer_));
  ASSERT_FALSE(path);
  EXPECT_THAT(path.error().display(),
              HasSubstr("create installer dir (" + folder().string() + "): "));
}

}  // namespace
}  // namespace zarn
