// The dispatcher and the shell's in-place commands, through dispatch_command as the page
// reaches them, on an application that is never run (no display needed).
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "core/log.hpp"
#include "tests/support/app_shell.hpp"

namespace zarn::app {
namespace {

using test_support::read_file;
using test_support::ScratchDir;
using test_support::write_file;
using ::testing::ElementsAre;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Each test gets a fresh application with an in-memory credential store and its configuration file
// in a scratch folder; the application is never run.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unset so tokenFromEnv starts false whatever the surrounding environment holds.
    env.unset("ZARN_GITHUB_TOKEN");
    app = test_support::make_app(store);
    // Only the variable input is given, so the path is exactly config_path; the file does not
    // exist yet, so setup writes the defaults there.
    setup(*app, ConfigPathInputs{config_path.string(), std::nullopt, std::nullopt});
    state = app->state<AppState>();
    // Setup's own log lines are dropped so tests see only what commands log.
    sink.clear();
  }

  struct Outcome {
    bool handled;
    std::optional<json> envelope;  // {"ok", "value"|"error"}
  };
  // Sends one command and waits for its answer (tasks answer from their own thread).
  Outcome call(const std::string& name, json args = json::object()) {
    test_support::Answers answers;
    bool handled = false;
    {
      desktop::Invocation inv{name, std::move(args), "main", answers.reply(name)};
      handled = dispatch_command(*app, inv);
      // An unhandled name returns here without waiting for an answer.
      if (!handled) {
        EXPECT_FALSE(inv.reply.answered()) << name << ": an unknown name is left to the framework";
        return {false, std::nullopt};
      }
    }
    return {true, answers.wait()};
  }
  json value_of(const std::string& name, json args = json::object()) {
    Outcome o = call(name, std::move(args));
    // Succeeds only when the command was handled and its envelope has ok true; the value is json
    // null when no answer came.
    EXPECT_TRUE(o.handled && o.envelope && (*o.envelope)["ok"] == true)
        << name << ": " << (o.envelope ? o.envelope->dump() : "no answer");
    return o.envelope ? (*o.envelope)["value"] : json();
  }
  json error_of(const std::string& name, json args = json::object()) {
    Outcome o = call(name, std::move(args));
    EXPECT_TRUE(o.handled && o.envelope && (*o.envelope)["ok"] == false)
        << name << ": " << (o.envelope ? o.envelope->dump() : "no answer");
    return o.envelope ? (*o.envelope)["error"] : json();
  }
  // Info lines of the commands target, such as the one save_config writes.
  std::vector<std::string> command_lines() const {
    return sink.messages(log::Level::Info, "zarn_launcher_lib::commands");
  }

  test_support::EnvGuard env;
  ScratchDir dir{"app-shell"};
  fs::path config_path = dir / "launcher.toml";
  std::shared_ptr<platform::MemoryCredentialStore> store =
      std::make_shared<platform::MemoryCredentialStore>();
  std::unique_ptr<desktop::Application> app;
  std::shared_ptr<AppState> state;
  log::CaptureSink sink;
};

TEST_F(Dispatch, NamesMatchExactly) {
  // Case, a trailing space, a prefix, an extension and the empty name all go unhandled.
  for (const char* other : {"Get_config", "get_config ", "get_confi", "GET_CONFIG", "", "x",
                            "submit_feedback_", "window.close_ish"}) {
    EXPECT_FALSE(call(other).handled) << '"' << other << '"';
  }
  // The exact name is handled and answers the default channel written at setup.
  EXPECT_EQ(value_of("get_config")["channel"], "release");
}

TEST_F(Dispatch, ArgumentErrorsArePlainTextsAndChangeNothing) {
  const std::string file_before = read_file(config_path);
  // Eight elements where the positional form takes seven, giving the length error below.
  json nine = json::array({"a", "b", "c", "release", json::array(), nullptr, nullptr, "extra"});
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"save_config", json::object(), "invalid arguments for command save_config: missing config"},
      {"save_config",
       {{"config", 5}},
       "invalid arguments for command save_config: config: invalid type: integer `5`, expected "
       "struct LauncherConfig"},
      {"save_config",
       {{"config", "release"}},
       "invalid arguments for command save_config: config: invalid type: string \"release\", "
       "expected struct LauncherConfig"},
      {"save_config",
       {{"config", {{"channel", "alpha"}}}},
       "invalid arguments for command save_config: config: unknown variant `alpha`, expected one "
       "of `dev`, `beta`, `release`"},
      {"save_config",
       {{"config", {{"launch_args", "-windowed"}}}},
       "invalid arguments for command save_config: config: invalid type: string \"-windowed\", "
       "expected a sequence"},
      {"save_config",
       {{"config", nine}},
       "invalid arguments for command save_config: config: invalid length 8, expected struct "
       "LauncherConfig with 7 elements"},
      {"submit_feedback", json::object(),
       "invalid arguments for command submit_feedback: missing text"},
      {"submit_feedback",
       {{"text", 5}},
       "invalid arguments for command submit_feedback: text must be a string"},
      {"submit_feedback",
       {{"text", nullptr}},
       "invalid arguments for command submit_feedback: text must be a string"},
  };
  for (const Case& c : cases) {
    // Only the integer case runs with an update flagged, and it still answers the argument error:
    // arguments are decoded before the update refusal.
    state->update_in_progress = c.args.contains("config") && c.args["config"] == 5;
    EXPECT_EQ(error_of(c.command, c.args), c.error) << c.args.dump();
  }
  state->update_in_progress = false;
  // No case touched the file, the state or the log.
  EXPECT_EQ(read_file(config_path), file_before);
  EXPECT_EQ(state->config(), LauncherConfig::defaults());
  EXPECT_TRUE(sink.lines().empty()) << sink.lines().front().message;
}

TEST_F(Dispatch, InPlaceCommandsIgnoreArgumentsTheyDoNotTake) {
  // Unknown and ill-typed extra arguments are ignored by commands that take none.
  EXPECT_EQ(value_of("get_config", {{"config", 5}, {"x", 1}})["exe_name"], "ProjectZarn.exe");
  EXPECT_EQ(value_of("get_app_info", {{"text", 5}})["platform"], "linux");
  // The path argument is ignored; the default client folder does not exist, so the answer is a
  // config error.
  EXPECT_EQ(error_of("open_client_folder", {{"path", "/"}})["kind"], "config");
}

TEST_F(Dispatch, SaveConfigSavesWhatWasDecodedAndGetConfigAnswersIt) {
  const json saved =
      value_of("save_config", {{"config", {{"channel", "beta"}, {"colour", "red"}}}});
  json expected = value_of("get_config");
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(saved["channel"], "beta");
  EXPECT_FALSE(saved.contains("colour"));
  EXPECT_EQ(saved["client_path"], "ProjectZarn") << "missing members come from the defaults";
  EXPECT_THAT(read_file(config_path), ::testing::HasSubstr("channel = \"beta\""));
  // Exactly one commands line, naming the file.
  EXPECT_THAT(command_lines(), ElementsAre("saved config to " + config_path.string()));

  // An empty object saves the defaults; an array is read by position.
  EXPECT_EQ(value_of("save_config", {{"config", json::object()}})["channel"], "release");
  // An array is read by position, so its second element becomes exe_name.
  EXPECT_EQ(value_of("save_config", {{"config", json::array({"games", "Zarn.exe"})}})["exe_name"],
            "Zarn.exe");
  // The state changes with each successful save.
  EXPECT_EQ(state->config().exe_name, "Zarn.exe");
}

TEST_F(Dispatch, TheTokenGoesToTheCredentialStoreAndBackToThePageNeverToTheFileOrLog) {
  const json saved = value_of("save_config", {{"config", {{"github_token", "ghp_secret"}}}});
  EXPECT_EQ(saved["github_token"], "ghp_secret");
  EXPECT_EQ(value_of("get_config")["github_token"], "ghp_secret");
  EXPECT_EQ(store->entries().at("github_token"), "ghp_secret");
  EXPECT_EQ(read_file(config_path).find("ghp_secret"), std::string::npos);
  for (const log::Line& line : sink.lines()) {
    EXPECT_EQ(line.message.find("ghp_secret"), std::string::npos) << line.message;
  }
  // A null token saves a configuration without one, which deletes the stored entry.
  value_of("save_config", {{"config", {{"github_token", nullptr}}}});
  EXPECT_TRUE(store->entries().empty()) << "a configuration without a token removes the stored one";
}

TEST_F(Dispatch, SaveConfigRefusals) {
  const std::string file_before = read_file(config_path);
  const json invalid = {{"config", {{"exe_name", ""}}}};

  // With an update flagged, even an empty exe_name is answered with the update refusal, not the
  // validation error.
  state->update_in_progress = true;
  EXPECT_EQ(error_of("save_config", invalid),
            json({{"kind", "updateInProgress"}, {"message", "another update is already running"}}))
      << "the refusal comes before validation";
  state->update_in_progress = false;

  // Without the flag the same arguments reach validation.
  EXPECT_EQ(
      error_of("save_config", invalid),
      json({{"kind", "config"}, {"message", "configuration error: exe_name must not be empty"}}));

  // A save that fails on the disk: the folder of the file has become a file.
  store->fail_with({platform::CredentialError::Kind::Failed, "the keyring is locked"});
  EXPECT_EQ(error_of("save_config", {{"config", {{"channel", "dev"}}}})["kind"], "config");
  store->clear_failure();

  // None of the three refusals changed the file, the state or the log.
  EXPECT_EQ(read_file(config_path), file_before);
  EXPECT_EQ(state->config(), LauncherConfig::defaults());
  EXPECT_TRUE(command_lines().empty());
}

TEST_F(Dispatch, AppInfoAndWhereTheTokenComesFrom) {
  const json info = value_of("get_app_info");
  // Compared through json, whose dump sorts keys, so this checks the values only; the order is
  // checked on the direct call below.
  EXPECT_EQ(info.dump(),
            json::parse(R"({"launcherVersion":"0.2.4","configPath":")" + config_path.string() +
                        R"(","configEnvVar":"ZARN_LAUNCHER_CONFIG",)"
                        R"("tokenEnvVar":"ZARN_GITHUB_TOKEN","tokenFromEnv":false,)"
                        R"("platform":"linux"})")
                .dump());
  // Member order is part of the answer.
  std::vector<std::string> keys;
  // Called directly to keep the ordered_json reply, whose items keep insertion order.
  const nlohmann::ordered_json direct = get_app_info(*state).value();
  for (const auto& item : direct.items())
    keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("launcherVersion", "configPath", "configEnvVar", "tokenEnvVar",
                                "tokenFromEnv", "platform"));

  struct Case {
    std::optional<std::string> configured;
    const char* env;  // nullptr: unset
    bool from_env;
  };
  // Rows: configured token, variable value, expected tokenFromEnv; an empty variable counts as
  // set, an empty configured token as configured.
  const Case cases[] = {
      {std::nullopt, nullptr, false},  {std::nullopt, "", true},
      {std::nullopt, "ghp_env", true}, {"", "ghp_env", false},
      {"ghp_cfg", "ghp_env", false},
  };
  for (const Case& c : cases) {
    LauncherConfig config;
    config.github_token = c.configured;
    // set_config alone changes the state without writing the file.
    state->set_config(config);
    if (c.env != nullptr)
      env.set("ZARN_GITHUB_TOKEN", c.env);
    else
      env.unset("ZARN_GITHUB_TOKEN");
    EXPECT_EQ(value_of("get_app_info")["tokenFromEnv"], c.from_env)
        << (c.configured ? "configured \"" + *c.configured + "\"" : "not configured") << ", env "
        << (c.env ? c.env : "unset");
  }
}

// The default client folder sits beside the configuration file.
TEST_F(Dispatch, OpenClientFolderNeedsAFolder) {
  const fs::path client = dir / "ProjectZarn";
  EXPECT_EQ(error_of("open_client_folder"),
            json({{"kind", "config"},
                  {"message",
                   "configuration error: client folder does not exist yet: " + client.string()}}));
  // A plain file at that path is refused with the same message.
  write_file(client, "a file, not a folder");
  EXPECT_EQ(error_of("open_client_folder")["message"],
            "configuration error: client folder does not exist yet: " + client.string());
}

// Points the desktop's folder handler at a script for this process only, then checks the folder
// path it was given.
TEST_F(Dispatch, OpenClientFolderStartsTheDefaultHandler) {
  // A handler of folders registered for this process alone: a script that records its argument.
  const fs::path marker = dir / "opened.txt";
  const fs::path script = dir / "opener.sh";
  // Written aside and renamed, so the test never reads a half-written record.
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + marker.string() + ".tmp' && mv '" +
                         marker.string() + ".tmp' '" + marker.string() + "'\n");
  // The script must be executable for the handler to run it.
  fs::permissions(script, fs::perms::owner_all);
  // A desktop entry claiming inode/directory, made the default by mimeapps.list in the scratch
  // config folder.
  write_file(dir / "data/applications/zarn-test-opener.desktop",
             "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + script.string() +
                 " %u\nMimeType=inode/directory;\nNoDisplay=true\n");
  write_file(dir / "config/mimeapps.list",
             "[Default Applications]\ninode/directory=zarn-test-opener.desktop\n");
  env.set("XDG_DATA_HOME", (dir / "data").string());
  env.set("XDG_CONFIG_HOME", (dir / "config").string());
  // XDG_DATA_DIRS points at a missing folder, so no system-wide handler is found.
  env.set("XDG_DATA_DIRS", (dir / "none").string());

  // The folder must exist first; the command then answers null.
  fs::create_directories(dir / "ProjectZarn");
  EXPECT_EQ(value_of("open_client_folder"), json(nullptr));
  // The command answers before the handler has necessarily run, so the test polls for up to 300 ×
  // 50 ms = 15 s.
  for (int i = 0; i < 300 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(read_file(marker), (dir / "ProjectZarn").string());
}

TEST_F(Dispatch, TasksAnswerFromTheirOwnThreadAndCheckTheirArgumentsFirst) {
  // A stored state is needed by every command; without one the framework's text answers.
  auto bare = test_support::make_app(store);
  for (const char* name : {"get_config", "get_status", "submit_feedback"}) {
    test_support::Answers answers;
    desktop::Invocation inv{name, {{"text", "hi"}}, "main", answers.reply(name)};
    ASSERT_TRUE(dispatch_command(*bare, inv));
    // In-place and task commands alike answer with this text.
    EXPECT_EQ(answers.wait().value_or(json())["error"], "the launcher's state is not available")
        << name;
  }

  const auto main_thread = std::this_thread::get_id();
  std::thread::id answered_on;
  test_support::Answers answers;
  // A sink reply records which thread delivered the answer.
  desktop::Reply reply = desktop::Reply::to_sink(
      "submit_feedback", [&](std::string) { answered_on = std::this_thread::get_id(); });
  // An integer text is an argument error, yet it is still answered away from the main thread.
  desktop::Invocation inv{"submit_feedback", {{"text", 7}}, "main", std::move(reply)};
  ASSERT_TRUE(dispatch_command(*app, inv));
  // Polls for up to 100 × 20 ms = 2 s.
  for (int i = 0; i < 100 && answered_on == std::thread::id(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(answered_on, std::thread::id());
  EXPECT_NE(answered_on, main_thread);
}

TEST(RespondWithConfig, AConfigurationThatIsNotTextIsAPlainJsonError) {
  test_support::Answers answers;
  desktop::Reply reply = answers.reply("get_config");
  LauncherConfig config;
  // The byte 0xff is not valid UTF-8, so the path cannot become JSON text.
  config.client_path = fs::path(std::string("games/\xff"));
  // The reply carries a plain error text in place of the configuration.
  respond_with_config(reply, config);
  EXPECT_EQ(answers.wait().value_or(json())["error"],
            "JSON error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace zarn::app
