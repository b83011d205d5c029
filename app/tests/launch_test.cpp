#include <signal.h>
#include <sys/wait.h>

#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/launch.hpp"
#include "core/update.hpp"
#include "tests/support/game_fixture.hpp"
#include "tests/support/split_nul.hpp"

namespace zarn::app {
namespace {

using test_support::Event;
using test_support::read_file;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace fs = std::filesystem;
using test_support::split_nul;

nlohmann::json launch_error(const std::string& kind, const std::string& message) {
  return {{"ok", false}, {"error", {{"kind", kind}, {"message", message}}}};
}

class LaunchTest : public test_support::AppFixture {};

// Each game ends before the next starts, so every round also shows that a launch is accepted again
// once the previous game has gone, however quickly it went.
TEST_F(LaunchTest, ExitCodeReachesThePageAndTheLog) {
  const std::pair<std::string, int> cases[] = {
      {"0", 0}, {"3", 3}, {"255", 255}, {"sig KILL", -SIGKILL}, {"sig SEGV", -SIGSEGV}};
  std::size_t round = 0;
  for (const auto& [exit_code, expected] : cases) {
    SCOPED_TRACE(exit_code);
    ++round;
    write_file(client() / "exit_code", exit_code);
    capture_.clear();

    nlohmann::json answer = invoke("launch_game");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const auto pid = answer["value"]["pid"].get<std::uint32_t>();
    EXPECT_EQ(answer["value"].size(), 1u);

    std::optional<Event> exited = events_.wait(round);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->name, "game-exited");
    EXPECT_EQ(exited->payload, nlohmann::json({{"code", expected}}));
    EXPECT_FALSE(state_->game_running.load());
    EXPECT_EQ(report().at(5), std::to_string(pid));
    EXPECT_THAT(
        command_lines(log::Level::Info),
        ElementsAre("launched game.sh (pid " + std::to_string(pid) + ") in " + client().string(),
                    "game exited with Some(" + std::to_string(expected) + ")"));
    EXPECT_TRUE(command_lines(log::Level::Warn).empty());
  }
}

TEST_F(LaunchTest, SecondLaunchIsRefusedUntilTheGameHasEnded) {
  write_file(client() / "hold", "");
  ASSERT_EQ(invoke("launch_game")["ok"], true);
  EXPECT_TRUE(state_->game_running.load());
  EXPECT_EQ(invoke("launch_game"),
            launch_error("launch", "launch error: the game is already running"));
  EXPECT_TRUE(state_->game_running.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events_.count(), 0u);

  fs::remove(client() / "hold");
  ASSERT_TRUE(events_.wait(1));
  EXPECT_FALSE(state_->game_running.load());
  ASSERT_EQ(invoke("launch_game")["ok"], true);
  ASSERT_TRUE(events_.wait(2));
}

// Another launcher shares nothing with this one but the disk. While it updates the client folder
// the game does not start from the files it is writing; while this launcher's game runs, the
// other cannot update the folder under it, and can once the game has ended.
TEST_F(LaunchTest, AnotherLaunchersUpdateAndThisGameKeepOutOfEachOther) {
  const fs::path staging = staging_dir(client());
  fs::create_directories(staging);
  {
    auto other_update = lock_update_folder(staging, "lock staging dir");
    ASSERT_TRUE(other_update) << other_update.error().display();
    EXPECT_EQ(invoke("launch_game"),
              launch_error("updateInProgress", "another update is already running"));
    EXPECT_FALSE(state_->game_running.load());
    EXPECT_FALSE(fs::exists(client() / "report"));
  }

  write_file(client() / "hold", "");
  ASSERT_EQ(invoke("launch_game")["ok"], true);
  auto refused = lock_update_folder(staging, "lock staging dir");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "launch error: close the game before updating");
  fs::remove(client() / "hold");
  ASSERT_TRUE(events_.wait(1));
  auto after = lock_update_folder(staging, "lock staging dir");
  EXPECT_TRUE(after) << after.error().display();
  EXPECT_TRUE(command_lines(log::Level::Warn).empty());
}

TEST_F(LaunchTest, GameGetsItsArgumentsFolderNullStreamsAndOwnSession) {
  const std::vector<std::string> args = {"-windowed",
                                         "--name=Player One",
                                         "",
                                         "say \"hello\" 'there'",
                                         "C:\\Games\\Zarn\\ and a trailing \\",
                                         "$HOME `id` ; | & *",
                                         "\xc3\x84gir \xe2\x80\x94 \xe9\xbe\x8d \xf0\x9f\x90\x89"};
  set_config([&](LauncherConfig& c) { c.launch_args = args; });
  ASSERT_EQ(invoke("launch_game")["ok"], true);
  ASSERT_TRUE(events_.wait(1));
  EXPECT_THAT(split_nul(read_file(client() / "args")), ElementsAreArray(args));
  const std::vector<std::string> lines = report();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], fs::canonical(client()).string());
  EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
              ElementsAre("/dev/null", "/dev/null", "/dev/null", "leader"));
}

// The first check that applies wins; a refusal starts nothing, changes no flag and logs nothing.
TEST_F(LaunchTest, RefusalsInOrder) {
  struct Case {
    bool launcher_update_required, update_in_progress, game_running;
    nlohmann::json answer;
  };
  const Case cases[] = {
      {true, true, true,
       launch_error("selfUpdate",
                    "launcher update error: update the launcher before installing or playing")},
      {false, true, true, launch_error("updateInProgress", "another update is already running")},
      {false, false, true, launch_error("launch", "launch error: the game is already running")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    state_->launcher_update_required = c.launcher_update_required;
    state_->update_in_progress = c.update_in_progress;
    state_->game_running = c.game_running;
    EXPECT_EQ(invoke("launch_game"), c.answer);
    EXPECT_EQ(state_->launcher_update_required.load(), c.launcher_update_required);
    EXPECT_EQ(state_->update_in_progress.load(), c.update_in_progress);
    EXPECT_EQ(state_->game_running.load(), c.game_running);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(client() / "report"));
  EXPECT_TRUE(capture_.lines().empty());
  EXPECT_EQ(events_.count(), 0u);
}

// Where no lock can be had (here a file stands in the staging folder's place) a game may still
// start, but one that is not found or cannot start is the reply alone: no word of the lock.
TEST_F(LaunchTest, GameThatCannotBeFoundOrStarted) {
  write_file(staging_dir(client()), "no folder");
  fs::create_directories(client() / "folder.exe");
  write_file(client() / "garbage.exe", "this is not a program\n");
  fs::permissions(client() / "garbage.exe", fs::perms::owner_all);
  write_file(client() / "no-exec-bit.exe", "#!/bin/sh\nexit 0\n");
  const std::string advice =
      ". Install or update the game first, or fix exe_name in launcher.toml.";
  struct Case {
    std::string client_path;
    std::string exe_name;
    std::string message;
  };
  const Case cases[] = {
      {"game", "missing.exe",
       "launch error: executable not found: " + (client() / "missing.exe").string() + advice},
      {"game", "folder.exe",
       "launch error: executable not found: " + (client() / "folder.exe").string() + advice},
      {"nowhere", "game.sh",
       "launch error: executable not found: " + (dir_ / "nowhere" / "game.sh").string() + advice},
      {"game", "garbage.exe",
       "launch error: could not start " + (client() / "garbage.exe").string() +
           ": Exec format error"},
      {"game", "no-exec-bit.exe",
       "launch error: could not start " + (client() / "no-exec-bit.exe").string() +
           ": Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe_name);
    set_config([&](LauncherConfig& config) {
      config.client_path = c.client_path;
      config.exe_name = c.exe_name;
    });
    EXPECT_EQ(invoke("launch_game"), launch_error("launch", c.message));
    EXPECT_FALSE(state_->game_running.load());
  }
  EXPECT_TRUE(capture_.lines().empty());
  EXPECT_EQ(events_.count(), 0u);

  set_config([&](LauncherConfig& config) {
    config.client_path = "game";
    config.exe_name = "game.sh";
  });
  ASSERT_EQ(invoke("launch_game")["ok"], true);
  ASSERT_TRUE(events_.wait(1));
  EXPECT_THAT(capture_.messages(log::Level::Warn, "zarn_core::update"),
              ElementsAre("cannot lock " + (staging_dir(client()) / "update.lock").string() +
                          " (Not a directory); starting the game without it"));
}

// A wait that fails is nobody's error: the flag is cleared and the page told "no code", so the
// launcher never stays stuck in "running".
TEST_F(LaunchTest, FailedWaitStillClearsTheFlagAndTellsThePage) {
  Result<platform::Process> game = spawn_game(client(), "game.sh", {});
  ASSERT_TRUE(game) << game.error().display();
  state_->game_running = true;
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(game->id()), &status, 0), static_cast<pid_t>(game->id()));

  watch_game(std::move(*game), app_->handle());
  EXPECT_THAT(command_lines(log::Level::Warn),
              ElementsAre("waiting on game process failed: No child processes"));
  EXPECT_THAT(command_lines(log::Level::Info), ElementsAre("game exited with None"));
  EXPECT_FALSE(state_->game_running.load());
  std::optional<Event> exited = events_.wait(1);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->payload.dump(), R"({"code":null})");
}

// Without a watcher thread the game still runs (so the launch answers its pid), but nobody would
// ever clear the flag: the launch does the watcher's failure path itself.
TEST_F(LaunchTest, NoWatcherThreadLeavesNoFlagBehind) {
  const ThreadStarter refuse = [](std::function<void()>) {
    throw std::system_error(EAGAIN, std::system_category());
  };
  Result<nlohmann::ordered_json> answer = launch_game(app_->handle(), *state_, refuse);
  ASSERT_TRUE(answer) << answer.error().display();
  const auto pid = static_cast<pid_t>((*answer)["pid"].get<std::uint32_t>());
  EXPECT_FALSE(state_->game_running.load());
  EXPECT_THAT(command_lines(log::Level::Warn),
              ElementsAre("waiting on game process failed: Resource temporarily unavailable"));
  std::optional<Event> exited = events_.wait(1);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->payload, nlohmann::json({{"code", nullptr}}));
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

// The watcher holds only the handle: a game that ends after the application has gone is still
// waited for and logged, and nothing touches the application.
TEST_F(LaunchTest, WatcherOutlivesTheApplication) {
  write_file(client() / "hold", "");
  write_file(client() / "exit_code", "4");
  ASSERT_EQ(invoke("launch_game")["ok"], true);
  app_.reset();
  fs::remove(client() / "hold");
  for (int i = 0; i < 500 && command_lines(log::Level::Info).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(command_lines(log::Level::Info).back(), "game exited with Some(4)");
  EXPECT_EQ(events_.count(), 0u);
}

}  // namespace
}  // namespace zarn::app
