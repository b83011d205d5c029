#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/launch.hpp"
#include "tests/support/game_fixture.hpp"
#include "tools/studio/studio.hpp"

namespace zarn::app {
namespace {

using test_support::write_file;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string manifest_with_launcher(const std::string& launcher_version) {
  return R"({"version":"1.0.0","downloadUrl":"b.zip","sha256":")" + kSha +
         R"(","serverStatus":"online","launcher":{"version":")" + launcher_version +
         R"(","downloadUrl":"setup.exe","sha256":")" + kSha + R"("}})";
}

// get_status against the studio server, through the dispatcher (a task on its own thread).
class GetStatusTest : public test_support::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_EQ(std::string(ZARN_LAUNCHER_VERSION), "0.2.4");
    fs::create_directories(dir_ / "www");
    server_ = std::make_unique<studio::Server>(dir_ / "www");
    ASSERT_TRUE(server_->start());
    set_config([&](LauncherConfig& c) {
      c.channel = Channel::dev;
      c.manifest_url = server_->url("/{channel}/manifest.json");
    });
  }
  void TearDown() override {
    server_.reset();
    AppFixture::TearDown();
  }
  void serve_manifest(const std::string& text) { write_file(dir_ / "www/dev/manifest.json", text); }

  nlohmann::json status() {
    nlohmann::json answer = invoke("get_status");
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    return answer["value"];
  }

  std::unique_ptr<studio::Server> server_;
};

// The flag follows the last report: set by a newer launcher in the manifest, cleared by an equal
// or older one and by a report without a manifest. While it is set, playing and updating refuse.
TEST_F(GetStatusTest, LauncherUpdateFlagFollowsEveryReport) {
  const nlohmann::json refused = {
      {"ok", false},
      {"error",
       {{"kind", "selfUpdate"},
        {"message", "launcher update error: update the launcher before installing or playing"}}}};
  struct Case {
    std::optional<std::string> launcher_version;  // none: the manifest is not served
    bool required;
  };
  const Case cases[] = {{"0.2.5", true},         {"0.2.4", false}, {"0.2.5", true},
                        {"0.2.4-beta.1", false}, {"0.2.5", true},  {std::nullopt, false}};
  std::size_t games = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launcher_version.value_or("no manifest"));
    std::error_code ec;
    fs::remove(dir_ / "www/dev/manifest.json", ec);
    if (c.launcher_version)
      serve_manifest(manifest_with_launcher(*c.launcher_version));

    nlohmann::json s = status();
    EXPECT_EQ(state_->launcher_update_required.load(), c.required);
    EXPECT_EQ(s["launcherUpdate"].is_null(), !c.required);
    if (c.required) {
      EXPECT_EQ(s["launcherUpdate"]["version"], *c.launcher_version);
      EXPECT_EQ(invoke("launch_game"), refused);
      EXPECT_EQ(invoke("start_update"), refused);
    } else {
      ASSERT_EQ(invoke("launch_game")["ok"], true);
      ASSERT_TRUE(events_.wait(++games));
      // Not refused for the launcher; the update itself goes on to find no build to download.
      EXPECT_NE(invoke("start_update"), refused);
    }
    EXPECT_FALSE(state_->update_in_progress.load());
  }
}

// The report tells whether the game started by launch_game still runs, for a page that did not
// see the launch.
TEST_F(GetStatusTest, GameRunningFollowsTheGame) {
  write_file(client() / "hold", "");
  ASSERT_EQ(invoke("launch_game")["ok"], true);
  EXPECT_EQ(status()["gameRunning"], true);
  fs::remove(client() / "hold");
  ASSERT_TRUE(events_.wait(1));
  EXPECT_EQ(status()["gameRunning"], false);
}

// A launch claims the game before it takes the lock and starts the program. A page that reads
// the report meanwhile is told that no game runs, since the start may yet fail and no
// "game-exited" would then follow, while updates already refuse. From the moment the game's
// process has started the report says it runs.
TEST_F(GetStatusTest, GameRunningOnlyOnceTheGameHasStarted) {
  auto refusal = [](const std::string& kind, const std::string& message) {
    return nlohmann::json{{"ok", false}, {"error", {{"kind", kind}, {"message", message}}}};
  };
  const nlohmann::json update_refused =
      refusal("launch", "launch error: close the game before updating");
  const nlohmann::json self_update_refused =
      refusal("selfUpdate", "launcher update error: close the game before updating the launcher");
  struct Seen {
    nlohmann::json running, update, self_update;
  };
  auto look = [&] {
    return Seen{status()["gameRunning"], invoke("start_update"), invoke("start_launcher_update")};
  };

  Seen failing_start;
  const GameSpawner fails = [&](const fs::path&, std::string_view,
                                const std::vector<std::string>&) -> Result<platform::Process> {
    failing_start = look();
    return fail(LauncherError::launch("could not start game.sh: Exec format error"));
  };
  ASSERT_FALSE(launch_game(app_->handle(), *state_, start_detached_thread, fails));
  EXPECT_EQ(failing_start.running, false);
  EXPECT_EQ(failing_start.update, update_refused);
  EXPECT_EQ(failing_start.self_update, self_update_refused);
  EXPECT_EQ(status()["gameRunning"], false);
  EXPECT_NE(invoke("start_update"), update_refused) << "the claim was given back";

  write_file(client() / "hold", "");
  Seen starting;
  const GameSpawner starts = [&](const fs::path& dir, std::string_view exe,
                                 const std::vector<std::string>& args) {
    starting = look();
    return spawn_game(dir, exe, args);
  };
  nlohmann::json started;
  const ThreadStarter watch = [&](std::function<void()> body) {
    started = status()["gameRunning"];
    start_detached_thread(std::move(body));
  };
  Result<nlohmann::ordered_json> launched = launch_game(app_->handle(), *state_, watch, starts);
  ASSERT_TRUE(launched) << launched.error().display();
  EXPECT_EQ(starting.running, false);
  EXPECT_EQ(starting.update, update_refused);
  EXPECT_EQ(started, true);
  EXPECT_EQ(status()["gameRunning"], true);
  EXPECT_EQ(events_.count(), 0u);
  fs::remove(client() / "hold");
  ASSERT_TRUE(events_.wait(1));
  EXPECT_EQ(status()["gameRunning"], false);
}

TEST_F(GetStatusTest, UnreachableManifestStillGivesAllTwelveMembers) {
  write_file(client() / "version.json", "{\n  \"version\": \"1.4.2\"\n}");
  nlohmann::json s = status();
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items())
    keys.push_back(key);
  // nlohmann::json sorts members; the order on the wire is pinned by the core's report test.
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre(
                        "channel", "clientDir", "exePresent", "installed", "manifest",
                        "manifestUrl", "manifestError", "installedError", "updateAvailable",
                        "launcherVersion", "launcherUpdate", "gameRunning"));
  EXPECT_EQ(s["channel"], "dev");
  EXPECT_EQ(s["clientDir"], client().string());
  EXPECT_EQ(s["exePresent"], true);
  EXPECT_EQ(s["installed"], nlohmann::json({{"version", "1.4.2"}}));
  EXPECT_TRUE(s["manifest"].is_null());
  EXPECT_EQ(s["manifestUrl"], server_->url("/dev/manifest.json"));
  EXPECT_EQ(s["manifestError"], "network error: GET " + server_->url("/dev/manifest.json") +
                                    ": server returned HTTP 404 Not Found");
  EXPECT_EQ(s["updateAvailable"], false);
  EXPECT_EQ(s["launcherVersion"], "0.2.4");
  EXPECT_EQ(s["gameRunning"], false);
  EXPECT_THAT(capture_.messages(log::Level::Warn, "zarn_core"),
              ElementsAre("manifest unavailable (" + server_->url("/dev/manifest.json") +
                          "): " + s["manifestError"].get<std::string>()));
}

// The report works on a copy of the configuration in force: a saved change counts from the next
// report on.
TEST_F(GetStatusTest, EachReportReadsTheConfigurationInForce) {
  serve_manifest(manifest_with_launcher("0.1.0"));
  EXPECT_EQ(status()["channel"], "dev");
  set_config([](LauncherConfig& c) {
    c.channel = Channel::release;
    c.client_path = "other";
  });
  nlohmann::json s = status();
  EXPECT_EQ(s["channel"], "release");
  EXPECT_EQ(s["clientDir"], (dir_ / "other").string());
  EXPECT_EQ(s["manifestUrl"], server_->url("/release/manifest.json"));
}

// A client folder whose name is not valid UTF-8 cannot be written into the reply: the framework
// answers with its plain-text error instead, and the flag was stored before that.
TEST_F(GetStatusTest, ReplyThatCannotBeWrittenStillStoresTheFlag) {
  serve_manifest(manifest_with_launcher("0.2.5"));
  set_config([](LauncherConfig& c) { c.client_path = "bad\xff"; });
  nlohmann::json answer = invoke("get_status");
  EXPECT_EQ(answer["ok"], false);
  ASSERT_TRUE(answer["error"].is_string()) << answer.dump();
  EXPECT_THAT(answer["error"].get<std::string>(),
              ::testing::StartsWith("reply cannot be written as JSON: "));
  EXPECT_TRUE(state_->launcher_update_required.load());
}

}  // namespace
}  // namespace zarn::app
