/*
 * Tests the launcher's self-update helpers: installer_dir, which picks a folder from TMPDIR,
 * XDG_CACHE_HOME and HOME, and start_installer, which checks a downloaded path and starts it. Most
 * tests hand start_installer a FakeStarter that records each InstallerStart and answers from a
 * script. That lets the retry through cmd after an elevation error, and the exact error texts, be
 * checked without starting a process. The last test uses the default starter on a real shell
 * script. Log lines are read back through a CaptureSink, filtered by kTarget.
 */
#include "core/self_update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/studio_fixture.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The log target that infos() reads. The Info lines start_installer writes are expected under this
// target.
constexpr std::string_view kTarget = "zarn_core::self_update";

TEST(InstallerDir, LiesInTheUsersOwnTemporaryFolder) {
  struct Case {
    std::optional<std::string> tmpdir, cache, home;
    std::string expected;
  };
  // The rows trace the fallbacks. An absolute TMPDIR is used as it is. A relative TMPDIR is passed
  // over for XDG_CACHE_HOME. An empty TMPDIR with no cache, or a relative cache, falls back to
  // HOME plus .cache. Every result ends in zarn-launcher-updates.
  const Case cases[] = {
      {"/run/user/1000/tmp", "/c", "/h", "/run/user/1000/tmp/zarn-launcher-updates"},
      {"relative/tmp", "/c", "/h", "/c/zarn-launcher-updates"},
      {"", std::nullopt, "/home/ann", "/home/ann/.cache/zarn-launcher-updates"},
      {std::nullopt, "cache", "/home/ann", "/home/ann/.cache/zarn-launcher-updates"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case gets a guard of its own. put sets the variable, or
    // unsets it when the case holds nullopt.
    test_support::EnvGuard env;
    auto put = [&env](const char* name, const std::optional<std::string>& v) {
      v ? env.set(name, *v) : env.unset(name);
    };
    put("TMPDIR", c.tmpdir);
    put("XDG_CACHE_HOME", c.cache);
    put("HOME", c.home);
    EXPECT_EQ(installer_dir(), fs::path(c.expected));
  }
}

// Stands in for the operating system: records every start and answers from a script of
// results, one per call.
struct FakeStarter {
  std::vector<InstallerStart> calls;
  std::vector<tl::expected<std::int64_t, OsError>> answers;

  // The lambda captures this, so the FakeStarter must outlive the starter it returns. answers.at
  // throws std::out_of_range when there are more calls than scripted answers, so an unexpected
  // extra start ends the test with an error.
  InstallerStarter starter() {
    return [this](const InstallerStart& s) -> tl::expected<std::int64_t, OsError> {
      calls.push_back(s);
      auto answer = answers.at(calls.size() - 1);
      return answer;
    };
  }
};

tl::unexpected<OsError> os_error(int code, std::string text) {
  return tl::unexpected(OsError{code, "system", std::move(text)});
}

class StartInstallerTest : public ::testing::Test {
 protected:
  // Writes a script with only owner read and write, like a fresh download without an execute bit.
  // The tests then check what start_installer changes about that mode.
  fs::path installer(const std::string& name) {
    fs::path p = dir_ / name;
    test_support::write_file(p, "#!/bin/sh\n");
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    return p;
  }

  std::vector<std::string> infos() const { return logs_.messages(log::Level::Info, kTarget); }

  test_support::ScratchDir scratch_{"start-installer"};
  fs::path dir_ = scratch_.path();
  FakeStarter fake_;
  log::CaptureSink logs_;
};

TEST_F(StartInstallerTest, StartsTheVerifiedFileWithTheUpdateArguments) {
  const fs::path path = installer("ProjectZarn-launcher-0.3.0-setup.exe");
  fake_.answers = {4242};
  auto started = start_installer(path, fake_.starter());
  ASSERT_TRUE(started) << started.error().display();
  // The direct start passes the three update arguments and flags of 0, and the pid from the answer
  // shows up in the log line.
  EXPECT_THAT(fake_.calls, ElementsAre(InstallerStart{path, {"/P", "/R", "/UPDATE"}, 0}));
  EXPECT_THAT(infos(), ElementsAre("started installer " + path.string() + " (pid 4242)"));
  // A download carries no execute bit; the installer gets the owner's before it starts.
  EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Only the owner's execute bit is added; the group's and others' stay off.
  EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_exec | fs::perms::others_exec),
            fs::perms::none);
}

TEST_F(StartInstallerTest, OnlyAnExeExtensionInAnyCaseIsStarted) {
  // The rows show the rule. The name must end in .exe, in any letter case, after a non-empty stem:
  // "..exe" passes, while ".exe" alone, a trailing space and any further suffix fail.
  const std::pair<std::string, bool> cases[] = {
      {"setup.exe", true},   {"SETUP.EXE", true}, {"Setup.eXe", true},   {"..exe", true},
      {".exe", false},       {"setup", false},    {"setup.", false},     {"setup.exe.part", false},
      {"setup.exee", false}, {"setup.ex", false}, {"setup.exe ", false},
  };
  for (const auto& [name, accepted] : cases) {
    SCOPED_TRACE(name);
    const fs::path path = installer(name);
    // fake_ is shared across iterations. Clearing calls resets the answer index (calls.size()
    // minus one) to zero for the single scripted answer.
    fake_.calls.clear();
    fake_.answers = {7};
    auto started = start_installer(path, fake_.starter());
    EXPECT_EQ(started.has_value(), accepted);
    EXPECT_EQ(fake_.calls.size(), accepted ? 1u : 0u);
    if (!accepted) {
      EXPECT_EQ(started.error().kind(), LauncherError::Kind::SelfUpdate);
      EXPECT_EQ(started.error().display(),
                "launcher update error: expected the NSIS setup.exe, got " + path.string());
    }
  }
}

// A link is not followed either, not even to a runnable file: what starts is what was downloaded
// into the folder, and nothing else gets an execute bit.
TEST_F(StartInstallerTest, SomethingThatIsNoFileIsNotFound) {
  // A folder, a dangling link and a link to a real file are all reported as not found, the same as
  // a missing path.
  fs::create_directories(dir_ / "folder.exe");
  fs::create_symlink(dir_ / "gone.exe", dir_ / "dangling.exe");
  const fs::path foreign = installer("foreign.exe");
  fs::create_symlink(foreign, dir_ / "linked.exe");
  for (const fs::path& path :
       {dir_ / "missing.exe", dir_ / "folder.exe", dir_ / "dangling.exe", dir_ / "linked.exe"}) {
    auto started = start_installer(path, fake_.starter());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), LauncherError::Kind::Io);
    EXPECT_EQ(started.error().display(), "open installer (" + path.string() + "): file not found");
  }
  EXPECT_THAT(fake_.calls, IsEmpty());
  // The linked target keeps its mode, so nothing behind a link got an execute bit.
  EXPECT_EQ(fs::status(foreign).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StartInstallerTest, ElevationGoesThroughTheInterpreter) {
  const fs::path path = installer("setup.exe");
  // The first start fails with kErrorElevationRequired, and only then is a second start made
  // through cmd, which answers 99.
  fake_.answers = {os_error(kErrorElevationRequired, "The requested operation requires elevation."),
                   99};
  auto started = start_installer(path, fake_.starter());
  ASSERT_TRUE(started) << started.error().display();
  ASSERT_EQ(fake_.calls.size(), 2u);
  EXPECT_EQ(fake_.calls[1],
            (InstallerStart{
                "cmd", {"/C", "start", "", path.string(), "/P", "/R", "/UPDATE"}, 0x8000000}));
  // After the start through cmd, the log line names ShellExecute instead of a pid.
  EXPECT_THAT(infos(), ElementsAre("started installer " + path.string() + " via ShellExecute"));
}

TEST_F(StartInstallerTest, FailedStartsNameTheirStep) {
  const fs::path path = installer("setup.exe");
  // The interpreter's own failure replaces the elevation error.
  fake_.answers = {os_error(kErrorElevationRequired, "requires elevation"),
                   os_error(2, "The system cannot find the file specified.")};
  auto elevated = start_installer(path, fake_.starter());
  ASSERT_FALSE(elevated);
  EXPECT_EQ(elevated.error().display(), "start installer (elevated) (" + path.string() +
                                            "): The system cannot find the file specified.");

  // Any other failure is final: no second start.
  fake_.calls.clear();
  // EACCES is not the elevation code, so its error is returned as an Io error after one call.
  fake_.answers = {os_error(EACCES, "Permission denied")};
  auto refused = start_installer(path, fake_.starter());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), LauncherError::Kind::Io);
  EXPECT_EQ(refused.error().display(),
            "start installer (" + path.string() + "): Permission denied");
  EXPECT_EQ(fake_.calls.size(), 1u);
  EXPECT_THAT(infos(), IsEmpty());
}

TEST_F(StartInstallerTest, TheSystemStarterRunsAnInstallerNamedInCapitals) {
  // A real start: the file has no execute bit until start_installer gives it one, and the
  // installer sees the launcher's working folder and exactly the three arguments.
  const fs::path record = dir_ / "ran.txt";
  const fs::path path = dir_ / "SETUP.EXE";
  // The script writes its working folder and its arguments to a .tmp file and then renames it. The
  // record therefore appears only when complete, and the polling below never reads half of it.
  test_support::write_file(path, "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; } > '" +
                                     record.string() + ".tmp' && mv '" + record.string() +
                                     ".tmp' '" + record.string() + "'\n");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  auto started = start_installer(path);
  ASSERT_TRUE(started) << started.error().display();
  // Polls for up to 500 times 10 ms, that is 5 s, because the default starter returns before the
  // script has run.
  for (int i = 0; i < 500 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The installer runs in the test process's current folder, and the record holds one line per
  // argument.
  EXPECT_EQ(test_support::read_file(record), fs::current_path().string() + "\n/P\n/R\n/UPDATE\n");
  EXPECT_THAT(infos(),
              ElementsAre(::testing::StartsWith("started installer " + path.string() + " (pid ")));
}

}  // namespace
}  // namespace zarn
