// The launcher's Application for the shell's tests (never run, so no display is needed), and a
// queue its commands answer into.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/context/context.hpp"
#include "app/state.hpp"
#include "lib/desktop/application.hpp"
#include "lib/platform/credentials.hpp"
#include "page_assets.hpp"
#include "tests/support/arrivals.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_dir.hpp"

namespace test_support {

// The envelopes commands answered with, parsed ({"ok": …, "value"/"error": …}), in order.
// Replies made here may outlive it: each holds the queue, not this object.
class Answers {
 public:
  desktop::Reply reply(std::string command) {
    return desktop::Reply::to_sink(std::move(command), [queue = queue_](std::string envelope) {
      queue->add(nlohmann::json::parse(envelope));
    });
  }
  // The n-th answer, waiting for it as Arrivals does (tasks answer from their own thread).
  std::optional<nlohmann::json> wait(std::size_t n = 1) { return queue_->wait(n); }
  std::size_t count() const { return queue_->count(); }

 private:
  std::shared_ptr<Arrivals<nlohmann::json>> queue_ = std::make_shared<Arrivals<nlohmann::json>>();
};

// An application built from the launcher's own context, with an in-memory credential store.
inline std::unique_ptr<desktop::Application> make_app(
    std::shared_ptr<platform::MemoryCredentialStore> store) {
  auto app = std::make_unique<desktop::Application>(
      zarn::app::build_app_context(zarn_assets::page_assets()));
  app->manage_shared(std::shared_ptr<platform::CredentialStore>(std::move(store)));
  return app;
}

}  // namespace test_support
