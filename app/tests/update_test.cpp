/*
 * Tests the game and launcher update commands, from the progress payload up to the refusals.
 * progress_payload turns each UpdateProgress phase into compact JSON. The emit helpers send it
 * under update-progress or launcher-update-progress and turn any refusal into one Warn line. The
 * CommandTest fixture supplies deps_, state_, a page_ that records events, and a test server that
 * publish and serve fill with a manifest and an archive. run_update and start_update install from
 * that manifest and release update_in_progress on every path. The flag tests show in which order
 * the required, in-progress and game-running flags, and other launchers' folder locks, refuse a
 * command before anything is downloaded.
 */
#include "app/update.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/commands.hpp"
#include "core/log.hpp"
#include "core/update.hpp"
#include "lib/platform/credentials.hpp"
#include "tests/support/command_fixture.hpp"
#include "tests/support/digest.hpp"
#include "tests/support/files.hpp"

namespace zarn::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::sha256_of;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ojson = nlohmann::ordered_json;

// Shorthand for a Downloading phase; a total of nullopt means the size is unknown.
UpdateProgress downloading(std::uint64_t received, std::optional<std::uint64_t> total) {
  return UpdateProgress{UpdateProgress::Downloading{received, total}};
}

TEST(ProgressPayload, IsCompactWithThePhaseFirst) {
  // Each row pins the output: the phase comes first and total is left out when unknown. The
  // largest uint64 is printed exactly. A Complete version is trimmed of surrounding whitespace,
  // both the spaces and the trailing tab. Its quotes and backslashes are JSON-escaped while the
  // slash and UTF-8 letters pass unchanged.
  const std::pair<UpdateProgress, std::string> cases[] = {
      {downloading(5, 10), R"({"phase":"downloading","received":5,"total":10})"},
      {downloading(0, std::nullopt), R"({"phase":"downloading","received":0})"},
      {downloading(18446744073709551615u, 18446744073709551615u),
       R"({"phase":"downloading","received":18446744073709551615,"total":18446744073709551615})"},
      {UpdateProgress{UpdateProgress::Verifying{}}, R"({"phase":"verifying"})"},
      {UpdateProgress{UpdateProgress::Extracting{}}, R"({"phase":"extracting"})"},
      {UpdateProgress{UpdateProgress::Finalizing{}}, R"({"phase":"finalizing"})"},
      {UpdateProgress{UpdateProgress::Complete{*Version::parse("  v1.2.0-rc\"1\\+build/7 ")}},
       R"({"phase":"complete","version":"v1.2.0-rc\"1\\+build/7"})"},
      {UpdateProgress{UpdateProgress::Complete{*Version::parse("2.0.0-\xc3\xa9t\xc3\xa9\t")}},
       "{\"phase\":\"complete\",\"version\":\"2.0.0-\xc3\xa9t\xc3\xa9\"}"},
  };
  for (const auto& [progress, text] : cases)
    EXPECT_EQ(progress_payload(progress).dump(), text);
}

TEST(EmitProgress, ARefusedEventCostsOneWarnLineAndNothingElse) {
  log::CaptureSink logs;
  std::vector<std::string> sent;
  // This emitter records each name and refuses at once; the delivery-failure callback is ignored
  // because nothing is ever accepted.
  const EmitEvent refuse = [&sent](std::string_view name, const ojson&,
                                   desktop::DeliveryFailure) -> desktop::Result<void> {
    sent.emplace_back(name);
    return desktop::fail("web view is gone");
  };
  // Neither helper returns anything to check: the refusal's only trace is a Warn line under
  // kCommandsTarget, with a prefix for each helper.
  emit_progress(refuse, downloading(1, 2));
  emit_launcher_progress(refuse, UpdateProgress{UpdateProgress::Verifying{}});
  EXPECT_THAT(sent, ElementsAre("update-progress", "launcher-update-progress"));
  EXPECT_THAT(logs.messages(log::Level::Warn, kCommandsTarget),
              ElementsAre("failed to emit progress: web view is gone",
                          "failed to emit launcher progress: web view is gone"));

  // An invalid name never reaches the framework.
  sent.clear();
  // emit_update_progress returns its error to the caller instead, and rejects a name containing a
  // space before the emitter is called, so nothing is recorded.
  auto invalid = emit_update_progress(refuse, "update progress", downloading(1, 2));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid event name: update progress");
  EXPECT_THAT(sent, IsEmpty());

  // The application handle of an application that has ended refuses every event.
  logs.clear();
  // A default-constructed AppHandle has no application, so emit_through refuses with "the
  // application has ended".
  emit_progress(emit_through(desktop::AppHandle{}), UpdateProgress{UpdateProgress::Extracting{}});
  EXPECT_THAT(logs.messages(log::Level::Warn, kCommandsTarget),
              ElementsAre("failed to emit progress: the application has ended"));
}

class StartUpdateTest : public test_support::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Both files sit under Build/ in the archive; the install puts Build/game.exe at
    // client_dir()/game.exe, so that top folder is dropped.
    archive_ = make_zip({{"Build/game.exe", "MZ game"}, {"Build/data/realm.txt", "realms"}});
    serve("/beta/builds/game.zip", archive_);
  }

  std::vector<std::string> command_lines(log::Level level) const {
    return logs_.messages(level, kCommandsTarget);
  }

  std::string archive_;
  log::CaptureSink logs_;
};

TEST_F(StartUpdateTest, InstallsWithEveryPhaseAndRepliesTheRecord) {
  const std::string version = "v1.4.0-rc\"1\\+build.7";
  // The published version has leading spaces and a newline; the reply and the log lines carry it
  // trimmed, with its quote, backslash and plus intact.
  publish("  " + version + "\n", sha256_of(archive_));

  auto reply = run_update(deps_, *state_);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ((*reply)["version"], version);
  EXPECT_EQ((*reply)["channel"], "beta");
  EXPECT_EQ((*reply)["sha256"], sha256_of(archive_));
  EXPECT_EQ(test_support::read_file(client_dir() / "game.exe"), "MZ game");
  EXPECT_FALSE(state_->update_in_progress.load());

  const std::string size = std::to_string(archive_.size());
  const auto events = page_.events();
  for (const auto& e : events)
    EXPECT_EQ(e.name, "update-progress");
  ASSERT_GE(events.size(), 6u);
  // The first event is downloading with 0 received and the archive size as total.
  EXPECT_EQ(events.front().payload, R"({"phase":"downloading","received":0,"total":)" + size + "}");
  // phases() yields one entry per phase, the downloading one with 0 received, so the phase order
  // is checked however many download events there were.
  EXPECT_THAT(page_.phases(),
              ElementsAre(R"({"phase":"downloading","received":0,"total":)" + size + "}",
                          R"({"phase":"verifying"})", R"({"phase":"extracting"})",
                          R"({"phase":"finalizing"})",
                          R"({"phase":"complete","version":"v1.4.0-rc\"1\\+build.7"})"));
  // Counting back past complete, finalizing, extracting and verifying, the fifth event from the
  // end is the last download event, where received equals total.
  EXPECT_EQ(events[events.size() - 5].payload,
            R"({"phase":"downloading","received":)" + size + R"(,"total":)" + size + "}");
  // Exactly two info lines: the start, naming version and folder, and the finish.
  EXPECT_THAT(command_lines(log::Level::Info),
              ElementsAre("updating to " + version + " in " + client_dir().string(),
                          "installed " + version));
  EXPECT_THAT(command_lines(log::Level::Warn), IsEmpty());
}

TEST_F(StartUpdateTest, TheSameVersionIsInstalledAgain) {
  publish("1.4.0", sha256_of(archive_));
  ASSERT_TRUE(run_update(deps_, *state_));
  fs::remove(client_dir() / "game.exe");
  // An update to the installed version is not skipped: the archive is requested a second time and
  // the removed game.exe comes back.
  auto again = run_update(deps_, *state_);
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(server_->requests_for("/beta/builds/game.zip").size(), 2u);
  EXPECT_TRUE(fs::exists(client_dir() / "game.exe"));
  EXPECT_THAT(command_lines(log::Level::Info),
              ElementsAre(StartsWith("updating to 1.4.0 in "), "installed 1.4.0",
                          StartsWith("updating to 1.4.0 in "), "installed 1.4.0"));
}

TEST_F(StartUpdateTest, ADownloadOfUnknownSizeReportsOnlyTheBytesReceived) {
  publish("1.4.0", sha256_of(archive_));
  // A chunked reply carries no length, so no downloading event may have a total.
  server_->set_fault("/beta/builds/game.zip", {.chunked = true});
  ASSERT_TRUE(run_update(deps_, *state_));
  std::vector<std::string> downloads;
  for (const auto& e : page_.events()) {
    if (e.payload.starts_with(R"({"phase":"downloading")"))
      downloads.push_back(e.payload);
  }
  ASSERT_GE(downloads.size(), 2u);
  EXPECT_EQ(downloads.front(), R"({"phase":"downloading","received":0})");
  EXPECT_EQ(downloads.back(),
            R"({"phase":"downloading","received":)" + std::to_string(archive_.size()) + "}");
  for (const auto& d : downloads)
    EXPECT_EQ(ojson::parse(d).size(), 2u) << d;
}

TEST_F(StartUpdateTest, AManifestThatCannotBeFetchedIsTheReplyWithoutALogLine) {
  // Fails first with a 404, then with a manifest that has only a version; both failures are the
  // reply alone, with no log line, no event, and the flag released.
  auto missing = run_update(deps_, *state_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "network error: GET " + server_->url("/beta/manifest.json") +
                                           ": server returned HTTP 404 Not Found");
  serve("/beta/manifest.json", R"({"version": "1.0.0"})");
  auto invalid = run_update(deps_, *state_);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().kind(), LauncherError::Kind::Manifest);

  EXPECT_TRUE(logs_.lines().empty());
  EXPECT_THAT(page_.events(), IsEmpty());
  EXPECT_FALSE(state_->update_in_progress.load());
}

TEST_F(StartUpdateTest, AFailedInstallationIsLoggedAndReleasesTheFlag) {
  // Sixty-four 'a's make a well-formed digest that does not match the archive, so verifying fails.
  publish("1.4.0", std::string(64, 'a'));
  auto reply = run_update(deps_, *state_);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind(), LauncherError::Kind::Checksum);
  EXPECT_THAT(command_lines(log::Level::Error),
              ElementsAre("update failed: " + reply.error().display()));
  // Verifying is the last phase sent; extracting never starts.
  EXPECT_EQ(page_.phases().back(), R"({"phase":"verifying"})");
  EXPECT_FALSE(state_->update_in_progress.load());
}

// An update whose archive was no zip at all took version.json away before failing, and the page
// then showed "Not installed" and offered only Install, also offline.
TEST_F(StartUpdateTest, AnArchiveThatIsNoZipLeavesTheOldBuildOnOffer) {
  // An old build is installed first, so the later failure has something to leave in place.
  const std::string old_archive = make_zip({{"Build/ProjectZarn.exe", "MZ old"}});
  serve("/beta/builds/game.zip", old_archive);
  publish("1.0.0", sha256_of(old_archive));
  ASSERT_TRUE(run_update(deps_, *state_));

  const std::string no_zip = "MZ this is no archive";
  serve("/beta/builds/game.zip", no_zip);
  // The digest matches the bytes that are no zip, so the failure comes at extraction with the
  // Archive kind.
  publish("1.4.0", sha256_of(no_zip));
  auto failed = run_update(deps_, *state_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LauncherError::Kind::Archive);

  // Without a manifest the status comes from the disk alone; version 1.0.0 with its executable
  // shows the failed update left the old install.
  fs::remove(dir_ / "www" / "beta" / "manifest.json");  // offline from here on
  auto status = get_status(desktop::AppHandle{}, *state_);
  ASSERT_TRUE(status) << status.error().display();
  EXPECT_EQ((*status)["installed"]["version"], "1.0.0");
  EXPECT_EQ((*status)["exePresent"], true);
}

TEST_F(StartUpdateTest, LostEventsThroughTheApplicationHandleDoNotStopTheUpdate) {
  publish("1.4.0", sha256_of(archive_));
  // A handle whose application has ended refuses every event, as a web view that is gone does.
  auto reply = start_update(desktop::AppHandle{}, *state_);
  // Every emit is refused, yet the update completes and replies with the record.
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ((*reply)["version"], "1.4.0");
  const auto warnings = command_lines(log::Level::Warn);
  // Two downloading events (start and end of a small transfer) and the four later phases.
  EXPECT_EQ(warnings.size(), 6u);
  EXPECT_THAT(warnings, Each("failed to emit progress: the application has ended"));
  // The install still logs its last info line after all the refused events.
  EXPECT_THAT(command_lines(log::Level::Info).back(), "installed 1.4.0");
}

// The web view accepts every event and fails to deliver each one later, on its own thread: the
// update goes on without waiting, and every lost event of either name reaches the log as one
// Warn line with the web view's text.
TEST_F(StartUpdateTest, EventsLostAfterTheyWereAcceptedAreLoggedOnePerEvent) {
  publish("1.4.0", sha256_of(archive_));
  // The page accepts every event at first, so no warning appears while the update runs.
  auto reply = run_update(deps_, *state_);
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_THAT(command_lines(log::Level::Warn), IsEmpty());
  const std::size_t sent = page_.events().size();
  ASSERT_GE(sent, 6u);
  // Each accepted event now fails with the given text, and each failure adds one Warn line.
  page_.lose_events("JavaScript exception: page gone");
  const auto warnings = command_lines(log::Level::Warn);
  EXPECT_EQ(warnings.size(), sent);
  EXPECT_THAT(warnings, Each("failed to emit progress: JavaScript exception: page gone"));

  logs_.clear();
  // Launcher progress lost after acceptance logs with its own prefix.
  emit_launcher_progress(page_.emit(), UpdateProgress{UpdateProgress::Finalizing{}});
  page_.lose_events("the web view is gone");
  EXPECT_THAT(command_lines(log::Level::Warn),
              ElementsAre("failed to emit launcher progress: the web view is gone"));
}

// The flags, through the commands as the dispatcher calls them.
class UpdateFlagsTest : public test_support::CommandTest {
 protected:
  // Both helpers call the commands with an application-less handle, so their progress events are
  // dropped and only replies matter.
  Result<ojson> game() { return start_update(desktop::AppHandle{}, *state_); }
  Result<ojson> launcher() { return start_launcher_update(desktop::AppHandle{}, *state_); }
  // save_config must succeed with a fresh store; used after refusals where no update was running,
  // to show the refused command left nothing claimed.
  void expect_saving_is_accepted() {
    platform::MemoryCredentialStore store;
    auto saved = save_config(*state_, state_->config(), store);
    EXPECT_TRUE(saved) << saved.error().display();
  }
};

TEST_F(UpdateFlagsTest, RefusalsInTheirOrder) {
  struct Case {
    bool required, running, game_running;
    bool launcher_command;
    std::string kind, message;
  };
  // For the game update a required launcher update is named before a running update, and a running
  // update before a running game. The launcher's own update checks only a running update, then a
  // running game.
  const Case cases[] = {
      // A required launcher update is named before a running update.
      {true, true, false, false, "selfUpdate",
       "launcher update error: update the launcher before installing or playing"},
      {true, false, true, false, "selfUpdate",
       "launcher update error: update the launcher before installing or playing"},
      {false, true, true, false, "updateInProgress", "another update is already running"},
      {false, false, true, false, "launch", "launch error: close the game before updating"},
      // The launcher's own update does not look at the required flag.
      {true, true, false, true, "updateInProgress", "another update is already running"},
      {false, true, true, true, "updateInProgress", "another update is already running"},
      {true, false, true, true, "selfUpdate",
       "launcher update error: close the game before updating the launcher"},
  };
  log::CaptureSink logs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + (c.launcher_command ? " (launcher)" : " (game)"));
    // The flags are set directly before each command, bypassing any report.
    state_->launcher_update_required = c.required;
    state_->update_in_progress = c.running;
    state_->game_running = c.game_running;
    auto reply = c.launcher_command ? launcher() : game();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().serialize(), (ojson{{"kind", c.kind}, {"message", c.message}}));
    // A refused command leaves the running update's flag alone and frees one it took itself.
    EXPECT_EQ(state_->update_in_progress.load(), c.running);
    EXPECT_EQ(state_->launcher_update_required.load(), c.required);
    EXPECT_TRUE(logs.lines().empty());  // refusals are the reply alone
    if (!c.running)
      expect_saving_is_accepted();
    logs.clear();
  }
}

// Another launcher shares only the disk with this one; its update, or a game started from the
// same client folder, refuses this launcher's update as the flags above do: with the reply alone,
// before anything is downloaded, with no line in the log. Another launcher's self-update refuses
// this one's the same way.
TEST_F(UpdateFlagsTest, RefusalsOfOtherLaunchersAreTheReplyAlone) {
  // The staging folder of the configured client folder; locking it here acts as another launcher
  // working on the same disk.
  const fs::path staging = staging_dir(state_->config().client_dir(dir_));
  fs::create_directories(staging);
  fs::create_directories(dir_ / "updates");
  fs::permissions(dir_ / "updates", fs::perms::owner_all);
  // The manifest has a launcher entry so the self-update has something to fetch; its all-'a'
  // digests would fail if a download were ever reached.
  publish(
      "1.4.0", std::string(64, 'a'),
      {{"launcher",
        {{"version", "0.3.0"}, {"downloadUrl", "setup.exe"}, {"sha256", std::string(64, 'a')}}}});
  struct Case {
    std::string name;
    std::function<Result<platform::File>()> hold;
    bool launcher_command;
    std::string kind, message;
  };
  const Case cases[] = {
      {"another launcher's update", [&] { return lock_update_folder(staging, "held elsewhere"); },
       false, "io",
       "lock staging dir (" + staging.string() + "): another launcher is updating here"},
      {"another launcher's game",
       [&]() -> Result<platform::File> { return std::move(lock_for_play(staging)->file); }, false,
       "launch", "launch error: close the game before updating"},
      {"another launcher's self-update",
       [&] { return lock_update_folder(dir_ / "updates", "held elsewhere"); }, true, "io",
       "lock installer dir (" + (dir_ / "updates").string() +
           "): another launcher is updating here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->clear_requests();
    log::CaptureSink logs;
    // The lock stays open while the command runs.
    Result<platform::File> held = c.hold();
    ASSERT_TRUE(held && held->is_open());
    // The launcher row calls run_launcher_update with deps_ directly, so it reaches the installer
    // folder lock.
    auto reply = c.launcher_command ? run_launcher_update(deps_, *state_) : game();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().serialize(), (ojson{{"kind", c.kind}, {"message", c.message}}));
    EXPECT_FALSE(state_->update_in_progress.load());
    EXPECT_TRUE(logs.lines().empty());
    // Only manifest requests are allowed: the lock refusal comes before any build or installer
    // download.
    for (const auto& request : server_->requests())
      EXPECT_EQ(request.path, "/beta/manifest.json");
  }
}

TEST_F(UpdateFlagsTest, TheLauncherUpdateProceedsWhenItIsRequired) {
  // The required flag does not block the launcher's own update; with no manifest published it
  // fails at the fetch with a Network error and leaves the flag set.
  state_->launcher_update_required = true;
  auto reply = launcher();
  ASSERT_FALSE(reply);  // no manifest is published: the fetch is the reply
  EXPECT_EQ(reply.error().kind(), LauncherError::Kind::Network);
  EXPECT_TRUE(state_->launcher_update_required.load());
  EXPECT_FALSE(state_->update_in_progress.load());
  expect_saving_is_accepted();
}

TEST_F(UpdateFlagsTest, OfTwoUpdatesStartedTogetherExactlyOneProceeds) {
  publish("1.4.0", std::string(64, 'a'));
  // The manifest answers late, so the first update holds the flag while the second starts.
  server_->set_fault("/beta/manifest.json", {.stall_before_headers = 1500ms});
  // Pairs of commands: false is start_update, true is start_launcher_update.
  const std::pair<bool, bool> pairs[] = {{false, false}, {false, true}, {true, true}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::to_string(first) + " " + std::to_string(second));
    // The latch releases both threads together, so the two commands race for the flag.
    std::latch go(2);
    std::optional<Result<ojson>> a, b;
    std::thread ta([&, launcher_first = first] {
      go.arrive_and_wait();
      a = launcher_first ? launcher() : game();
    });
    std::thread tb([&, launcher_second = second] {
      go.arrive_and_wait();
      b = launcher_second ? launcher() : game();
    });
    ta.join();
    tb.join();
    const auto refused = [](const Result<ojson>& r) {
      return !r && r.error().kind() == LauncherError::Kind::UpdateInProgress;
    };
    // Exactly one of the pair is refused with UpdateInProgress.
    EXPECT_NE(refused(*a), refused(*b));
    // The one that proceeded reached the manifest and failed after it.
    const Result<ojson>& proceeded = refused(*a) ? *b : *a;
    ASSERT_FALSE(proceeded);
    EXPECT_NE(proceeded.error().kind(), LauncherError::Kind::UpdateInProgress);
    // Once both have returned the flag is free again, ready for the next pair.
    EXPECT_FALSE(state_->update_in_progress.load());
  }
}

}  // namespace
}  // namespace zarn::app
