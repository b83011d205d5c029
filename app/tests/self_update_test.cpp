/*
 * Tests the launcher's self-update: the manifest's launcher block names a version, download and
 * digest. run_launcher_update downloads the installer into a per-version file, verifies it,
 * reports each phase to the page, starts it with /P /R /UPDATE and asks the application to exit
 * after a pause. The fixture serves a real shell-script installer that records its working folder
 * and arguments. Most tests swap deps.start_installer for a fake, so a start can succeed, fail, or
 * need elevation. start_launcher_update is the same command wired to the system's own dependencies
 * through an application handle.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/commands.hpp"
#include "app/update.hpp"
#include "core/log.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/files.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::sha256_of;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ojson = nlohmann::ordered_json;

class LauncherUpdateTest : public test_support::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // The record file the installer script writes.
    record_ = dir_ / "installer-run.txt";
    // The installer: a script that writes down its working folder and arguments, one a line.
    installer_ = "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                 record_.string() + ".tmp' && mv '" + record_.string() + ".tmp' '" +
                 record_.string() + "'\n";
    // The script writes to a .tmp file and then renames it, so installer_record never reads a
    // half-written record.
    serve("/beta/setup.exe", installer_);
  }

  // nullopt publishes no launcher block at all. Otherwise the digest is the real script's, so
  // verification passes.
  void offer(std::optional<std::string> version) {
    ojson extra = ojson::object();
    if (version) {
      extra["launcher"] = {
          {"version", *version}, {"downloadUrl", "setup.exe"}, {"sha256", sha256_of(installer_)}};
    }
    publish("1.4.0", std::string(64, 'b'), extra);
  }

  // What the installer wrote, once it has run.
  std::optional<std::vector<std::string>> installer_record() {
    // The installer runs as its own process, so this polls for up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && !fs::exists(record_); ++i)
      std::this_thread::sleep_for(10ms);
    if (!fs::exists(record_))
      return std::nullopt;
    std::vector<std::string> lines;
    std::istringstream in(read_file(record_));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  // The file name the update downloads to for a given version, inside the updates folder.
  fs::path installer_path(std::string_view version) const {
    return dir_ / "updates" / ("ProjectZarn-launcher-" + std::string(version) + "-setup.exe");
  }
  std::vector<std::string> command_lines(log::Level level) const {
    return logs_.messages(level, kCommandsTarget);
  }

  fs::path record_;
  std::string installer_;
  log::CaptureSink logs_;
};

// The download phase's total is the script's size in bytes. Exactly one exit, with code 0, is
// asked for 600 ms to 1500 ms after the last progress event.
TEST_F(LauncherUpdateTest, HandsOverToTheInstallerThenExitsAfterAPause) {
  offer("0.3.0");
  auto reply = run_launcher_update(deps_, *state_);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, ojson(nullptr));
  EXPECT_FALSE(state_->update_in_progress.load());

  const std::string size = std::to_string(installer_.size());
  EXPECT_THAT(page_.phases(),
              ElementsAre(R"({"phase":"downloading","received":0,"total":)" + size + "}",
                          R"({"phase":"verifying"})", R"({"phase":"finalizing"})",
                          R"({"phase":"complete","version":"0.3.0"})"));
  const auto events = page_.events();
  for (const auto& e : events)
    EXPECT_EQ(e.name, "launcher-update-progress");

  const auto exits = page_.exits();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].first, 0);
  const auto pause = exits[0].second - events.back().at;
  EXPECT_GE(pause, 600ms);
  EXPECT_LT(pause, 1500ms);

  // The installer inherits the test's working folder and gets the three switches in this order.
  EXPECT_THAT(installer_record(),
              ::testing::Optional(ElementsAre(fs::current_path().string(), "/P", "/R", "/UPDATE")));
  const fs::path path = installer_path("0.3.0");
  EXPECT_THAT(command_lines(log::Level::Info), ElementsAre("updating launcher 0.2.4 -> 0.3.0",
                                                           "exiting for launcher update to 0.3.0"));
  EXPECT_THAT(logs_.messages(log::Level::Info, "zarn_core::self_update"),
              ElementsAre(StartsWith("downloading launcher 0.3.0 from "),
                          StartsWith("started installer " + path.string() + " (pid ")));
}

TEST_F(LauncherUpdateTest, OnlyANewerLauncherIsTaken) {
  // Only a version strictly newer than 0.2.4 is taken. "v0.2.4+build.9" equals it, a 0.2.4
  // pre-release is older, and 0.2.5-beta.1 is newer despite being a pre-release.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false}, {"0.2.4", false}, {"v0.2.4+build.9", false},
      {"0.2.4-rc.1", false}, {"0.2.3", false}, {"0.2.5-beta.1", true},
  };
  for (const auto& [version, taken] : cases) {
    SCOPED_TRACE(version.value_or("no launcher block"));
    offer(version);
    // Cleared each round, so the download check below sees only this round's requests.
    server_->clear_requests();
    // The installer's start is faked here; the hand-over itself is the test above.
    UpdateDeps deps = deps_;
    deps.start_installer = [](const InstallerStart&) -> tl::expected<std::int64_t, OsError> {
      return 1;
    };
    auto reply = run_launcher_update(deps, *state_);
    EXPECT_EQ(reply.has_value(), taken);
    EXPECT_FALSE(state_->update_in_progress.load());
    if (taken)
      continue;
    EXPECT_EQ(reply.error().serialize(),
              (ojson{{"kind", "selfUpdate"},
                     {"message",
                      "launcher update error: the manifest no longer offers a launcher "
                      "newer than 0.2.4"}}));
    // A refusal never downloads the installer.
    EXPECT_THAT(server_->requests_for("/beta/setup.exe"), IsEmpty());
  }
  // One refusal after another: nothing was sent, no exit asked for, until the last case.
  EXPECT_THAT(page_.phases().back(), R"({"phase":"complete","version":"0.2.5-beta.1"})");
  // The single exit comes from the last, accepted case.
  EXPECT_EQ(page_.exits().size(), 1u);
}

// Removing the served installer makes the download answer 404.
TEST_F(LauncherUpdateTest, ADownloadFailureIsOneErrorLineAndNoFinalizing) {
  offer("0.3.0");
  fs::remove(dir_ / "www" / "beta" / "setup.exe");
  auto reply = run_launcher_update(deps_, *state_);
  ASSERT_FALSE(reply);
  const std::string message = "network error: GET " + server_->url("/beta/setup.exe") +
                              ": server returned HTTP 404 Not Found";
  EXPECT_EQ(reply.error().display(), message);
  std::vector<std::string> errors;
  // Error lines are gathered across all targets, proving the failure is logged once and only under
  // the commands target.
  for (const auto& line : logs_.lines()) {
    if (line.level == log::Level::Error)
      errors.push_back(line.target + " " + line.message);
  }
  EXPECT_THAT(errors,
              ElementsAre(std::string(kCommandsTarget) + " launcher download failed: " + message));
  for (const auto& e : page_.events())
    EXPECT_EQ(e.payload.find("finalizing"), std::string::npos);
  EXPECT_THAT(page_.exits(), IsEmpty());
  EXPECT_FALSE(state_->update_in_progress.load());
}

TEST_F(LauncherUpdateTest, ElevationThroughTheInterpreterStillCompletesAndExits) {
  offer("0.3.0");
  std::vector<InstallerStart> starts;
  UpdateDeps deps = deps_;
  // The first direct start fails with code 740 (elevation required), and the retry goes through
  // cmd, which succeeds with pid 31.
  deps.start_installer = [&starts](const InstallerStart& s) -> tl::expected<std::int64_t, OsError> {
    starts.push_back(s);
    if (starts.size() == 1)
      return tl::unexpected(OsError{740, "system", "The requested operation requires elevation."});
    return 31;
  };
  auto reply = run_launcher_update(deps, *state_);
  ASSERT_TRUE(reply) << reply.error().display();
  const fs::path path = installer_path("0.3.0");
  ASSERT_EQ(starts.size(), 2u);
  // The empty argument fills start's window-title slot so the installer path is not taken as a
  // title.
  EXPECT_EQ(starts[1], (InstallerStart{"cmd",
                                       {"/C", "start", "", path.string(), "/P", "/R", "/UPDATE"},
                                       kCreateNoWindow}));
  EXPECT_THAT(logs_.messages(log::Level::Info, "zarn_core::self_update").back(),
              "started installer " + path.string() + " via ShellExecute");
  EXPECT_EQ(page_.phases().back(), R"({"phase":"complete","version":"0.3.0"})");
  ASSERT_EQ(page_.exits().size(), 1u);
  EXPECT_EQ(page_.exits()[0].first, 0);
}

TEST_F(LauncherUpdateTest, AnInstallerThatDoesNotStartEndsAtFinalizing) {
  offer("0.3.0");
  UpdateDeps deps = deps_;
  // The direct start needs elevation and the cmd retry cannot find its program. The error then
  // names the elevated attempt and the installer path, with kind io.
  deps.start_installer = [](const InstallerStart& s) -> tl::expected<std::int64_t, OsError> {
    if (s.program == "cmd")
      return tl::unexpected(OsError{2, "system", "The system cannot find the file specified."});
    return tl::unexpected(OsError{740, "system", "The requested operation requires elevation."});
  };
  auto reply = run_launcher_update(deps, *state_);
  ASSERT_FALSE(reply);
  const std::string message = "start installer (elevated) (" + installer_path("0.3.0").string() +
                              "): The system cannot find the file specified.";
  EXPECT_EQ(reply.error().serialize(), (ojson{{"kind", "io"}, {"message", message}}));
  EXPECT_THAT(command_lines(log::Level::Error), ElementsAre("installer did not start: " + message));
  // Progress stops at finalizing and no exit is asked, so the launcher stays usable after the
  // failure.
  EXPECT_EQ(page_.phases().back(), R"({"phase":"finalizing"})");
  EXPECT_THAT(page_.exits(), IsEmpty());
  EXPECT_FALSE(state_->update_in_progress.load());
}

// A second launcher that updated in the gap between the verification and the installer's start
// took the verified installer as a partial file of its own, and the first then found no file to
// start. The folder stays locked until the start is over, whether it went well or not.
TEST_F(LauncherUpdateTest, TheInstallerFolderStaysLockedUntilTheInstallerHasStarted) {
  offer("0.3.0");
  // A second AppState on the same configuration acts as another launcher. Because it uses deps_,
  // it shares the installer folder.
  AppState other(dir_ / "launcher.toml", state_->config());
  for (const bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "started" : "not started");
    std::string second_launcher;
    bool installer_in_place = false;
    UpdateDeps deps = deps_;
    // Runs between verification and start: the second launcher must be refused by the folder lock
    // and must not touch the verified file.
    deps.start_installer = [&](const InstallerStart& s) -> tl::expected<std::int64_t, OsError> {
      UpdateDeps others = deps_;
      others.start_installer = [](const InstallerStart&) -> tl::expected<std::int64_t, OsError> {
        ADD_FAILURE() << "the second launcher started an installer";
        return 1;
      };
      auto refused = run_launcher_update(others, other);
      second_launcher = refused ? "updated" : refused.error().display();
      installer_in_place = fs::is_regular_file(s.program);
      if (!starts)
        return tl::unexpected(OsError{8, "system", "Not enough memory resources."});
      return 77;
    };
    auto reply = run_launcher_update(deps, *state_);
    EXPECT_EQ(reply.has_value(), starts);
    EXPECT_EQ(second_launcher, "lock installer dir (" + deps_.installer_folder.string() +
                                   "): another launcher is updating here");
    EXPECT_TRUE(installer_in_place);
    // Whether the start succeeded or failed, the lock is released once run_launcher_update
    // returns.
    auto free_again = lock_update_folder(deps_.installer_folder, "lock installer dir");
    EXPECT_TRUE(free_again) << free_again.error().display();
  }
}

// Every event accepted by the web view and lost in its delivery afterwards is one Warn line;
// the hand-over does not wait for the deliveries.
TEST_F(LauncherUpdateTest, EventsLostAfterTheyWereAcceptedAreLoggedOnePerEvent) {
  offer("0.3.0");
  UpdateDeps deps = deps_;
  deps.start_installer = [](const InstallerStart&) -> tl::expected<std::int64_t, OsError> {
    return 1;
  };
  auto reply = run_launcher_update(deps, *state_);
  ASSERT_TRUE(reply) << reply.error().display();
  // The events the page accepted before any delivery fails.
  const std::size_t sent = page_.events().size();
  ASSERT_GE(sent, 5u);
  // Each accepted event's delivery now fails after the command has already returned.
  page_.lose_events("the web view is gone");
  const auto warnings = command_lines(log::Level::Warn);
  EXPECT_EQ(warnings.size(), sent);
  EXPECT_THAT(warnings, Each("failed to emit launcher progress: the web view is gone"));
}

TEST_F(LauncherUpdateTest, TheCommandThroughTheApplicationHandle) {
  offer("0.3.0");
  // The command's own choices: the installer folder in the user's temporary folder, the
  // system's process starter, the handle's events and exit (inert here: no event loop runs).
  test_support::EnvGuard env;
  // Redirects the user's temporary folder so the installer lands under the test directory, in
  // zarn-launcher-updates.
  env.set("TMPDIR", (dir_ / "user-tmp").string());
  auto reply = start_launcher_update(desktop::AppHandle{}, *state_);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_TRUE(fs::exists(dir_ / "user-tmp" / "zarn-launcher-updates" /
                         "ProjectZarn-launcher-0.3.0-setup.exe"));
  EXPECT_THAT(installer_record(),
              ::testing::Optional(ElementsAre(fs::current_path().string(), "/P", "/R", "/UPDATE")));
  const auto warnings = command_lines(log::Level::Warn);
  EXPECT_GE(warnings.size(), 5u);  // downloading (start and end), verifying, finalizing, complete
  // With no event loop the handle refuses every event, and each refusal is one Warn line.
  EXPECT_THAT(warnings, Each("failed to emit launcher progress: the application has ended"));
  // The exit request is still logged last, after the installer has started.
  EXPECT_EQ(command_lines(log::Level::Info).back(), "exiting for launcher update to 0.3.0");
}

}  // namespace
}  // namespace zarn::app
