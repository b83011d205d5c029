#include "core/http.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/studio_fixture.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

HttpClient make_client(std::optional<std::string> token = std::nullopt) {
  auto c = HttpClient::create(token);
  EXPECT_TRUE(c);
  return std::move(*c);
}

TEST(StatusText, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(416), "416 Range Not Satisfiable");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(209), "209 <unknown status code>");
}

TEST(HttpClientToken, ConfigurationFirstThenEnvironmentTrimmed) {
  struct Case {
    std::optional<std::string> configured;
    std::optional<std::string> env;
    bool has_token;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"  abc  ", std::nullopt, true},
      {"   ", "  from-env  ", true},
      {"", "from-env", true},
      {"   ", "  \t ", false},
      {std::nullopt, "", false},
      {std::nullopt, "\xff\xfe", false},  // not valid UTF-8: counts as none
  };
  for (const auto& c : cases) {
    test_support::EnvGuard env;
    if (c.env) {
      env.set("ZARN_GITHUB_TOKEN", *c.env);
    } else {
      env.unset("ZARN_GITHUB_TOKEN");
    }
    auto client = HttpClient::create(c.configured);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->has_token(), c.has_token) << c.configured.value_or("<none>");
  }
}

// A line break in the token would add request headers of its own ("X-Injected: yes" arrived at
// the server before), so such a token is refused, from either source, without showing it.
TEST(HttpClientToken, ControlCharactersAreRefusedWithoutShowingTheToken) {
  const std::string injected = "ghp_abc\r\nX-Injected: yes";
  struct Case {
    std::optional<std::string> configured;
    std::optional<std::string> env;
    const char* error;
  };
  const Case cases[] = {
      {injected, std::nullopt, "github_token must not contain control characters"},
      {std::nullopt, injected, "ZARN_GITHUB_TOKEN must not contain control characters"},
      {"  ", "ghp_abc\x7f", "ZARN_GITHUB_TOKEN must not contain control characters"},
      {"ghp_\u0085abc", std::nullopt, "github_token must not contain control characters"},
      // The configuration wins, so a bad variable beside it does no harm.
      {"ghp_ok", injected, nullptr},
  };
  for (const auto& c : cases) {
    test_support::EnvGuard env;
    if (c.env) {
      env.set("ZARN_GITHUB_TOKEN", *c.env);
    } else {
      env.unset("ZARN_GITHUB_TOKEN");
    }
    auto client = HttpClient::create(c.configured);
    if (!c.error) {
      EXPECT_TRUE(client);
      continue;
    }
    ASSERT_FALSE(client) << c.error;
    EXPECT_EQ(client.error().kind(), LauncherError::Kind::Config);
    EXPECT_EQ(client.error().display(), std::string("configuration error: ") + c.error);
  }
}

class HttpSendTest : public test_support::StudioFixture {};

TEST_F(HttpSendTest, SendsTheLauncherDefaults) {
  serve("/a.txt", "hello");
  auto client = make_client("secret-token");
  auto res = client.send({.url = server_->url("/a.txt")});
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status(), 200);
  EXPECT_EQ(res->content_length(), 5u);
  EXPECT_EQ(res->read_to_end(test_support::kAnyBody).value(), "hello");

  auto seen = server_->requests_for("/a.txt");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("User-Agent"), "zarn-launcher/0.2.4");
  EXPECT_EQ(seen[0].header("Accept"), "*/*");
  // The token goes only where a request asks for it.
  EXPECT_FALSE(seen[0].header("Authorization"));
}

TEST_F(HttpSendTest, StreamsALargeBodyInChunks) {
  const std::string body = pattern(3 * 1024 * 1024 + 17);
  serve("/big.bin", body);
  server_->set_fault("/big.bin", {.chunked = true});
  auto res = make_client().send({.url = server_->url("/big.bin")});
  ASSERT_TRUE(res) << res.error();
  EXPECT_FALSE(res->content_length());  // chunked: length not known in advance
  std::string got;
  int chunks = 0;
  while (true) {
    auto chunk = res->next_chunk(5s);
    ASSERT_TRUE(chunk) << chunk.error().text;
    if (!*chunk)
      break;
    got.append(**chunk);
    ++chunks;
  }
  EXPECT_EQ(got, body);
  EXPECT_GT(chunks, 3);
}

TEST_F(HttpSendTest, HeadArrivesBeforeAStalledBody) {
  serve("/slow.bin", pattern(1000));
  server_->set_fault("/slow.bin", {.stall_after_bytes = 0, .stall_for = 3s});
  auto started = std::chrono::steady_clock::now();
  auto res = make_client().send({.url = server_->url("/slow.bin")});
  ASSERT_TRUE(res) << res.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(res->content_length(), 1000u);

  // An idle limit on the first chunk fires while the server stalls.
  auto chunk = res->next_chunk(300ms);
  ASSERT_FALSE(chunk);
  EXPECT_TRUE(chunk.error().idle_timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(HttpSendTest, TimeoutCoversTheWholeBody) {
  serve("/slow.bin", pattern(100));
  server_->set_fault("/slow.bin", {.slow_chunk = 10, .slow_delay = 300ms});
  auto res = make_client().send({.url = server_->url("/slow.bin"), .timeout = 1000ms});
  ASSERT_TRUE(res) << res.error();
  auto body = res->read_to_end(test_support::kAnyBody);
  ASSERT_FALSE(body);
  EXPECT_FALSE(body.error().idle_timeout);
  EXPECT_THAT(body.error().text, StartsWith("Operation timed out after"));
}

TEST_F(HttpSendTest, TransportFailuresGiveTheLibraryText) {
  auto refused = make_client().send({.url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error(), HasSubstr("Couldn't connect to server"));

  serve("/cut.bin", pattern(1000));
  server_->set_fault("/cut.bin", {.drop_after_bytes = 100});
  auto res = make_client().send({.url = server_->url("/cut.bin")});
  ASSERT_TRUE(res) << res.error();
  auto body = res->read_to_end(test_support::kAnyBody);
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().text, HasSubstr("transfer closed with 900 bytes remaining"));
}

// A body past the reader's limit is refused on its announced length before any of it is read
// (here the server would take 20 s to send it), and without a length as soon as the bytes
// received pass the limit; a body of exactly the limit is read whole.
TEST_F(HttpSendTest, ReadToEndRefusesABodyPastItsLimit) {
  const std::string body = pattern(300 * 1024);
  serve("/announced.bin", body);
  serve("/chunked.bin", body);
  server_->set_fault("/chunked.bin", {.chunked = true});
  for (const std::string path : {"/announced.bin", "/chunked.bin"}) {
    SCOPED_TRACE(path);
    auto whole = make_client().send({.url = server_->url(path)});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->read_to_end(body.size()).value(), body);

    auto cut = make_client().send({.url = server_->url(path)});
    ASSERT_TRUE(cut) << cut.error();
    auto refused = cut->read_to_end(body.size() - 1);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().too_large);
    EXPECT_FALSE(refused.error().idle_timeout);
    EXPECT_EQ(refused.error().text,
              "body is larger than " + std::to_string(body.size() - 1) + " bytes");
  }

  serve("/slow.bin", pattern(1000));
  server_->set_fault("/slow.bin", {.slow_chunk = 50, .slow_delay = 1s});
  const auto started = std::chrono::steady_clock::now();
  auto slow = make_client().send({.url = server_->url("/slow.bin")});
  ASSERT_TRUE(slow) << slow.error();
  auto refused = slow->read_to_end(999);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().too_large);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
}

TEST_F(HttpSendTest, FollowsAtMostTenRedirects) {
  serve("/end.txt", "end");
  for (int i = 0; i < 11; ++i) {
    server_->add_redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
  }
  server_->add_redirect("/r11", "/end.txt", 307);
  auto ok = make_client().send({.url = server_->url("/r2")});  // nine hops, then the file
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status(), 200);
  EXPECT_EQ(ok->read_to_end(test_support::kAnyBody).value(), "end");

  auto too_many = make_client().send({.url = server_->url("/r0")});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), "Maximum (10) redirects followed");
}

// A listening TCP socket on 127.0.0.1 and a free port; gives the socket and sets `port`.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 8);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Reads a request head from `c`; gives what it read.
std::string read_request_head(int c) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0)
      break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  return head;
}

// A server that answers every request with a status line and then one header line every
// `every`, `lines` of them, before it ends the head: a head that never goes silent for long.
class TricklingServer {
 public:
  TricklingServer(std::chrono::milliseconds every, int lines) : every_(every), lines_(lines) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~TricklingServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  void run() {
    const int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0)
      return;
    read_request_head(c);
    auto send = [c](std::string_view text) {
      return ::send(c, text.data(), text.size(), MSG_NOSIGNAL) > 0;
    };
    bool open = send("HTTP/1.1 200 OK\r\n");
    for (int i = 0; open && i < lines_ && !stop_; ++i) {
      std::this_thread::sleep_for(every_);
      open = send("X-Line-" + std::to_string(i) + ": still coming\r\n");
    }
    if (open)
      send("Content-Length: 0\r\n\r\n");
    ::close(c);
  }
  std::chrono::milliseconds every_;
  int lines_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The limit on the response head is one deadline from the sending of the request: a server that
// sends a header line every 200 ms for 4 s is cut off after the 1 s limit, not let through.
TEST(HttpHead, TheWaitForTheWholeHeadIsBoundedFromTheRequestsStart) {
  TricklingServer server(200ms, 20);
  auto client = HttpClient::create(std::nullopt);
  ASSERT_TRUE(client);
  const auto started = std::chrono::steady_clock::now();
  auto res = client->send({.url = server.url(), .idle = 1000ms});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(res) << "status " << res->status();
  EXPECT_EQ(res.error(), "idle timeout waiting for the response head");
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 2500ms);

  // A head that trickles in within the limit is received.
  TricklingServer quick(50ms, 5);
  auto ok = client->send({.url = quick.url(), .idle = 2000ms});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->status(), 200);
  EXPECT_EQ(ok->header("X-Line-4"), "still coming");
}

// A proxy that records the first line of each request and answers it itself: 200 with "proxied"
// for plain requests, 502 for tunnels (CONNECT).
class RecordingProxy {
 public:
  RecordingProxy() {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingProxy() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void run() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0)
        return;
      const std::string head = read_request_head(c);
      std::string first = head.substr(0, head.find("\r\n"));
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(first);
      }
      std::string_view reply =
          first.starts_with("CONNECT")
              ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
              : "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nproxied";
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(HttpSendTest, ProxiesComeFromEitherCaseOfEachVariable) {
  serve("/direct.txt", "direct");
  const std::string plain = server_->url("/direct.txt");
  const std::string secure = "https://127.0.0.1:" + std::to_string(server_->port()) + "/x";
  struct Case {
    std::string variable;
    std::string no_proxy_variable;  // set to 127.0.0.1 when not empty
    bool secure;
    bool through_proxy;
  };
  const Case cases[] = {
      {"http_proxy", "", false, true},          {"HTTP_PROXY", "", false, true},
      {"https_proxy", "", true, true},          {"HTTPS_PROXY", "", true, true},
      {"all_proxy", "", false, true},           {"ALL_PROXY", "", true, true},
      {"http_proxy", "no_proxy", false, false}, {"HTTP_PROXY", "NO_PROXY", false, false},
      {"HTTP_PROXY", "no_proxy", false, false}, {"HTTPS_PROXY", "NO_PROXY", true, false},
      {"HTTP_PROXY", "", true, false},  // an http proxy does not carry https requests
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable + " " + c.no_proxy_variable + (c.secure ? " https" : " http"));
    RecordingProxy proxy;
    test_support::EnvGuard env;
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      env.unset(v);
    }
    env.set(c.variable, proxy.url());
    if (!c.no_proxy_variable.empty())
      env.set(c.no_proxy_variable, "127.0.0.1");

    auto res = make_client().send({.url = c.secure ? secure : plain});
    auto lines = proxy.lines();
    if (!c.through_proxy) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    if (c.secure) {
      EXPECT_THAT(lines[0], StartsWith("CONNECT 127.0.0.1:"));
      EXPECT_FALSE(res);
    } else {
      EXPECT_EQ(lines[0], "GET " + plain + " HTTP/1.1");
      ASSERT_TRUE(res) << res.error();
      EXPECT_EQ(res->read_to_end(test_support::kAnyBody).value(), "proxied");
    }
  }
}

}  // namespace
}  // namespace zarn
