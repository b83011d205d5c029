#include "core/http.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/text.hpp"
#include "lib/ascii/ascii.hpp"
#include "lib/url/url.hpp"

namespace zarn {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "zarn-launcher/" ZARN_LAUNCHER_VERSION;
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kMaxRedirects = 10;
constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";
// Size of the library's receive buffer, and how much of the body may wait for the caller before
// the transfer is paused: memory stays bounded whatever the body's size.
constexpr long kReceiveBuffer = 256 * 1024;
constexpr std::size_t kPendingHighWater = 1024 * 1024;

bool istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii::iequals(s.substr(0, prefix.size()), prefix);
}

// A proxy variable's value, when set and not empty.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0')
    return std::nullopt;
  return std::string(v);
}

std::once_flag g_curl_once;
CURLcode g_curl_init = CURLE_OK;

}  // namespace

std::string_view user_agent() {
  return kUserAgent;
}

std::string status_text(long status) {
  // The standard reason phrases (IANA HTTP status code registry). Servers may send any phrase,
  // so the received one is never used.
  static constexpr std::pair<long, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status)
      return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

// One transfer on its own multi handle, so that the caller can pull the body at its own pace
// and bound every wait.
struct HttpResponse::Transfer {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* request_headers = nullptr;
  std::string request_body;
  char error[CURL_ERROR_SIZE] = {};

  // The head being received; every redirect hop starts a new one.
  std::vector<Header> block;
  bool head_done = false;
  long status = 0;
  std::vector<Header> headers;
  std::optional<std::uint64_t> length;

  std::string pending;  // body bytes received and not yet handed out
  std::string current;  // the bytes last handed out
  bool paused = false;
  bool finished = false;
  bool out_of_memory = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    if (multi != nullptr && easy != nullptr)
      curl_multi_remove_handle(multi, easy);
    if (easy != nullptr)
      curl_easy_cleanup(easy);
    if (multi != nullptr)
      curl_multi_cleanup(multi);
    curl_slist_free_all(request_headers);
  }

  std::string error_text() const {
    if (out_of_memory)
      return "out of memory";
    if (error[0] != '\0')
      return std::string(error);
    return curl_easy_strerror(result);
  }

  void finish_head() {
    head_done = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t cl = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK && cl >= 0) {
      length = static_cast<std::uint64_t>(cl);
    }
    headers = std::move(block);
    block.clear();
  }

  // The library's callbacks are C code's: no exception may leave them. A failed allocation
  // stops the transfer (a return of 0 aborts it) and is reported as the transfer's failure.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    try {
      return t->header_line(data, size * count);
    } catch (const std::bad_alloc&) {
      t->out_of_memory = true;
      return 0;
    }
  }

  std::size_t header_line(char* data, std::size_t n) {
    Transfer* t = this;
    if (t->head_done)
      return n;  // trailers
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
      line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      t->block.clear();
    } else if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      const bool hop = code >= 300 && code < 400 &&
                       std::any_of(t->block.begin(), t->block.end(), [](const Header& h) {
                         return ascii::iequals(h.name, "location");
                       });
      // The library follows a 3xx with a Location itself; its head is not the answer.
      if (!interim && !hop)
        t->finish_head();
    } else if ((line.front() == ' ' || line.front() == '\t') && !t->block.empty()) {
      t->block.back().value += ' ';
      t->block.back().value += text::trim_header_value(line);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      t->block.push_back({std::string(line.substr(0, colon)),
                          std::string(text::trim_header_value(line.substr(colon + 1)))});
    }
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t n = size * count;
    if (!t->head_done)
      return n;  // the body of a redirect hop
    if (t->pending.size() >= kPendingHighWater) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    try {
      t->pending.append(data, n);
    } catch (const std::bad_alloc&) {
      t->out_of_memory = true;
      return 0;
    }
    return n;
  }

  // Lets the library do whatever work is ready, without waiting.
  void perform() {
    int running = 0;
    curl_multi_perform(multi, &running);
    collect();
  }

  // Waits at most `wait` (and at most a second) for the socket or the library's next timer.
  void poll(std::chrono::milliseconds wait) {
    int ms = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1000));
    curl_multi_poll(multi, nullptr, 0, ms, nullptr);
  }

  void collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        result = msg->data.result;
      }
    }
  }
};

HttpResponse::HttpResponse(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
HttpResponse::HttpResponse(HttpResponse&&) noexcept = default;
HttpResponse& HttpResponse::operator=(HttpResponse&&) noexcept = default;
HttpResponse::~HttpResponse() = default;

long HttpResponse::status() const {
  return transfer_->status;
}
const std::vector<HttpResponse::Header>& HttpResponse::headers() const {
  return transfer_->headers;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : transfer_->headers) {
    if (ascii::iequals(h.name, name))
      return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponse::content_length() const {
  return transfer_->length;
}

tl::expected<std::optional<std::string_view>, HttpResponse::BodyError> HttpResponse::next_chunk(
    std::optional<std::chrono::milliseconds> idle) {
  Transfer& t = *transfer_;
  t.current.clear();
  const bool bounded = idle.has_value();
  const Clock::time_point deadline = bounded ? Clock::now() + *idle : Clock::time_point::max();
  for (;;) {
    if (!t.pending.empty()) {
      std::swap(t.current, t.pending);
      return std::optional<std::string_view>(t.current);
    }
    if (t.paused) {
      // Hands the held-back data to on_body again, now that there is room.
      t.paused = false;
      curl_easy_pause(t.easy, CURLPAUSE_CONT);
      continue;
    }
    if (t.finished) {
      if (t.result != CURLE_OK)
        return tl::unexpected(BodyError{false, t.error_text()});
      return std::optional<std::string_view>();
    }
    t.perform();
    if (!t.pending.empty() || t.paused || t.finished)
      continue;
    std::chrono::milliseconds wait(1000);
    if (bounded) {
      auto now = Clock::now();
      if (now >= deadline)
        return tl::unexpected(BodyError{true, "idle timeout"});
      wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    }
    t.poll(wait);
  }
}

void HttpResponse::take_chunk(std::string& spare) {
  std::swap(transfer_->current, spare);
}

tl::expected<std::string, HttpResponse::BodyError> HttpResponse::read_to_end(
    std::size_t limit, std::optional<std::chrono::milliseconds> idle) {
  auto too_large = [limit] {
    return tl::unexpected(
        BodyError{.text = fmt::format("body is larger than {} bytes", limit), .too_large = true});
  };
  if (auto length = content_length(); length && *length > limit)
    return too_large();
  std::string out;
  for (;;) {
    std::optional<std::string_view> chunk = ZARN_TRY(next_chunk(idle));
    if (!chunk)
      return out;
    if (chunk->size() > limit - out.size())
      return too_large();
    out.append(*chunk);
  }
}

Result<HttpClient> HttpClient::create(const std::optional<std::string>& configured_token,
                                      GitHubHosts hosts) {
  std::call_once(g_curl_once, [] { g_curl_init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (g_curl_init != CURLE_OK) {
    return fail(LauncherError::network(
        fmt::format("cannot build HTTP client: {}", curl_easy_strerror(g_curl_init))));
  }
  std::optional<std::string> chosen;
  std::string_view source = "github_token";
  if (configured_token && !text::is_blank(*configured_token)) {
    chosen = *configured_token;
  } else if (const char* env = std::getenv("ZARN_GITHUB_TOKEN");
             env != nullptr && text::is_valid_utf8(env)) {
    chosen = env;
    source = "ZARN_GITHUB_TOKEN";
  }
  std::optional<std::string> token;
  if (chosen) {
    auto trimmed = text::trim(*chosen);
    // The token goes into a request header, where a line break would start headers of its
    // own. The message names where the token came from, never the token.
    if (text::has_control_character(trimmed)) {
      return fail(
          LauncherError::config(fmt::format("{} must not contain control characters", source)));
    }
    if (!trimmed.empty())
      token = std::string(trimmed);
  }
  return HttpClient(std::move(token), std::move(hosts));
}

tl::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  auto t = std::make_unique<HttpResponse::Transfer>();
  t->multi = curl_multi_init();
  t->easy = curl_easy_init();
  if (t->multi == nullptr || t->easy == nullptr)
    return tl::unexpected(std::string("out of memory"));
  CURL* e = t->easy;

  const std::string agent(kUserAgent);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_CAINFO, kCaBundle);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpResponse::Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpResponse::Transfer::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (request.timeout) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }

  // The library reads every proxy variable except the upper-case HTTP_PROXY (a safeguard for
  // CGI programs, where that name can be set by a request header). A desktop program has no such
  // risk and users expect the variable to work, so it is applied here, with NO_PROXY beside it.
  if (istarts_with(request.url, "http://") && !env_value("http_proxy")) {
    if (auto proxy = env_value("HTTP_PROXY")) {
      curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
      auto no_proxy = env_value("no_proxy");
      if (!no_proxy)
        no_proxy = env_value("NO_PROXY");
      if (no_proxy)
        curl_easy_setopt(e, CURLOPT_NOPROXY, no_proxy->c_str());
    }
  }

  for (const auto& [name, value] : request.headers) {
    t->request_headers =
        curl_slist_append(t->request_headers, fmt::format("{}: {}", name, value).c_str());
  }
  if (request.with_token && token_) {
    std::string auth = "Authorization: Bearer " + *token_;
    t->request_headers = curl_slist_append(t->request_headers, auth.c_str());
    std::fill(auth.begin(), auth.end(), '\0');
  }
  if (t->request_headers != nullptr)
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->request_headers);

  if (request.method == "POST") {
    t->request_body = request.body.value_or("");
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->request_body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(t->request_body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_multi_add_handle(t->multi, e);
  // A server that accepts the connection and never answers would hold the caller for ever, and
  // one that sends a header line now and then just as long: a limit that started again with
  // every line let a 100 KB head at one byte per 2 s run for 370 s against a 300 s limit. So the
  // limit is a deadline for the whole head, counted from here.
  const Clock::time_point head_deadline =
      request.idle ? Clock::now() + *request.idle : Clock::time_point::max();
  for (;;) {
    t->perform();
    if (t->head_done || t->finished)
      break;
    std::chrono::milliseconds wait(1000);
    if (request.idle) {
      const auto now = Clock::now();
      if (now >= head_deadline)
        return tl::unexpected(std::string("idle timeout waiting for the response head"));
      wait = std::chrono::ceil<std::chrono::milliseconds>(head_deadline - now);
    }
    t->poll(wait);
  }
  if (!t->head_done) {
    if (t->result != CURLE_OK)
      return tl::unexpected(t->error_text());
    t->finish_head();  // a reply the library did not follow, such as a 3xx it refused
  }
  return HttpResponse(std::move(t));
}

}  // namespace zarn
