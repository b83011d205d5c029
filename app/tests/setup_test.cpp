// Start-up: where launcher.toml is, loading or creating it, its log lines, the one AppState, and
// where the log file goes.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/run.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"
#include "tests/support/app_shell.hpp"

namespace zarn::app {
namespace {

using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// Each row feeds resolve_config_path a variable, an executable path and a per-user folder, in that
// order. The rows show the precedence: a non-empty variable is returned as given. Next comes a
// regular file named launcher.toml beside the executable, or a link to one. Next comes
// launcher.toml in the application's folder under the per-user folder. Last comes the bare name
// "launcher.toml".
TEST(ConfigPath, FirstRuleThatAppliesWins) {
  ScratchDir dir{"app-shell"};
  const fs::path with_file = dir / "portable";
  write_file(with_file / "launcher.toml", "");
  const fs::path with_folder = dir / "folder-named-like-the-file";
  // A directory with the file's name, so the beside-the-executable rule has to check for a regular
  // file and not just for something existing.
  fs::create_directories(with_folder / "launcher.toml");
  const fs::path with_link = dir / "linked";
  fs::create_directories(with_link);
  // The link points at a regular file, so following it counts; the expected result keeps the
  // link's own path, not the target's.
  fs::create_symlink(with_file / "launcher.toml", with_link / "launcher.toml");
  const fs::path plain = dir / "plain";
  fs::create_directories(plain);
  // Never created: the per-user rule builds its path without checking that this folder exists.
  const fs::path user = dir / "config-home";

  struct Case {
    const char* what;
    ConfigPathInputs in;
    fs::path expected;
  };
  const Case cases[] = {
      {"variable set: used as given, relative and unchecked",
       {"custom/zarn.toml", with_file / "zarn-launcher", user},
       "custom/zarn.toml"},
      {"variable empty: as if unset",
       {"", with_file / "zarn-launcher", user},
       with_file / "launcher.toml"},
      {"a file beside the executable",
       {std::nullopt, with_file / "zarn-launcher", user},
       with_file / "launcher.toml"},
      {"a link to a file beside the executable",
       {std::nullopt, with_link / "zarn-launcher", user},
       with_link / "launcher.toml"},
      {"a folder named launcher.toml beside the executable does not count",
       {std::nullopt, with_folder / "zarn-launcher", user},
       user / "duv.udizadazerari.videviradize" / "launcher.toml"},
      {"nothing beside the executable: the per-user folder",
       {std::nullopt, plain / "zarn-launcher", user},
       user / "duv.udizadazerari.videviradize" / "launcher.toml"},
      {"executable without a folder, unknown per-user folder: the relative fallback",
       {std::nullopt, fs::path("zarn-launcher"), std::nullopt},
       "launcher.toml"},
      {"nothing known at all", {std::nullopt, std::nullopt, std::nullopt}, "launcher.toml"},
  };
  for (const Case& c : cases) {
    // The row's description goes into each failure message, so a failing row names itself.
    EXPECT_EQ(resolve_config_path(c.in), c.expected) << c.what;
  }
}

TEST(ConfigPath, ThisProcessIsFoundThroughProc) {
  ConfigPathInputs in = current_path_inputs();
  ASSERT_TRUE(in.executable);
  // Holds only when run from the binary named zarn_app_tests; the executable member must be filled
  // in for the running process.
  EXPECT_EQ(in.executable->filename(), "zarn_app_tests");
}

// Every test gets its own scratch folder, in-memory credential store and log capture; errors() and
// infos() filter the capture to the zarn_launcher_lib target.
class LoadOrCreate : public ::testing::Test {
 protected:
  ScratchDir dir{"app-shell"};
  platform::MemoryCredentialStore store;
  log::CaptureSink sink;

  std::vector<std::string> errors() const {
    return sink.messages(log::Level::Error, "zarn_launcher_lib");
  }
  std::vector<std::string> infos() const {
    return sink.messages(log::Level::Info, "zarn_launcher_lib");
  }
};

TEST_F(LoadOrCreate, MissingFileGetsTheDefaultsAndLosesAStoredToken) {
  const fs::path path = dir / "new" / "folders" / "launcher.toml";
  // A token is seeded so the test can see that writing the defaults, which hold none, removes it
  // from the store.
  ASSERT_TRUE(store.store("github_token", "ghp_old"));
  LauncherConfig config = load_or_create_config(path, store);
  EXPECT_EQ(config, LauncherConfig::defaults());
  // The "new/folders" parents did not exist, so load_or_create_config creates them before writing
  // the header and defaults.
  EXPECT_THAT(read_file(path), StartsWith(config_file_header()));
  EXPECT_TRUE(store.entries().empty()) << "the defaults hold no token, so the stored one goes";
  EXPECT_TRUE(errors().empty());
  // The info line names the path, the channel and the client folder; for the defaults that folder
  // is ProjectZarn resolved beside the config file.
  EXPECT_THAT(infos(), ElementsAre("config: " + path.string() + " (channel release, client " +
                                   (path.parent_path() / "ProjectZarn").string() + ")"));
}

TEST_F(LoadOrCreate, AFileIsLoadedAndItsClientFolderResolvedBesideIt) {
  const fs::path path = dir / "launcher.toml";
  // client_path is relative, so it is resolved against the config file's folder, giving
  // dir/games/zarn.
  write_file(path, "channel = \"beta\"\nclient_path = \"games/zarn\"\n");
  LauncherConfig config = load_or_create_config(path, store);
  EXPECT_EQ(config.channel, Channel::beta);
  EXPECT_THAT(infos(), ElementsAre("config: " + path.string() + " (channel beta, client " +
                                   (dir / "games/zarn").string() + ")"));
}

TEST_F(LoadOrCreate, UnusableLocationsLogOneErrorAndLeaveThingsAsTheyWere) {
  const fs::path malformed = dir / "malformed.toml";
  write_file(malformed, "channel = = \"beta\"\n");
  const fs::path folder = dir / "folder.toml";
  fs::create_directories(folder);
  write_file(dir / "a-file", "x");
  // a-file is a regular file, so creating a folder beneath it fails when the defaults are written.
  const fs::path under_file = dir / "a-file" / "launcher.toml";  // its folder cannot be made

  struct Case {
    const char* what;
    fs::path path;
  };
  const Case cases[] = {{"malformed file", malformed},
                        {"a folder at the path", folder},
                        {"defaults cannot be written", under_file}};
  for (const Case& c : cases) {
    // Cleared per row so each row's counts start from zero.
    sink.clear();
    LauncherConfig config = load_or_create_config(c.path, store);
    EXPECT_EQ(config, LauncherConfig::defaults()) << c.what;
    ASSERT_EQ(errors().size(), 1u) << c.what;
    EXPECT_THAT(errors()[0], StartsWith("could not load " + c.path.string() + ": ")) << c.what;
    EXPECT_THAT(errors()[0], EndsWith("; using defaults")) << c.what;
    // Even after the error one info line is logged, describing the defaults now in force.
    EXPECT_EQ(infos().size(), 1u) << c.what;
  }
  // After the loop: no row overwrote its location, so the malformed file keeps its text and the
  // folder stays empty.
  EXPECT_EQ(read_file(malformed), "channel = = \"beta\"\n") << "a file that failed is kept";
  EXPECT_TRUE(fs::is_empty(folder));
  // errors() now holds only the last row's error, the unwritable location, whose message names the
  // folder-creation step.
  EXPECT_THAT(errors()[0], HasSubstr("create config dir"));
}

TEST_F(LoadOrCreate, ABareFileNameResolvesTheClientFolderWithoutADotSegment) {
  const fs::path saved = fs::current_path();
  // The working folder moves so the bare name lands in the scratch folder, and it is restored
  // right after the call, before any expectation.
  fs::current_path(dir.path());
  load_or_create_config("launcher.toml", store);
  fs::current_path(saved);
  EXPECT_TRUE(fs::is_regular_file(dir / "launcher.toml"));
  // A bare name has an empty parent, so the client folder prints as plain ProjectZarn rather than
  // ./ProjectZarn.
  EXPECT_THAT(infos(), ElementsAre("config: launcher.toml (channel release, client ProjectZarn)"));
}

TEST(Setup, StoresOneAppStateWithTheFlagsClear) {
  ScratchDir dir{"app-shell"};
  auto store = std::make_shared<platform::MemoryCredentialStore>();
  auto app = test_support::make_app(store);
  const ConfigPathInputs in{(dir / "one.toml").string(), std::nullopt, std::nullopt};
  setup(*app, in);
  // A second setup with another path must not replace the state stored by the first.
  setup(*app, ConfigPathInputs{(dir / "two.toml").string(), std::nullopt, std::nullopt});
  std::shared_ptr<AppState> state = app->state<AppState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->config_path, dir / "one.toml") << "the first record is kept";
  EXPECT_EQ(state->config(), LauncherConfig::defaults());
  EXPECT_FALSE(state->update_in_progress);
  EXPECT_FALSE(state->game_running);
  EXPECT_FALSE(state->launcher_update_required);
  // calls() counts uses of the store, showing that setup used the one make_app put into the
  // application.
  EXPECT_GT(store->calls(), 0) << "setup used the store put into the state store";
}

TEST(LogFile, LivesInTheDataFolderOfTheApplication) {
  test_support::EnvGuard env;
  // An absolute XDG_DATA_HOME is the base folder as given.
  env.set("XDG_DATA_HOME", "/data/home");
  EXPECT_EQ(log_file_path(),
            fs::path("/data/home/duv.udizadazerari.videviradize/logs/Project Zarn.log"));
  // A relative XDG_DATA_HOME is ignored, and the base falls back to HOME/.local/share.
  env.set("XDG_DATA_HOME", "relative/ignored");
  env.set("HOME", "/home/player");
  EXPECT_EQ(
      log_file_path(),
      fs::path("/home/player/.local/share/duv.udizadazerari.videviradize/logs/Project Zarn.log"));
  env.unset("XDG_DATA_HOME");
  env.unset("HOME");
  // With neither variable set no base is known, so there is no log file path at all rather than a
  // relative one.
  EXPECT_EQ(log_file_path(), std::nullopt);
}

}  // namespace
}  // namespace zarn::app
