// Shared pieces of the launch and status tests: an Application that is never run (no display
// needed) holding an AppState, a record of the events it sends and of its command answers, and a
// small game, a shell script in the client folder that reports how it was started.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/state.hpp"
#include "core/log.hpp"
#include "lib/desktop/application.hpp"
#include "tests/support/arrivals.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_dir.hpp"

namespace test_support {

namespace fs = std::filesystem;

struct Event {
  std::string name;
  nlohmann::json payload;
};

// The game: writes its arguments (NUL-separated) to `args`, and to `report` its working folder,
// where its three standard streams lead, "leader" or "member" for its session, and its process
// id. Then it waits while `hold` exists in its folder and ends as `exit_code` says: a number, or
// "sig NAME" to be killed by that signal.
inline const char* kGameScript =
    "#!/bin/sh\n"
    "printf '%s\\0' \"$@\" > args\n"
    "streams=\"$(readlink /proc/$$/fd/0; readlink /proc/$$/fd/1; readlink /proc/$$/fd/2)\"\n"
    "{\n"
    "  pwd -P\n"
    "  echo \"$streams\"\n"
    "  if [ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ]; then echo leader; else echo member; fi\n"
    "  echo $$\n"
    "} > report.tmp\n"
    "mv report.tmp report\n"
    "while [ -e hold ]; do sleep 0.02; done\n"
    "code=$(cat exit_code 2>/dev/null || echo 0)\n"
    "case $code in sig*) kill -s ${code#sig } $$; sleep 5;; esac\n"
    "exit $code\n";

// A scratch folder holding `launcher.toml`'s place (never written) and the client folder `game`
// beside it with the game `game.sh`; an Application holding the AppState for that path.
class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(client());
    write_file(client() / "game.sh", kGameScript);
    fs::permissions(client() / "game.sh", fs::perms::owner_all);

    zarn::LauncherConfig config;
    config.client_path = "game";
    config.exe_name = "game.sh";
    app_ = std::make_unique<desktop::Application>(desktop::ApplicationConfig{});
    state_ = std::make_shared<zarn::app::AppState>(dir_ / "launcher.toml", std::move(config));
    app_->manage_shared(state_);
    app_->set_event_observer([this](std::string_view name, const std::string& payload) {
      events_.add({std::string(name), nlohmann::json::parse(payload)});
    });
  }
  void TearDown() override { app_.reset(); }

  fs::path client() const { return dir_ / "game"; }
  void set_config(const std::function<void(zarn::LauncherConfig&)>& change) {
    zarn::LauncherConfig c = state_->config();
    change(c);
    state_->set_config(std::move(c));
  }

  // Sends a command through the dispatcher and gives its answer envelope, waiting for a task.
  nlohmann::json invoke(const std::string& command) {
    auto answers = std::make_shared<Arrivals<nlohmann::json>>();
    desktop::Invocation inv{command, nlohmann::json::object(), "main",
                            desktop::Reply::to_sink(command, [answers](std::string envelope) {
                              answers->add(nlohmann::json::parse(envelope));
                            })};
    EXPECT_TRUE(zarn::app::dispatch_command(*app_, inv));
    std::optional<nlohmann::json> answer = answers->wait(1);
    EXPECT_TRUE(answer) << command << " did not answer";
    return answer.value_or(nlohmann::json());
  }

  // The game's report lines, once it has written them.
  std::vector<std::string> report() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(client() / "report"));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::vector<std::string> command_lines(zarn::log::Level level) const {
    return capture_.messages(level, "zarn_launcher_lib::commands");
  }

  ScratchDir scratch_{"app-launch"};
  fs::path dir_ = scratch_.path();
  zarn::log::CaptureSink capture_;
  Arrivals<Event> events_;  // declared before the application, which refers to it
  std::unique_ptr<desktop::Application> app_;
  std::shared_ptr<zarn::app::AppState> state_;
};

}  // namespace test_support
