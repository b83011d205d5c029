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
// two helper threads of its own, which end before each attempt does. Log lines use the target
// zarn_core::update.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/source.hpp"
#include "core/version.hpp"

namespace url {
class Url;
}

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

// The fixed settings of a URL download.
struct RetryPolicy {
  // First wait before a retry, and the wait again after an attempt that gained bytes.
  std::chrono::milliseconds initial_delay{1000};
  // Cap of the doubling wait.
  std::chrono::milliseconds max_delay{60'000};
  // Longest wait for each next chunk of a body (the first included); none: no limit.
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::milliseconds(300'000);
  // Attempts in a row without progress after which a transient failure ends the download.
  std::uint32_t max_attempts = 15;
};

// Time as the engine sees it: the throttle of progress events reads `now`, the waits between
// attempts call `sleep`. Tests replace both; the defaults are the monotonic clock and a real
// sleep.
struct DownloadClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: std::this_thread::sleep_for
};

// The engine's way in. A path goes to copy_local_file, a URL to download_with_retry with the
// default RetryPolicy. The caller has created the target's folder.
Result<std::string> download_file(const HttpClient& client, const SourceLocation& location,
                                  const std::filesystem::path& target, const ProgressSink& sink);

// Copies `source` into `target` (created or truncated) in 256 KiB reads, hashing as it goes.
// Events: {0, size} first, throttled ones, {received, size} at the end; the size is unknown
// when the source cannot tell it. On failure the partly written target stays.
// Io labels: "create download" (target), "open local archive", "read local archive" (source),
// "write download", "flush download" (target).
Result<std::string> copy_local_file(const std::filesystem::path& source,
                                    const std::filesystem::path& target, const ProgressSink& sink,
                                    const DownloadClock& clock = {});

// Downloads `url` to `target` through TARGET.part with retries. On failure the .part file keeps
// every byte received and nothing stands at the target (unless moving an old file aside failed).
Result<std::string> download_with_retry(const HttpClient& client, const url::Url& url,
                                        const std::filesystem::path& target,
                                        const ProgressSink& sink, const RetryPolicy& policy,
                                        const DownloadClock& clock = {});

// Brings leftovers of an earlier run into place and returns TARGET.part:
// TARGET.tmp becomes the .part file when there is none ("adopting leftover {} as {}"); a
// finished TARGET without a .part file becomes the .part file (same line), so that it can be
// completed with a range request; a TARGET beside a .part file is removed
// ("removing stale {} in favor of {}"). Io: "adopt download tmp", "adopt leftover download".
Result<std::filesystem::path> adopt_leftovers(const std::filesystem::path& target);

// A running SHA-256 (OpenSSL EVP). Move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(std::string_view bytes);
  // The digest of everything fed so far, as 64 lowercase hexadecimal digits. Ends the state.
  std::string finish_hex();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

// The .part file open for reading and writing and positioned at its end, the SHA-256 of all its
// bytes, and its length.
struct PartialDownload {
  PartialDownload() = default;
  PartialDownload(PartialDownload&&) noexcept;
  PartialDownload& operator=(PartialDownload&&) noexcept;
  ~PartialDownload();

  int fd = -1;
  Sha256 sha;
  std::uint64_t length = 0;
};

// Opens (creating, never truncating) and hashes the .part file in 1 MiB blocks.
// Io: "open download", "seek download", "hash partial download" (the .part path).
Result<PartialDownload> hash_partial(const std::filesystem::path& part);

// Empties the .part file and restarts its digest. Io: "truncate download", "seek download".
Result<void> reset_partial(PartialDownload& partial, const std::filesystem::path& part);

// Whether a failure is worth another attempt: Network errors unless their text holds "http "
// (any case) followed by exactly three digits outside 408, 429 and 500-599; Io errors for
// connection reset, broken pipe, timed out and interrupted; nothing else. The range-start
// mismatch (range_start_mismatch) is never transient.
bool is_transient(const LauncherError& error);

// The first byte position and the full length from a Content-Range value ("bytes 500-999/1000",
// "bytes */1000"), or none when absent or unreadable.
std::optional<std::uint64_t> content_range_start(const HttpResponse& response);
std::optional<std::uint64_t> content_range_total(const HttpResponse& response);
std::optional<std::uint64_t> content_range_start(std::optional<std::string_view> header);
std::optional<std::uint64_t> content_range_total(std::optional<std::string_view> header);

// "download {}: unexpected Content-Range start {} (wanted {})".
std::string range_start_mismatch(const url::Url& url, std::uint64_t got, std::uint64_t wanted);

}  // namespace zarn
