// The launcher's one GET, on top of the HTTP client and the GitHub release lookup.
//
// `http_get` fetches a URL, optionally from a byte offset and under a time limit for the whole
// exchange. When the client has a token and the URL is a GitHub release download, it takes the
// GitHub route: it first asks GitHub's releases API which asset the URL names and then fetches
// that asset through the API with the token. Otherwise it GETs the URL itself (the plain route).
//
// The token never appears in an error or a log line. Nothing is cached between calls: every
// call on the GitHub route asks the API again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/http.hpp"

namespace url {
class Url;
}

namespace zarn {

// How one GET asks and what it lets through.
struct GetOptions {
  // Asks for the bytes from this offset to the end ("Range: bytes=N-", also for 0).
  std::optional<std::uint64_t> range_start{};
  // Sent as If-Range with a range_start: the server sends the range only while the file still
  // has this validator (a strong ETag or a strong Last-Modified date), and the whole file
  // otherwise.
  std::optional<std::string> if_range{};
  // Limit of the whole exchange, the reading of the body included.
  std::optional<std::chrono::milliseconds> timeout{};
  // Longest wait for the whole response head from the sending of the request (see
  // HttpRequest::idle); the waits for the body are the caller's, through next_chunk.
  std::optional<std::chrono::milliseconds> idle{};
  // Set: only statuses 200 to 299 pass. Clear: status 416 passes too, for a resumed download
  // whose partial file is already complete.
  bool require_success = true;
};

// On the GitHub route the release lookup has no Range and no time limit of the caller's, only its
// own limit on silence (GitHubHosts::lookup_idle_timeout); the options apply to the asset
// request. A head not complete within `idle` of the sending fails with
// "GET {}: idle timeout waiting for the response head".
//
// Failures are Network errors naming `url` (never the asset URL, never the token):
//   "GET {}: {}", "GET {}: server returned HTTP {}{}", "GitHub API {}: {}",
//   "GitHub API {}: HTTP {}{}", "GitHub API {}: invalid JSON: {}",
//   "release has no asset named {} (available: {})", "bad asset URL from GitHub: {}".
// The body of a refused response is not read. Blocks the calling thread; may run on any
// thread, several at once with one client.
Result<HttpResponse> http_get(const HttpClient& client, const url::Url& url,
                              const GetOptions& options);

}  // namespace zarn
