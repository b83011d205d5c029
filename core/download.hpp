// The resumable download engine of the update flows: brings one file from a source location to
// a target path and returns the SHA-256 of the whole file as 64 lowercase hexadecimal digits.
//
// A local path is copied in one pass, straight into the target. A URL is downloaded into
// TARGET.part, which survives failures and restarts of the process: every attempt resumes from
// the bytes already on disk, transient failures are retried with a doubling wait, and the file
// takes the target's name only when it is complete and synced to disk. The digest is computed
// while the bytes are written; a resumed attempt re-reads only the partial file once.
//
// Every function blocks the calling thread (a worker of the command that runs the flow) and
// keeps no state beyond the call except what lies on disk. A URL download hashes and syncs on
// helper threads of its own, which end before each attempt does. Log lines use the target
// zarn_core::update.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/source.hpp"
#include "core/version.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

// One progress event of an update flow. The engine sends only Downloading; the flows send the
// other phases.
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

// Brings `location` to `target` and returns the file's SHA-256. A path is copied straight into
// the target (a failure leaves the partly written target). A URL goes through TARGET.part under
// the one retry policy of both update flows (waits from 1 s doubling up to 60 s, at most 300 s
// for each chunk of a body, 15 attempts in a row without progress); on failure the .part file
// keeps every byte received and nothing stands at the target. Errors are Io for the local files
// and Network for the exchange, returned as the last attempt met them. The caller has created
// the target's folder.
Result<std::string> download_file(const ProgressSink& sink, const HttpClient& client,
                                  const SourceLocation& location,
                                  const std::filesystem::path& target);

// Takes the advisory lock that gives the files of an update in `folder` (the staging folder of a
// game installation, the installer folder) to one launcher at a time, and holds it until the
// returned File is closed or destroyed; the system releases it when the process ends, however it
// ends. Without it a second launcher resumed from the partial file that the first was still
// writing, and one of them then lost the file under its final rename. Does not wait: when another
// launcher holds the lock the error is Io `context` (the folder) with the source text "another
// launcher is updating here"; a folder that cannot be opened or locked is Io `context` with the
// system's error. The folder must exist.
Result<platform::File> lock_update_folder(const std::filesystem::path& folder,
                                          std::string_view context);

}  // namespace zarn
