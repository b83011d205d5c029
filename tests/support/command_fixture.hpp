// Shared pieces of the command tests: a studio serving one channel's manifest, the one AppState
// over a configuration that points at it, and a recorder standing in for the page.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "app/update.hpp"
#include "tests/support/files.hpp"
#include "tests/support/studio_fixture.hpp"
#include "tests/support/zip_fixture.hpp"

namespace test_support {

using Clock = std::chrono::steady_clock;

// What the page would have seen: every event with its payload text, and the exit request.
class PageRecorder {
 public:
  struct Event {
    std::string name;
    std::string payload;
    Clock::time_point at;
  };

  zarn::app::EmitEvent emit() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload,
                  desktop::DeliveryFailure on_lost) -> desktop::Result<void> {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload.dump(), Clock::now()});
      lost_.push_back(std::move(on_lost));
      return {};
    };
  }
  // Reports every event accepted so far as lost with `error`, from another thread, as a web view
  // that failed to deliver them would from the main thread; then waits for the reports.
  void lose_events(const std::string& error) {
    std::vector<desktop::DeliveryFailure> lost;
    {
      std::lock_guard lock(mutex_);
      lost.swap(lost_);
    }
    std::thread([&lost, &error] {
      for (const auto& report : lost) {
        if (report)
          report(error);
      }
    }).join();
  }
  std::function<void(int)> exit() {
    return [this](int code) {
      std::lock_guard lock(mutex_);
      exits_.emplace_back(code, Clock::now());
    };
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The payloads, with runs of downloading events folded into their first one.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      const bool downloading = e.payload.starts_with(R"({"phase":"downloading")");
      if (downloading && !out.empty() && out.back().starts_with(R"({"phase":"downloading")"))
        continue;
      out.push_back(e.payload);
    }
    return out;
  }
  std::vector<std::pair<int, Clock::time_point>> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<desktop::DeliveryFailure> lost_;
  std::vector<std::pair<int, Clock::time_point>> exits_;
};

class CommandTest : public StudioFixture {
 protected:
  void SetUp() override {
    StudioFixture::SetUp();
    zarn::LauncherConfig config;
    config.manifest_url = server_->url("/{channel}/manifest.json");
    config.channel = zarn::Channel::beta;
    config.client_path = "Client";
    state_ = std::make_shared<zarn::app::AppState>(dir_ / "launcher.toml", std::move(config));
    deps_ = zarn::app::UpdateDeps{.emit = page_.emit(),
                                  .exit = page_.exit(),
                                  .start_installer = zarn::system_installer_starter(),
                                  .installer_folder = dir_ / "updates"};
  }

  // A manifest of the beta channel; `extra` adds or replaces members.
  void publish(std::string_view version, std::string_view sha256,
               nlohmann::ordered_json extra = nlohmann::ordered_json::object()) {
    nlohmann::ordered_json m = {{"version", version},
                                {"downloadUrl", "builds/game.zip"},
                                {"sha256", sha256},
                                {"serverStatus", "online"}};
    for (const auto& [key, value] : extra.items())
      m[key] = value;
    serve("/beta/manifest.json", m.dump());
  }

  // The bytes of a zip archive with the given (name, text) entries, written by Python's zipfile.
  std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    return zip_bytes(dir_, entries);
  }

  std::filesystem::path client_dir() const { return dir_ / "Client"; }

  std::shared_ptr<zarn::app::AppState> state_;
  PageRecorder page_;
  zarn::app::UpdateDeps deps_;
};

}  // namespace test_support
