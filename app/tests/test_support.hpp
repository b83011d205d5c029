// Helpers of the shell's tests: file helpers, and an Application (never run, so no display is
// needed) whose commands answer into a queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/context/context.hpp"
#include "app/state.hpp"
#include "core/tests/test_files.hpp"
#include "lib/desktop/application.hpp"
#include "lib/platform/credentials.hpp"
#include "page_assets.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/scratch_dir.hpp"

namespace zarn::app::shell_test {

namespace fs = std::filesystem;

using ScratchDir = test_support::ScratchDir;

using zarn::testing::read_file;
using zarn::testing::write_file;

// The envelope a command answered with, parsed: {"ok": …, "value"/"error": …}.
class Answers {
 public:
  desktop::Reply reply(std::string command) {
    return desktop::Reply::to_sink(std::move(command), [this](std::string envelope) {
      std::lock_guard lock(mutex_);
      last_ = nlohmann::json::parse(envelope);
      ++count_;
      changed_.notify_all();
    });
  }
  // Waits up to five seconds for the n-th answer (tasks answer from their own thread).
  std::optional<nlohmann::json> wait(int n = 1) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return count_ >= n; });
    if (count_ < n) return std::nullopt;
    return last_;
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  nlohmann::json last_;
  int count_ = 0;
};

// An application built from the launcher's own context, with an in-memory credential store.
inline std::unique_ptr<desktop::Application> make_app(
    std::shared_ptr<platform::MemoryCredentialStore> store) {
  auto app = std::make_unique<desktop::Application>(build_app_context(zarn_assets::page_assets()));
  app->manage_shared(std::shared_ptr<platform::CredentialStore>(std::move(store)));
  return app;
}

}  // namespace zarn::app::shell_test
