#include "core/download.hpp"

#include "core/download_internal.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/http_get.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/update_lock.hpp"
#include "lib/url/url.hpp"

namespace zarn {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using platform::File;
using platform::OpenOptions;

namespace {

constexpr std::string_view kTarget = "zarn_core::update";
constexpr std::size_t kCopyBlock = 256 * 1024;
constexpr std::size_t kHashBlock = 1024 * 1024;
constexpr auto kThrottle = std::chrono::milliseconds(100);

std::string shown(const fs::path& p) {
  return text::display_path(p);
}

// A server that answers a range request with bytes from elsewhere will do so again, so the
// error is final.
LauncherError range_start_mismatch(const url::Url& url, std::uint64_t got, std::uint64_t wanted) {
  return LauncherError::network_final(fmt::format(
      "download {}: unexpected Content-Range start {} (wanted {})", url.href(), got, wanted));
}

// clear_own_name with its failure as Io `context` (p).
Result<bool> clear_for_download(const fs::path& p, std::string_view context) {
  auto cleared = clear_own_name(p);
  if (!cleared)
    return fail(LauncherError::io(std::string(context), p, cleared.error()));
  return *cleared;
}

// Creates or empties one of the download's own files for writing: never through a link, and
// only as a regular file (see clear_for_download).
tl::expected<File, std::error_code> create_own_file(const fs::path& p) {
  return File::open(p, {.access = OpenOptions::Access::write,
                        .create = true,
                        .truncate = true,
                        .no_follow = true,
                        .regular_only = true,
                        .permissions = 0644});
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

// Drops the validator kept for a target whose bytes are about to come from elsewhere.
void forget_remote_file(const fs::path& target) {
  (void)keep_remote_file(validator_path(target), RemoteFile{});
}

// The progress events of one download_file call.
class Progress {
 public:
  Progress(const ProgressSink& sink, const DownloadClock& clock)
      : sink_(sink), clock_(clock), last_emit_(clock.now() - kThrottle) {}

  void unthrottled(std::uint64_t received, std::optional<std::uint64_t> total) {
    last_emit_ = clock_.now();
    send(received, total);
  }

  void throttled(std::uint64_t received, std::optional<std::uint64_t> total) {
    const auto now = clock_.now();
    const auto elapsed = now > last_emit_ ? now - last_emit_ : Clock::duration::zero();
    if (elapsed < kThrottle)
      return;
    last_emit_ = clock_.now();
    send(received, total);
  }

 private:
  void send(std::uint64_t received, std::optional<std::uint64_t> total) {
    if (sink_)
      sink_(UpdateProgress{UpdateProgress::Downloading{received, total}});
  }

  const ProgressSink& sink_;
  const DownloadClock& clock_;
  Clock::time_point last_emit_;
};

void wait(const DownloadClock& clock, std::chrono::milliseconds d) {
  if (clock.sleep) {
    clock.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

// The unsigned decimal reading of the Content-Range rules: an optional "+", then digits only.
std::optional<std::uint64_t> read_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+')
    s.remove_prefix(1);
  if (s.empty())
    return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10)
      return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// A header value the range rules accept: visible ASCII, blanks and tabs only (so no line end is
// left to trim).
std::optional<std::string_view> usable_range_header(std::optional<std::string_view> header) {
  if (!header)
    return std::nullopt;
  for (char c : *header) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e))
      return std::nullopt;
  }
  return text::trim_header_value(*header);
}

// Hashes a body on a thread of its own while the caller goes on receiving and writing, so that
// hashing adds no time to a download whose network and disk are slower than SHA-256. Bytes are
// hashed in the order they were fed; two buffers of about 1 MiB bound the memory. When the
// system cannot start the thread (too many threads, no memory for its stack), the bytes are
// hashed on the caller's thread as they are fed: slower, never wrong, and no exception leaves
// the engine.
class BackgroundHasher {
 public:
  explicit BackgroundHasher(Sha256& sha) : sha_(sha) {
    try {
      fill_.reserve(kHashBlock);
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception&) {
      fill_ = std::string();  // hashed as fed, see feed
    }
  }
  ~BackgroundHasher() { finish(); }
  BackgroundHasher(const BackgroundHasher&) = delete;
  BackgroundHasher& operator=(const BackgroundHasher&) = delete;

  void feed(std::string_view bytes) {
    if (!thread_.joinable()) {
      sha_.update(bytes);
      return;
    }
    fill_.append(bytes);
    if (fill_.size() >= kHashBlock)
      hand_off();
  }

  // Feeds the chunk that `response` gave last. A big chunk is taken over from the response
  // instead of copied (the receive path then copies each byte once, from the library into the
  // response), and the response gets the emptied buffer back as room for later chunks.
  void feed_chunk(HttpResponse& response, std::string_view bytes) {
    if (!thread_.joinable() || !fill_.empty() || bytes.size() < kHashBlock / 4) {
      feed(bytes);
      return;
    }
    response.take_chunk(fill_);
    hand_off();
  }

  // Hashes what is left and stops the thread; the Sha256 given to the constructor then holds
  // every byte fed.
  void finish() {
    if (!thread_.joinable())
      return;
    if (!fill_.empty())
      hand_off();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void hand_off() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    std::swap(fill_, work_);
    busy_ = true;
    lock.unlock();
    changed_.notify_all();
    fill_.clear();
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return busy_ || done_; });
      if (!busy_)
        return;
      lock.unlock();
      sha_.update(work_);
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  Sha256& sha_;
  std::string fill_, work_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool done_ = false;
  std::thread thread_;
};

// Moves the .part file towards the disk while the body still arrives, so that the sync before
// the final rename finds little left to do. Two things would otherwise wait for that sync:
// - pages still in memory: every 8 MiB their write-back is started (sync_file_range, which does
//   not wait);
// - the disk's own write cache, which only a sync empties: emptied once at the end, it cost a
//   third of a 1 GiB download's time on our machines. So every 64 MiB a helper thread syncs the
//   file, and the disk writes its cache out while more bytes arrive; the engine never waits for
//   it, only for the sync in progress when the body ends.
// Both are hints and their failures are ignored. The helper syncs through a descriptor of its
// own, so the final sync on the engine's descriptor still reports any write error (the system
// reports such an error once to every file description open when it happened).
class EarlyWriteback {
 public:
  EarlyWriteback(File& file, const fs::path& part, std::uint64_t start)
      : file_(file), flushed_(start), synced_(start), written_(start) {
    if (auto opened = File::open(part, {})) {
      sync_file_ = std::move(*opened);
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::exception&) {
        // Without the helper the final sync does all the work: slower, never wrong.
      }
    }
  }
  ~EarlyWriteback() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      wake_.notify_all();
      thread_.join();
    }
  }
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;

  void wrote(std::size_t n) {
    written_ += n;
    if (written_ - flushed_ >= kWriteStep) {
      file_.start_writeback(flushed_, written_ - flushed_);
      flushed_ = written_;
    }
    if (thread_.joinable() && written_ - synced_ >= kSyncStep) {
      {
        std::lock_guard lock(mutex_);
        wanted_ = true;
      }
      wake_.notify_all();
      synced_ = written_;
    }
  }

 private:
  static constexpr std::uint64_t kWriteStep = 8 * 1024 * 1024;
  static constexpr std::uint64_t kSyncStep = 64 * 1024 * 1024;

  // Syncs once for every wish; wishes made during a sync are served by one more.
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return wanted_ || done_; });
      if (done_)
        return;
      wanted_ = false;
      lock.unlock();
      (void)sync_file_.sync_data();
      lock.lock();
    }
  }

  File& file_;
  File sync_file_;
  std::uint64_t flushed_, synced_, written_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool done_ = false;
  std::thread thread_;
};

// The body of a response whose status said to read it, appended to the .part file.
Result<void> receive_body(const std::string& href, HttpResponse& response, PartialDownload& partial,
                          const fs::path& part, std::optional<std::uint64_t> total,
                          std::optional<std::uint64_t>& known_total, Progress& progress,
                          const RetryPolicy& policy) {
  known_total = total;
  progress.unthrottled(partial.length, total);
  BackgroundHasher hasher(partial.sha);
  EarlyWriteback writeback(partial.file, part, partial.length);
  for (;;) {
    auto chunk = response.next_chunk(policy.idle_timeout);
    if (!chunk) {
      if (chunk.error().idle_timeout) {
        return fail(LauncherError::network(
            fmt::format("download {}: idle timeout waiting for the next chunk", href)));
      }
      return fail(LauncherError::network(fmt::format("download {}: {}", href, chunk.error().text)));
    }
    if (!*chunk)
      break;
    std::string_view bytes = **chunk;
    if (auto written = partial.file.write_all(bytes); !written) {
      return fail(LauncherError::io("write download", part, written.error()));
    }
    writeback.wrote(bytes.size());
    partial.length += bytes.size();
    hasher.feed_chunk(response, bytes);  // last use of `bytes`: the response may hand them over
    progress.throttled(partial.length, total);
  }
  hasher.finish();
  if (total && partial.length != *total) {
    return fail(LauncherError::network(
        fmt::format("download {}: truncated body ({} of {} bytes)", href, partial.length, *total)));
  }
  progress.unthrottled(partial.length, total);
  return {};
}

// One request and its body, appended to the .part file. The validator kept for the target
// decides whether the bytes on disk may be continued (see download_with_retry).
Result<void> download_attempt(const HttpClient& client, const url::Url& url,
                              PartialDownload& partial, const fs::path& part,
                              const fs::path& target, std::optional<std::uint64_t>& known_total,
                              Progress& progress, const RetryPolicy& policy) {
  const std::string href = url.href();
  const fs::path kept_at = validator_path(target);
  RemoteFile kept;
  if (partial.length > 0) {
    auto read = read_remote_file(kept_at);
    if (!read) {
      log::warn(kTarget, "download {}: {} cannot be trusted ({}); restarting from 0", href,
                shown(kept_at), read.error());
      ZARN_TRY(reset_partial(partial, part));
      forget_remote_file(target);
    } else if (*read) {
      kept = std::move(**read);
    }
  }
  // A second round only after a resumed response named another file: it asks for the whole.
  for (;;) {
    const std::uint64_t start = partial.length;
    auto response =
        ZARN_TRY(http_get(client, url,
                          {.range_start = start > 0 ? std::optional(start) : std::nullopt,
                           .if_range = start > 0 ? kept.validator : std::nullopt,
                           .idle = policy.idle_timeout,
                           .require_success = false}));
    const long status = response.status();
    std::optional<std::uint64_t> total;
    if (status == 206 || status == 416) {
      // A validator does not always come along (none kept, a server without any), and a server
      // may ignore If-Range: a length other than the one the bytes on disk began with tells of
      // another file all the same.
      const auto remote = content_range_total(response);
      if (start > 0 && kept.total && remote && *remote != *kept.total) {
        log::warn(kTarget, "download {}: remote file changed ({} -> {} bytes); restarting from 0",
                  href, *kept.total, *remote);
        ZARN_TRY(reset_partial(partial, part));
        forget_remote_file(target);
        kept = RemoteFile{};
        continue;
      }
    }
    if (status == 206) {
      if (auto got = content_range_start(response); got && *got != start) {
        return fail(range_start_mismatch(url, *got, start));
      }
      total = content_range_total(response);
      if (!total && response.content_length())
        total = start + *response.content_length();
    } else if (status == 416) {
      auto remote = content_range_total(response);
      if (remote && *remote == start) {
        progress.unthrottled(start, remote);
        return {};
      }
      if (remote && *remote < start) {
        log::warn(kTarget, "download {}: partial ({}) is larger than remote ({}); restarting", href,
                  start, *remote);
        ZARN_TRY(reset_partial(partial, part));
        forget_remote_file(target);
        return fail(LauncherError::network(
            fmt::format("download {}: partial file is larger than the remote ({} > {})", href,
                        start, *remote)));
      }
      return fail(LauncherError::network_status(
          fmt::format("download {}: server returned HTTP 416", href), status));
    } else if (status >= 200 && status <= 299) {
      // A 200 means the server ignored the Range, or the file changed since the bytes on disk
      // began (If-Range). Any other 2xx to a resumed request is taken the same way: appending a
      // whole body to the bytes on disk would grow the file without end.
      if (start > 0) {
        log::warn(kTarget, "download {}: server ignored Range; restarting from 0", href);
        ZARN_TRY(reset_partial(partial, part));
      }
      total = response.content_length();
      // Kept before the first byte of the body is written: a validator of the old file beside
      // new bytes would only cost a restart, the new one beside old bytes would splice them.
      ZARN_TRY(keep_remote_file(kept_at, RemoteFile{validator_of(response.header("ETag"),
                                                                 response.header("Last-Modified"),
                                                                 response.header("Date")),
                                                    total}));
    } else {
      return fail(LauncherError::network_status(
          fmt::format("download {}: server returned HTTP {}", href, status_text(status)), status));
    }
    return receive_body(href, response, partial, part, total, known_total, progress, policy);
  }
}

Result<std::string> download_url(const HttpClient& client, const url::Url& url,
                                 const fs::path& target, Progress& progress,
                                 const RetryPolicy& policy, const DownloadClock& clock) {
  const std::string href = url.href();
  const fs::path part = ZARN_TRY(adopt_leftovers(target));
  std::uint32_t attempt = 0;
  std::chrono::milliseconds delay = policy.initial_delay;
  std::uint64_t progress_mark = 0;
  std::optional<std::uint64_t> known_total;

  for (;;) {
    PartialDownload partial = ZARN_TRY(hash_partial(part));
    const std::uint64_t started_at = partial.length;
    if (started_at > 0) {
      log::info(kTarget, "resuming {} from {} bytes on disk ({})", href, started_at, shown(part));
    }
    auto outcome =
        download_attempt(client, url, partial, part, target, known_total, progress, policy);
    if (outcome) {
      // Writes went straight to the system, so what remains is to make them durable and close.
      // The finished name stands for a whole file on the disk: the installer is started from
      // it. A failed sync is reported once only (a later sync of the file succeeds with the
      // bytes lost), so it fails the download here and the name is not given.
      if (auto synced = partial.file.sync(); !synced)
        return fail(LauncherError::io("sync download", part, synced.error()));
      if (auto closed = partial.file.close(); !closed)
        return fail(LauncherError::io("flush download", part, closed.error()));
      if (auto renamed = platform::rename_file(part, target); !renamed)
        return fail(LauncherError::io("finalize download", target, renamed.error()));
      return partial.sha.finish_hex();
    }

    LauncherError error = std::move(outcome).error();
    (void)partial.file.close();
    auto on_disk = platform::file_status(part);
    const std::uint64_t now = on_disk ? on_disk->size : started_at;
    if (!is_transient(error) || attempt + 1 >= policy.max_attempts)
      return fail(std::move(error));
    if (now > progress_mark) {
      delay = policy.initial_delay;
      progress_mark = now;
      attempt = 0;
    }
    ++attempt;
    log::warn(kTarget, "download {} interrupted at {} bytes ({}); retry {}/{} after {}s", href, now,
              error.display(), attempt, policy.max_attempts,
              std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    wait(clock, delay);
    delay = std::min(delay > policy.max_delay / 2 ? policy.max_delay : delay * 2, policy.max_delay);
  }
}

}  // namespace

// ---- SHA-256 ----

struct Sha256::Ctx {
  EVP_MD_CTX* ctx = nullptr;
  ~Ctx() { EVP_MD_CTX_free(ctx); }
};

namespace {
const EVP_MD* sha256_md() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  return md;
}
}  // namespace

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
  ctx_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex2(ctx_->ctx, sha256_md(), nullptr);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(ctx_->ctx, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx_->ctx, digest, &size);
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i)
    out += fmt::format("{:02x}", digest[i]);
  return out;
}

// ---- the partial file ----

Result<PartialDownload> hash_partial(const fs::path& part) {
  PartialDownload out;
  auto opened = File::open(part, {.access = OpenOptions::Access::read_write,
                                  .create = true,
                                  .no_follow = true,
                                  .regular_only = true,
                                  .permissions = 0644});
  if (!opened)
    return fail(LauncherError::io("open download", part, opened.error()));
  out.file = std::move(*opened);
  if (auto sought = out.file.seek(0); !sought)
    return fail(LauncherError::io("seek download", part, sought.error()));
  std::vector<char> block(kHashBlock, '\0');
  for (;;) {
    auto n = out.file.read(block);
    if (!n)
      return fail(LauncherError::io("hash partial download", part, n.error()));
    if (*n == 0)
      break;
    out.sha.update(std::string_view(block.data(), *n));
    out.length += *n;
  }
  return out;
}

Result<void> reset_partial(PartialDownload& partial, const fs::path& part) {
  if (auto cut = partial.file.truncate(0); !cut)
    return fail(LauncherError::io("truncate download", part, cut.error()));
  if (auto sought = partial.file.seek(0); !sought)
    return fail(LauncherError::io("seek download", part, sought.error()));
  partial.sha = Sha256();
  partial.length = 0;
  return {};
}

// ---- what the bytes on disk came from ----

fs::path validator_path(const fs::path& target) {
  return with_suffix(target, ".validator");
}

namespace {

constexpr std::size_t kMaxValidator = 1024;

bool visible_ascii(std::string_view s, bool blanks) {
  return std::all_of(s.begin(), s.end(), [blanks](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b > 0x20 && b < 0x7f) || (blanks && b == ' ');
  });
}

// A strong entity tag: a quoted run of visible ASCII other than the quote.
bool strong_etag(std::string_view tag) {
  return tag.size() >= 2 && tag.size() <= kMaxValidator && tag.front() == '"' &&
         tag.back() == '"' && tag.substr(1, tag.size() - 2).find('"') == std::string_view::npos &&
         visible_ascii(tag, false);
}

bool usable_date(std::string_view date) {
  return !date.empty() && date.size() <= kMaxValidator && date.front() != ' ' &&
         date.back() != ' ' && visible_ascii(date, true);
}

// Seconds since the epoch of an HTTP date in any of the three forms a server may send (the
// IMF-fixdate and the obsolete RFC 850 and asctime forms), or none when it cannot be read.
std::optional<std::int64_t> http_date_seconds(std::string_view date) {
  if (!usable_date(date))
    return std::nullopt;
  const std::string text(date);
  const std::time_t seconds = curl_getdate(text.c_str(), nullptr);
  if (seconds == -1)
    return std::nullopt;
  return static_cast<std::int64_t>(seconds);
}

// A modification date tells two files apart only when the file had been left alone for at
// least a second when the response was made: a file republished within the same second keeps
// the same date, so a date equal to the response's own Date (or later) proves nothing.
bool strong_date(std::string_view last_modified, std::optional<std::string_view> date) {
  if (!date)
    return false;
  const auto modified = http_date_seconds(last_modified);
  const auto made = http_date_seconds(*date);
  return modified && made && *made - *modified >= 1;
}

// The file holds one line per field that is known, in this order:
//   validator "5f2a-1d4c0"
//   total 1572864
constexpr std::string_view kValidatorKey = "validator ";
constexpr std::string_view kTotalKey = "total ";

constexpr std::string_view kUntrusted = "not in the form this launcher writes";

}  // namespace

std::optional<std::string> validator_of(std::optional<std::string_view> etag,
                                        std::optional<std::string_view> last_modified,
                                        std::optional<std::string_view> date) {
  if (etag)
    return strong_etag(*etag) ? std::optional(std::string(*etag)) : std::nullopt;
  if (last_modified && strong_date(*last_modified, date))
    return std::string(*last_modified);
  return std::nullopt;
}

tl::expected<std::optional<RemoteFile>, std::string> read_remote_file(const fs::path& path) {
  auto opened = File::open(path, {.no_follow = true, .regular_only = true});
  if (!opened) {
    if (opened.error() == std::errc::no_such_file_or_directory)
      return std::optional<RemoteFile>();
    return tl::unexpected(opened.error().message());
  }
  std::string text(2 * kMaxValidator + 64, '\0');
  std::size_t length = 0;
  for (;;) {
    auto n = opened->read(std::span<char>(text).subspan(length));
    if (!n)
      return tl::unexpected(n.error().message());
    if (*n == 0)
      break;
    length += *n;
    if (length == text.size())
      return tl::unexpected(std::string(kUntrusted));
  }
  text.resize(length);
  RemoteFile out;
  std::string_view rest = text;
  if (rest.empty())
    return tl::unexpected(
        std::string(kUntrusted));  // written with no field, or cut short by a crash
  if (rest.starts_with(kValidatorKey)) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos)
      return tl::unexpected(std::string(kUntrusted));
    const std::string_view value = rest.substr(kValidatorKey.size(), end - kValidatorKey.size());
    if (!strong_etag(value) && !usable_date(value))
      return tl::unexpected(std::string(kUntrusted));
    out.validator = std::string(value);
    rest.remove_prefix(end + 1);
  }
  if (rest.starts_with(kTotalKey)) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos)
      return tl::unexpected(std::string(kUntrusted));
    const std::string_view digits = rest.substr(kTotalKey.size(), end - kTotalKey.size());
    out.total = read_u64(digits);
    if (!out.total || digits.starts_with('+'))
      return tl::unexpected(std::string(kUntrusted));
    rest.remove_prefix(end + 1);
  }
  if (!rest.empty())
    return tl::unexpected(std::string(kUntrusted));
  return std::optional<RemoteFile>(std::move(out));
}

Result<void> keep_remote_file(const fs::path& path, const RemoteFile& remote) {
  (void)ZARN_TRY(clear_for_download(path, "keep download validator"));
  if (!remote.validator && !remote.total) {
    if (auto removed = platform::remove_file(path);
        !removed && removed.error() != std::errc::no_such_file_or_directory) {
      return fail(LauncherError::io("keep download validator", path, removed.error()));
    }
    return {};
  }
  std::string text;
  if (remote.validator)
    text += fmt::format("{}{}\n", kValidatorKey, *remote.validator);
  if (remote.total)
    text += fmt::format("{}{}\n", kTotalKey, *remote.total);
  auto out = create_own_file(path);
  if (!out)
    return fail(LauncherError::io("keep download validator", path, out.error()));
  if (auto written = out->write_all(text); !written)
    return fail(LauncherError::io("keep download validator", path, written.error()));
  // Synced like the bytes it describes will be: after a power cut, an empty file beside a .part
  // that kept its bytes would say nothing of where they came from.
  if (auto synced = out->sync(); !synced)
    return fail(LauncherError::io("keep download validator", path, synced.error()));
  if (auto closed = out->close(); !closed)
    return fail(LauncherError::io("keep download validator", path, closed.error()));
  return {};
}

Result<fs::path> adopt_leftovers(const fs::path& target) {
  const fs::path part = with_suffix(target, ".part");
  const fs::path tmp = with_suffix(target, ".tmp");
  const bool has_tmp = ZARN_TRY(clear_for_download(tmp, "adopt download tmp"));
  bool has_part = ZARN_TRY(clear_for_download(part, "adopt leftover download"));
  const bool has_target = ZARN_TRY(clear_for_download(target, "adopt leftover download"));
  (void)ZARN_TRY(clear_for_download(validator_path(target), "adopt leftover download"));
  if (has_tmp && !has_part) {
    if (auto renamed = platform::rename_file(tmp, part); !renamed)
      return fail(LauncherError::io("adopt download tmp", tmp, renamed.error()));
    log::info(kTarget, "adopting leftover {} as {}", shown(tmp), shown(part));
    // No launcher writes the .tmp name, so nothing kept describes its bytes: they resume
    // unchecked, as they always did.
    forget_remote_file(target);
    has_part = true;
  }
  if (has_target && !has_part) {
    if (auto renamed = platform::rename_file(target, part); !renamed)
      return fail(LauncherError::io("adopt leftover download", target, renamed.error()));
    log::info(kTarget, "adopting leftover {} as {}", shown(target), shown(part));
    return part;
  }
  if (has_target && has_part) {
    log::info(kTarget, "removing stale {} in favor of {}", shown(target), shown(part));
    (void)platform::remove_file(target);
  }
  return part;
}

// ---- classification and headers ----

bool is_transient(const LauncherError& error) {
  if (const auto* net = error.get<LauncherError::Network>()) {
    if (!net->retryable)
      return false;
    if (!net->status)
      return true;  // no refusing response: the connection, the body or the reply failed
    // A refusal is worth another attempt only when the server says it may pass later.
    const long status = *net->status;
    return status == 408 || status == 429 || (status >= 500 && status <= 599);
  }
  if (const auto* io = error.get<LauncherError::Io>()) {
    if (io->source.category != std::generic_category().name())
      return false;
    const int code = io->source.code;
    return code == ECONNRESET || code == EPIPE || code == ETIMEDOUT || code == EINTR;
  }
  return false;
}

std::optional<std::uint64_t> content_range_start(std::optional<std::string_view> header) {
  auto value = usable_range_header(header);
  if (!value || !value->starts_with("bytes"))
    return std::nullopt;
  std::string_view rest = text::trim_header_value(value->substr(5));
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  std::string_view range = rest.substr(0, slash);
  if (range == "*")
    return std::nullopt;
  return read_u64(range.substr(0, range.find('-')));
}

std::optional<std::uint64_t> content_range_total(std::optional<std::string_view> header) {
  auto value = usable_range_header(header);
  if (!value)
    return std::nullopt;
  const auto slash = value->rfind('/');
  return read_u64(slash == std::string_view::npos ? *value : value->substr(slash + 1));
}

std::optional<std::uint64_t> content_range_start(const HttpResponse& response) {
  return content_range_start(response.header("Content-Range"));
}

std::optional<std::uint64_t> content_range_total(const HttpResponse& response) {
  return content_range_total(response.header("Content-Range"));
}

// ---- the ways in ----

Result<std::string> copy_local_file(const ProgressSink& sink, const fs::path& source,
                                    const fs::path& target, const DownloadClock& clock) {
  Progress progress(sink, clock);
  (void)ZARN_TRY(clear_for_download(target, "create download"));
  forget_remote_file(target);
  auto out = create_own_file(target);
  if (!out)
    return fail(LauncherError::io("create download", target, out.error()));
  Sha256 sha;
  auto in = File::open(source, {});
  if (!in)
    return fail(LauncherError::io("open local archive", source, in.error()));
  std::optional<std::uint64_t> total;
  if (auto status = in->status(); status && status->regular)
    total = status->size;
  progress.unthrottled(0, total);
  std::vector<char> buffer(kCopyBlock, '\0');
  std::uint64_t received = 0;
  for (;;) {
    auto n = in->read(buffer);
    if (!n)
      return fail(LauncherError::io("read local archive", source, n.error()));
    if (*n == 0)
      break;
    std::string_view bytes(buffer.data(), *n);
    sha.update(bytes);
    if (auto written = out->write_all(bytes); !written)
      return fail(LauncherError::io("write download", target, written.error()));
    received += bytes.size();
    progress.throttled(received, total);
  }
  progress.unthrottled(received, total);
  if (auto closed = out->close(); !closed)
    return fail(LauncherError::io("flush download", target, closed.error()));
  return sha.finish_hex();
}

Result<std::string> download_with_retry(const ProgressSink& sink, const HttpClient& client,
                                        const url::Url& url, const fs::path& target,
                                        const RetryPolicy& policy, const DownloadClock& clock) {
  Progress progress(sink, clock);
  return download_url(client, url, target, progress, policy, clock);
}

Result<std::string> download_file(const ProgressSink& sink, const HttpClient& client,
                                  const SourceLocation& location, const fs::path& target) {
  if (const fs::path* path = location.path())
    return copy_local_file(sink, *path, target);
  return download_with_retry(sink, client, *location.url(), target, RetryPolicy{});
}

}  // namespace zarn
