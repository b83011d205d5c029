// The parts of the download engine behind download_file: the ways of bringing a file, the
// leftover and partial-file rules, the retry classification and the Content-Range reading, with
// the retry policy and the clock as seams. Only core/download.cpp and the engine's tests
// include this header; callers use core/download.hpp.
//
// Every function blocks the calling thread and keeps no state beyond the call except what lies
// on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/download.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "lib/platform/file.hpp"

namespace url {
class Url;
}

namespace zarn {

// The fixed settings of a URL download.
struct RetryPolicy {
  // First wait before a retry, and the wait again after an attempt that gained bytes.
  std::chrono::milliseconds initial_delay{1000};
  // Cap of the doubling wait.
  std::chrono::milliseconds max_delay{60'000};
  // Longest wait for the response head, and for each next chunk of a body (the first
  // included); none: no limit.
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

// Copies `source` into `target` (created or truncated; a link or anything but a regular file
// there is removed first, as by adopt_leftovers, and the validator kept for a URL download of
// `target` is dropped) in 256 KiB reads, hashing as it goes.
// Events: {0, size} first, throttled ones, {received, size} at the end; the size is unknown
// when the source cannot tell it. On failure the partly written target stays.
// Io labels: "create download" (target), "open local archive", "read local archive" (source),
// "write download", "flush download" (target).
Result<std::string> copy_local_file(const ProgressSink& sink, const std::filesystem::path& source,
                                    const std::filesystem::path& target,
                                    const DownloadClock& clock = {});

// Downloads `url` to `target` through TARGET.part with retries. On failure the .part file keeps
// every byte received and nothing stands at the target (unless moving an old file aside failed).
// The validator and length of the response that began the .part file are kept in
// TARGET.validator (it stays beside a finished target, for a later adoption); a resumed request
// sends that validator as If-Range, and a resumed response whose Content-Range total differs
// from the kept length starts the file again from 0 ("download {}: remote file changed ({} ->
// {} bytes); restarting from 0"). A .part file without a kept validator is resumed unchecked; one
// whose kept validator cannot be trusted starts again from 0 ("download {}: {} cannot be
// trusted ({}); restarting from 0").
Result<std::string> download_with_retry(const ProgressSink& sink, const HttpClient& client,
                                        const url::Url& url, const std::filesystem::path& target,
                                        const RetryPolicy& policy, const DownloadClock& clock = {});

// Brings leftovers of an earlier run into place and returns TARGET.part:
// TARGET.tmp becomes the .part file when there is none ("adopting leftover {} as {}"), and the
// validator kept for TARGET is dropped, since it describes other bytes; a finished TARGET
// without a .part file becomes the .part file (same line), so that it can be completed with a
// range request; a TARGET beside a .part file is removed ("removing stale {} in favor of {}").
// Only regular files are leftovers, and no link is followed: anything else under one of the
// download's names (TARGET, .part, .tmp, .validator: a link, dangling or not, a folder, a FIFO)
// is removed, the link itself and never what it leads to, after the Warn line "removing {}: not
// a regular file", and the download goes on without it.
// Io: "adopt download tmp", "adopt leftover download" (also when such an entry cannot be
// removed).
Result<std::filesystem::path> adopt_leftovers(const std::filesystem::path& target);

// Which remote file the bytes of TARGET.part (or of a finished TARGET that was never installed)
// came from, as the response that began them named it: a validator that a resumed request sends
// as If-Range, so that a file republished under the same URL answers 200 with all of its bytes
// instead of 206 with the rest of the new file after the start of the old one, and the length
// that response announced, which a resumed response's Content-Range total must repeat.
struct RemoteFile {
  std::optional<std::string> validator;
  std::optional<std::uint64_t> total;
  friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

// Kept at validator_path(TARGET) (see core/download.hpp).

// The validator that a response offers for If-Range, from its ETag, Last-Modified and Date
// headers: the ETag when that is strong (a quoted opaque tag). A response with any other ETag
// offers none: a weak W/"..." tag must not be sent in If-Range, and a date must not stand in for
// an entity tag the server has. Without an ETag, the Last-Modified date when it is strong: at
// least one second before the response's Date (both readable HTTP dates); a date from the second
// in which the response was made could equally belong to a file republished in that second.
// None otherwise; the bytes on disk are then resumed with Range alone, the kept total and the
// digest deciding. Nothing that could end a header line passes.
std::optional<std::string> validator_of(std::optional<std::string_view> etag,
                                        std::optional<std::string_view> last_modified,
                                        std::optional<std::string_view> date);

// The RemoteFile kept at `path`: none when nothing is kept there; an error when something is
// kept but cannot be trusted (a link or no regular file, unreadable, too long, not in the
// format keep_remote_file writes), in which case the bytes it was to describe are of unknown
// origin; the error says why.
tl::expected<std::optional<RemoteFile>, std::string> read_remote_file(
    const std::filesystem::path& path);

// Keeps `remote` at `path`, synced, never through a link and only as a regular file (a link or
// other entry in its place is removed first); removes the file instead when `remote` holds
// neither a validator nor a total. Io "keep download validator" (path).
Result<void> keep_remote_file(const std::filesystem::path& path, const RemoteFile& remote);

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
// bytes, and its length. Move-only.
struct PartialDownload {
  platform::File file;
  Sha256 sha;
  std::uint64_t length = 0;
};

// Opens (creating, never truncating) and hashes the .part file in 1 MiB blocks. A link at the
// .part name is not followed (ELOOP), anything but a regular file is refused ("not a regular
// file").
// Io: "open download", "seek download", "hash partial download" (the .part path).
Result<PartialDownload> hash_partial(const std::filesystem::path& part);

// Empties the .part file and restarts its digest. Io: "truncate download", "seek download".
Result<void> reset_partial(PartialDownload& partial, const std::filesystem::path& part);

// Whether a failure is worth another attempt: a Network error unless it is marked as not
// retryable or carries a status other than 408, 429 and 500-599; an Io error for connection
// reset, broken pipe, timed out and interrupted; nothing else.
bool is_transient(const LauncherError& error);

// The first byte position and the full length from a Content-Range value ("bytes 500-999/1000",
// "bytes */1000"), or none when absent or unreadable.
std::optional<std::uint64_t> content_range_start(const HttpResponse& response);
std::optional<std::uint64_t> content_range_total(const HttpResponse& response);
std::optional<std::uint64_t> content_range_start(std::optional<std::string_view> header);
std::optional<std::uint64_t> content_range_total(std::optional<std::string_view> header);

}  // namespace zarn
