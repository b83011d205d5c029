// The progress events of the two update flows (a game build, the launcher's installer), as they
// reach the caller's sink: the download engine sends Downloading, the flows send the other phases.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "core/version.hpp"

namespace zarn {

// One progress event of an update flow.
struct UpdateProgress {
  struct Downloading {
    std::uint64_t received = 0;  // bytes of the target so far, bytes from earlier runs included
    std::optional<std::uint64_t> total;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct Verifying {};
  struct Extracting {};
  struct Finalizing {};
  struct Complete {
    Version version;
  };
  std::variant<Downloading, Verifying, Extracting, Finalizing, Complete> value;
};

// Receives each event, synchronously on the engine's thread. It reports nothing back.
using ProgressSink = std::function<void(UpdateProgress)>;

}  // namespace zarn
