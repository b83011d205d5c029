// The launcher's HTTP client.
//
// `HttpClient` carries what every request of one command run shares: the user agent, the
// connect timeout, the optional GitHub token and the GitHub host names. The launcher's one GET,
// with its plain and GitHub routes, sits above this module and the GitHub one, in
// core/http_get.hpp.
//
// Responses are returned as soon as their head has arrived; the caller then pulls the body chunk
// by chunk (`HttpResponse::next_chunk`) or whole (`read_to_end`), and stops the transfer by
// dropping the response.
//
// The token is a secret: it is sent as a Bearer token to GitHub's API host only, and it never
// appears in an error, a log line or a debug output. Nothing is cached between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace url {
class Url;
}

namespace zarn {

// GitHub's web and API locations. Production code always uses the defaults; tests point them at
// a loopback server. Deliberately not read from the environment or a setting: the token goes to
// `api_origin`, so nothing outside the program may move it.
struct GitHubHosts {
  // Host of release-download URLs ("https://github.com/OWNER/REPO/releases/download/TAG/NAME");
  // the same host with a leading "www." is recognised too.
  std::string web_host = "github.com";
  // Origin of the releases API: scheme, host and port when not the default.
  std::string api_origin = "https://api.github.com";
  // Longest wait of one lookup for the releases API's whole head (from the sending of the
  // request) and for each piece of its body: a lookup that hangs would otherwise hold every
  // download and manifest fetch on the GitHub route for ever.
  std::chrono::milliseconds lookup_idle_timeout{60'000};
};

// "zarn-launcher/0.2.4".
std::string_view user_agent();

// "404 Not Found", "416 Range Not Satisfiable", "599 <unknown status code>".
std::string status_text(long status);

class HttpResponse;

// Settings of one request below `http_get`; used by http_get and the feedback post.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  // Sent as "Authorization: Bearer TOKEN" when set. Kept apart from `headers` so that it can
  // never be copied into a message.
  bool with_token = false;
  std::optional<std::string> body{};
  // Limit of the whole exchange, body included.
  std::optional<std::chrono::milliseconds> timeout{};
  // Longest wait for the response head, counted once from the sending of the request however
  // the head trickles in (redirect hops included): bytes of a head do not start it again. The
  // waits for the body are bounded by next_chunk's own limit.
  std::optional<std::chrono::milliseconds> idle{};
};

class HttpClient {
 public:
  // Builds the client. The token is `configured_token` when it is present and not blank,
  // otherwise the environment variable ZARN_GITHUB_TOKEN (ignored when not valid UTF-8); the
  // chosen value is trimmed and an empty result means no token.
  // Fails with Network "cannot build HTTP client: {}" when the HTTP library cannot start, and
  // with Config "github_token must not contain control characters" (or the same for
  // ZARN_GITHUB_TOKEN) when the chosen token holds one after trimming.
  static Result<HttpClient> create(const std::optional<std::string>& configured_token,
                                   GitHubHosts hosts = {});

  bool has_token() const { return token_.has_value(); }
  const GitHubHosts& github() const { return hosts_; }

  // Sends one request and waits for the head of the final response (redirects are followed, at
  // most 10). A transport failure gives the HTTP library's error text, with no prefix; callers
  // wrap it in their own message; a head not complete within `request.idle` of the sending
  // gives "idle timeout waiting for the response head". Any status is returned.
  //
  // Settings: user agent, 10 s connect timeout, Accept "*/*" unless the request sets one, the
  // system's CA bundle, proxies from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY in either
  // case. A redirect to another host, port or scheme drops the Authorization header and keeps
  // the others, Range included.
  //
  // Blocks the calling thread; may run on any thread, several at once.
  tl::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

 private:
  HttpClient(std::optional<std::string> token, GitHubHosts hosts)
      : token_(std::move(token)), hosts_(std::move(hosts)) {}

  std::optional<std::string> token_;
  GitHubHosts hosts_;
};

// A response whose head has arrived and whose body has not yet been read. Move-only; dropping it
// stops the transfer and closes the connection. Used by one thread at a time.
class HttpResponse {
 public:
  struct Header {
    std::string name;
    std::string value;
  };

  // Why reading the body stopped.
  struct BodyError {
    bool idle_timeout = false;  // no data within the wait given to next_chunk
    std::string text;           // the HTTP library's error text otherwise
    // The body is longer than read_to_end's limit; `text` is then
    // "body is larger than {} bytes".
    bool too_large = false;
  };

  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();

  long status() const;
  // Headers of the final response, in arrival order (folded continuation lines kept as sent).
  const std::vector<Header>& headers() const;
  // The first value of the named header (any case), without surrounding blanks.
  std::optional<std::string_view> header(std::string_view name) const;
  // The exact length of the body when the server announced it (Content-Length).
  std::optional<std::uint64_t> content_length() const;

  // Waits for the next piece of the body: at most `idle` when given (measured afresh on every
  // call), otherwise as long as the request's own limits allow. Gives the bytes (valid until the
  // next call), or no value at the end of the body.
  tl::expected<std::optional<std::string_view>, BodyError> next_chunk(
      std::optional<std::chrono::milliseconds> idle = std::nullopt);

  // Moves the bytes that next_chunk gave last into `spare` and keeps what `spare` held as room
  // for later chunks, so that a caller that keeps a chunk need not copy it. The view that
  // next_chunk returned is invalid afterwards.
  void take_chunk(std::string& spare);

  // The rest of the body in memory, at most `limit` bytes of it; `idle` bounds the wait for each
  // piece, as in next_chunk. A longer body is refused (BodyError::too_large) on its announced
  // Content-Length before any of it is read, otherwise as soon as the bytes received pass the
  // limit, so that a server cannot make the launcher hold more than `limit` bytes and one chunk.
  tl::expected<std::string, BodyError> read_to_end(
      std::size_t limit, std::optional<std::chrono::milliseconds> idle = std::nullopt);

  struct Transfer;

 private:
  friend class HttpClient;
  explicit HttpResponse(std::unique_ptr<Transfer> transfer);
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace zarn
