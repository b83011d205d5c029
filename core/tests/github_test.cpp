/*
 * Tests the GitHub route of the HTTP client. It covers recognising release-download URLs on the
 * configured web host, decoding their path segments and reading release JSON. With a token,
 * http_get resolves the asset through the releases API and fetches it with the token, then drops
 * the token on any other host or port. GitHubRouteTest serves the web host and the API origin from
 * one local studio server under two host names, so redirects between them cross hosts. Further
 * tests cover lookup error texts, size and idle limits on the lookup reply, Range headers,
 * redirects and timeouts.
 */
#include "core/github.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http_get.hpp"
#include "core/log.hpp"
#include "tests/support/studio_fixture.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A distinctive value, so tests can show it appears in no header, log line or error text where it
// must not.
constexpr std::string_view kToken = "ghp_secret_token_value";
// Hint appended to a 404 on a release download when no token is configured.
constexpr std::string_view kNoTokenHint =
    " (private GitHub repo? set github_token in launcher.toml or ZARN_GITHUB_TOKEN)";

// Parses a test URL, reporting the text if it does not parse.
url::Url parse_url(const std::string& text) {
  auto u = url::Url::parse(text);
  EXPECT_TRUE(u) << text;
  return *u;
}

TEST(GitHubReleaseDownloadParse, RecognisesTheTwoShapes) {
  struct Case {
    const char* url;
    std::optional<GitHubReleaseDownload> expected;
  };
  const Case cases[] = {
      {"https://github.com/studio/zarn/releases/download/v1.2.0/Zarn%20Setup.exe",
       GitHubReleaseDownload{"studio", "zarn", "v1.2.0", "Zarn Setup.exe"}},
      {"https://www.github.com/studio/zarn/releases/latest/download/build.zip?x=1#frag",
       GitHubReleaseDownload{"studio", "zarn", std::nullopt, "build.zip"}},
      {"http://GitHub.com:8443/a%20b/r%20s/releases/download/v1%2B2/x%2By.zip",
       GitHubReleaseDownload{"a%20b", "r%20s", "v1+2", "x+y.zip"}},
      {"https://github.com/o/r/releases/download/%FF/a.zip",
       GitHubReleaseDownload{"o", "r", "\xEF\xBF\xBD", "a.zip"}},
      // Not release downloads.
      {"https://github.com/o/r/releases/download/v1/a.zip/", std::nullopt},
      {"https://github.com/o/r/Releases/download/v1/a.zip", std::nullopt},
      {"https://github.com/o/r//releases/download/v1/a.zip", std::nullopt},
      {"https://github.com/o/r/releases/latest/a.zip", std::nullopt},
      {"https://github.com/o/r/releases/Download/v1/a.zip", std::nullopt},
      {"https://github.com/o/r/releases/latest/Download/a.zip", std::nullopt},
      {"https://api.github.com/o/r/releases/download/v1/a.zip", std::nullopt},
      {"https://github.com.example/o/r/releases/download/v1/a.zip", std::nullopt},
      {"https://example.org/o/r/releases/download/v1/a.zip", std::nullopt},
      {"mailto:github.com", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(GitHubReleaseDownload::parse(parse_url(c.url)), c.expected);
  }
}

// Only % followed by two hex digits (either case) is decoded; a short or non-hex escape stays as
// written, and bytes that are not valid UTF-8 become U+FFFD.
TEST(DecodePathSegment, DecodesEscapesAndRepairsUtf8) {
  const std::pair<const char*, const char*> cases[] = {
      {"a%20b%2Bc", "a b+c"}, {"%c3%bc%C3%BC", "\xC3\xBC\xC3\xBC"}, {"100%", "100%"}, {"%2", "%2"},
      {"%zz%4", "%zz%4"},     {"%FFok", "\xEF\xBF\xBDok"},          {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_path_segment(in), out) << in;
  }
}

// The web host is "localhost" and the API origin is http://127.0.0.1:PORT, both on the one
// studio server, so that a redirect from the API to the web host changes the host name.
class GitHubRouteTest : public test_support::StudioFixture {
 protected:
  void SetUp() override {
    StudioFixture::SetUp();
    // Cleared so the environment cannot supply a token; only the one passed to client() is used.
    env_.unset("ZARN_GITHUB_TOKEN");
    hosts_.web_host = "localhost";
    hosts_.api_origin = server_->url();
    serve("/storage/game.zip", body_);
    // asset_url_ is on the API origin and redirects to the storage file under the web host name,
    // so following it changes host.
    asset_url_ = server_->url("/repos/studio/game/releases/assets/7");
    server_->add_redirect(
        "/repos/studio/game/releases/assets/7",
        "http://localhost:" + std::to_string(server_->port()) + "/storage/game.zip");
  }

  std::string download_url(const std::string& path) const {
    return "http://localhost:" + std::to_string(server_->port()) + path;
  }

  // Defaults to the test token; pass nullopt for a client without one.
  HttpClient client(std::optional<std::string> token = std::string(kToken)) {
    auto c = HttpClient::create(token, hosts_);
    EXPECT_TRUE(c);
    return std::move(*c);
  }

  void reply_release(const std::string& api_path, std::string json, int status = 200) {
    server_->set_reply(api_path, {.status = status, .body = std::move(json)});
  }

  // Builds a release reply with ids from 0 and names and urls in the given order; the strings are
  // inserted without escaping.
  std::string assets_json(const std::vector<std::pair<std::string, std::string>>& assets) {
    std::string out = R"({"id":1,"assets":[)";
    for (std::size_t i = 0; i < assets.size(); ++i) {
      if (i)
        out += ",";
      out += R"({"id":)" + std::to_string(i) + R"(,"name":")" + assets[i].first + R"(","url":")" +
             assets[i].second + R"("})";
    }
    return out + "]}";
  }

  // range is the first byte to request, and timeout is the caller's limit. require_success turns a
  // final status such as 416 into an error.
  Result<HttpResponse> get(const HttpClient& c, const std::string& u,
                           std::optional<std::uint64_t> range = std::nullopt,
                           std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                           bool require_success = false) {
    return http_get(c, parse_url(u),
                    {.range_start = range, .timeout = timeout, .require_success = require_success});
  }

  test_support::EnvGuard env_;
  GitHubHosts hosts_;
  // 5000 bytes, long enough to check a Range starting at 1000.
  std::string body_ = pattern(5000);
  std::string asset_url_;
};

// Release downloads are recognised on hosts.web_host, not always on github.com: with localhost as
// the web host github.com is refused, while a default GitHubHosts accepts it. The tag and asset
// are decoded as in parse.
TEST(ReleaseDownloadRecognition, WorksOnTheConfiguredWebHost) {
  GitHubHosts loopback{.web_host = "localhost", .api_origin = "http://127.0.0.1:9"};
  auto on_loopback = recognise_release_download(
      parse_url("http://localhost:5/o/r/releases/download/v%201/a%2Bb.zip"), loopback);
  ASSERT_TRUE(on_loopback);
  EXPECT_EQ(on_loopback->tag, "v 1");
  EXPECT_EQ(on_loopback->asset, "a+b.zip");
  EXPECT_FALSE(recognise_release_download(
      parse_url("https://github.com/o/r/releases/download/v1/a"), loopback));
  EXPECT_TRUE(recognise_release_download(parse_url("https://github.com/o/r/releases/download/v1/a"),
                                         GitHubHosts{}));
  EXPECT_FALSE(recognise_release_download(
      parse_url("http://localhost:5/o/r/releases/download/v1/a/"), loopback));
}

// read_release_assets requires "assets" and a url and name in each asset and rejects duplicate
// members. Unknown members such as tag_name and size are ignored, array order is kept, and
// non-JSON fails.
TEST(ReleaseReply, MembersAreStrictAndAssetsKeepTheirOrder) {
  auto ok = read_release_assets(
      R"({"tag_name":"v1","assets":[{"name":"b","url":"u1","size":3},{"name":"a","url":"u2"}]})");
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].name, "b");
  EXPECT_EQ((*ok)[1].url, "u2");

  EXPECT_THAT(read_release_assets(R"({"id":1})").error().text(),
              HasSubstr("missing field `assets`"));
  EXPECT_THAT(read_release_assets(R"({"assets":[],"assets":[]})").error().text(),
              HasSubstr("duplicate field `assets`"));
  EXPECT_THAT(read_release_assets(R"({"assets":[{"name":"a"}]})").error().text(),
              HasSubstr("missing field `url`"));
  EXPECT_FALSE(read_release_assets("<html>"));
}

// One lookup of the decoded tag (space included) goes to the API with the token and JSON headers
// but no Range. The first asset with the requested name gives the API asset URL, which is fetched
// with the token, an octet-stream Accept and the Range. Its redirect to storage keeps the Range
// but loses the token, and the result is a 206 from byte 1000.
TEST_F(GitHubRouteTest, FetchesTheAssetThroughTheApiWithTheToken) {
  // Debug level is needed for the "resolved GitHub asset" line; the level is set back to Info at
  // the end.
  log::set_min_level(log::Level::Debug);
  log::CaptureSink capture;
  reply_release("/repos/studio/game/releases/tags/v1.2 beta",
                assets_json({{"readme.txt", server_->url("/nope")}, {"game.zip", asset_url_}}));
  const std::string requested = download_url("/studio/game/releases/download/v1.2%20beta/game.zip");
  auto c = client();

  auto res = get(c, requested, 1000);
  ASSERT_TRUE(res) << res.error().display();
  EXPECT_EQ(res->status(), 206);
  EXPECT_EQ(res->read_to_end(test_support::kAnyBody).value(), body_.substr(1000));

  auto lookups = server_->requests_for("/repos/studio/game/releases/tags/v1.2 beta");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(lookups[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(lookups[0].header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_EQ(lookups[0].header("User-Agent"), "zarn-launcher/0.2.4");
  EXPECT_FALSE(lookups[0].header("Range"));

  auto asset = server_->requests_for("/repos/studio/game/releases/assets/7");
  ASSERT_EQ(asset.size(), 1u);
  EXPECT_EQ(asset[0].header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_EQ(asset[0].header("Accept"), "application/octet-stream");
  EXPECT_EQ(asset[0].header("Range"), "bytes=1000-");

  // The storage host gets the Range but never the token.
  auto storage = server_->requests_for("/storage/game.zip");
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage[0].header("Host"), "localhost:" + std::to_string(server_->port()));
  EXPECT_FALSE(storage[0].header("Authorization"));
  EXPECT_EQ(storage[0].header("Range"), "bytes=1000-");

  // Exactly one debug line from the source target, naming the requested URL and the asset URL it
  // resolved to; no captured line may hold the token.
  EXPECT_EQ(capture.messages(log::Level::Debug, "zarn_core::source"),
            std::vector<std::string>{"resolved GitHub asset " + requested + " -> " + asset_url_});
  for (const auto& line : capture.lines())
    EXPECT_THAT(line.message, Not(HasSubstr(kToken)));
  log::set_min_level(log::Level::Info);
}

// The asset redirects to a second server on another port of 127.0.0.1. A changed port alone must
// drop Authorization, while a Range start of 0 is still sent.
TEST_F(GitHubRouteTest, RedirectToAnotherPortDropsTheToken) {
  test_support::StudioFixture::serve("/storage/other.zip", "other");
  // This second server is rooted at dir_ / "www", where serve placed other.zip.
  studio::Server storage(dir_ / "www");
  ASSERT_TRUE(storage.start());
  server_->add_redirect("/repos/studio/game/releases/assets/8", storage.url("/storage/other.zip"));
  reply_release("/repos/studio/game/releases/latest",
                assets_json({{"other.zip", server_->url("/repos/studio/game/releases/assets/8")}}));
  auto res = get(client(), download_url("/studio/game/releases/latest/download/other.zip"), 0);
  ASSERT_TRUE(res) << res.error().display();
  EXPECT_EQ(res->read_to_end(test_support::kAnyBody).value(), "other");
  auto seen = storage.requests_for("/storage/other.zip");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].header("Authorization"));
  EXPECT_EQ(seen[0].header("Range"), "bytes=0-");
}

// An asset URL on the web host gets no token either; the token goes to the API origin, not to the
// web host.
TEST_F(GitHubRouteTest, AssetElsewhereGetsNoToken) {
  serve("/cdn/game.zip", "cdn");
  reply_release("/repos/studio/game/releases/tags/v1",
                assets_json({{"game.zip", download_url("/cdn/game.zip")}}));
  auto res = get(client(), download_url("/studio/game/releases/download/v1/game.zip"));
  ASSERT_TRUE(res) << res.error().display();
  auto seen = server_->requests_for("/cdn/game.zip");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].header("Authorization"));
}

// No lookup result is cached: two gets on one client each repeat the lookup.
TEST_F(GitHubRouteTest, EveryCallRepeatsTheLookup) {
  reply_release("/repos/studio/game/releases/tags/v1", assets_json({{"game.zip", asset_url_}}));
  auto c = client();
  const std::string u = download_url("/studio/game/releases/download/v1/game.zip");
  ASSERT_TRUE(get(c, u));
  ASSERT_TRUE(get(c, u));
  EXPECT_EQ(server_->requests_for("/repos/studio/game/releases/tags/v1").size(), 2u);
}

// Each failure is a Network error naming the API URL. 401 and 404 add hints, other statuses give
// their reason, and bad JSON gives the parser text. A missing asset lists the available names in
// order, compared case-sensitively, and a bad asset URL gives its parse error.
TEST_F(GitHubRouteTest, LookupFailuresNameTheApiUrl) {
  const std::string api = server_->url("/repos/studio/game/releases/tags/v1");
  const std::string u = download_url("/studio/game/releases/download/v1/game.zip");
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {401, "{}",
       "GitHub API " + api +
           ": HTTP 401 Unauthorized (token rejected; check github_token / ZARN_GITHUB_TOKEN)"},
      {404, "{}",
       "GitHub API " + api +
           ": HTTP 404 Not Found (release or repo not found, or the token lacks access)"},
      {500, "{}", "GitHub API " + api + ": HTTP 500 Internal Server Error"},
      {200, "not json", "GitHub API " + api + ": invalid JSON: "},
      {200, R"({"name":"v1"})", "GitHub API " + api + ": invalid JSON: missing field `assets`"},
      {200, assets_json({{"Game.zip", asset_url_}, {"notes.txt", asset_url_}}),
       "release has no asset named game.zip (available: Game.zip, notes.txt)"},
      {200, R"({"assets":[]})", "release has no asset named game.zip (available: none)"},
      {200, assets_json({{"game.zip", "not a url"}}), "bad asset URL from GitHub: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    reply_release("/repos/studio/game/releases/tags/v1", c.body, c.status);
    auto res = get(client(), u);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().kind(), LauncherError::Kind::Network);
    EXPECT_THAT(res.error().display(), HasSubstr(c.message));
    // A refusal carries its status; a reply that came with 200 but was unusable carries none.
    const auto* network = res.error().get<LauncherError::Network>();
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->status, c.status == 200 ? std::nullopt : std::optional<long>(c.status));
    // Neither the display nor the debug form may leak the token.
    EXPECT_THAT(res.error().display(), Not(HasSubstr(kToken)));
    EXPECT_THAT(res.error().debug(), Not(HasSubstr(kToken)));
  }
  // No failed lookup may go on to fetch the storage file.
  EXPECT_TRUE(server_->requests_for("/storage/game.zip").empty());
}

// A lookup reply past its limit is a reading failure of the reply, whether its length is
// announced or it comes in chunks; the asset is not asked for.
TEST_F(GitHubRouteTest, AReleaseReplyPastItsLimitIsRefused) {
  const std::string api = server_->url("/repos/studio/game/releases/tags/v1");
  const std::string u = download_url("/studio/game/releases/download/v1/game.zip");
  std::string huge = assets_json({{"game.zip", asset_url_}});
  // A body string of kMaxReleaseReplyBytes characters goes in right after the opening brace, so
  // the reply passes the limit while staying valid JSON.
  huge.insert(1, R"("body":")" + std::string(kMaxReleaseReplyBytes, 'x') + R"(",)");
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "announced");
    server_->set_reply("/repos/studio/game/releases/tags/v1", {.body = huge, .chunked = chunked});
    auto res = get(client(), u);
    ASSERT_FALSE(res);
    // The size failure is reported as invalid JSON and names the limit in bytes.
    EXPECT_EQ(res.error().display(), "network error: GitHub API " + api +
                                         ": invalid JSON: body is larger than " +
                                         std::to_string(kMaxReleaseReplyBytes) + " bytes");
  }
  EXPECT_TRUE(server_->requests_for("/storage/game.zip").empty());
}

// Of two assets with the same name, the first in reply order is used.
TEST_F(GitHubRouteTest, TheFirstOfTwoEqualAssetsIsUsed) {
  serve("/second.zip", "second");
  reply_release("/repos/studio/game/releases/tags/v1",
                assets_json({{"game.zip", asset_url_}, {"game.zip", server_->url("/second.zip")}}));
  auto res = get(client(), download_url("/studio/game/releases/download/v1/game.zip"));
  ASSERT_TRUE(res) << res.error().display();
  EXPECT_EQ(res->read_to_end(test_support::kAnyBody).value(), body_);
}

// With a token, URLs that are not release downloads (no releases path, wrong case, trailing slash,
// empty tag) go out as one plain request, with no token and no API lookup.
TEST_F(GitHubRouteTest, TokenButNoReleaseDownloadTakesThePlainRoute) {
  serve("/plain.zip", "plain");
  for (const std::string path : {"/plain.zip", "/studio/game/Releases/download/v1/game.zip",
                                 "/studio/game/releases/download/v1/game.zip/",
                                 "/studio/game/releases/download//game.zip/"}) {
    server_->clear_requests();
    (void)get(client(), download_url(path));
    ASSERT_EQ(server_->requests().size(), 1u) << path;
    for (const auto& r : server_->requests()) {
      EXPECT_FALSE(r.header("Authorization")) << r.path;
      EXPECT_THAT(r.path, Not(HasSubstr("/repos/")));
    }
  }
}

// The private-repo hint is added to a 404 only on a release download on the web host without a
// token. With a token, the lookup resolves to a missing file, so that case also ends in a 404 that
// names the URL asked for.
TEST_F(GitHubRouteTest, NotFoundHintOnlyWithoutTokenOnAReleaseDownload) {
  reply_release("/repos/studio/game/releases/tags/v1",
                assets_json({{"gone.zip", server_->url("/missing.zip")}}));
  const std::string release = download_url("/studio/game/releases/download/v1/gone.zip");
  const std::string other = server_->url("/studio/game/releases/download/v1/gone.zip");
  struct Case {
    std::string url;
    bool token;
    std::string hint;
  };
  const Case cases[] = {
      {release, false, std::string(kNoTokenHint)},
      {other, false, ""},  // 127.0.0.1 is not the web host
      {release, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto res = get(c.token ? client() : client(std::nullopt), c.url);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().display(),
              "network error: GET " + c.url + ": server returned HTTP 404 Not Found" + c.hint);
    EXPECT_EQ(res.error().get<LauncherError::Network>()->status, 404);
  }
}

TEST_F(GitHubRouteTest, RangeZeroIsSentAnd416PassesOnlyWhenAllowed) {
  serve("/small.bin", "abc");
  auto c = client(std::nullopt);
  auto whole = get(c, server_->url("/small.bin"), 0);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status(), 206);
  EXPECT_EQ(server_->requests_for("/small.bin").back().header("Range"), "bytes=0-");

  auto passed = get(c, server_->url("/small.bin"), 3);
  ASSERT_TRUE(passed) << passed.error().display();
  EXPECT_EQ(passed->status(), 416);
  EXPECT_EQ(passed->header("content-range"), "bytes */3");

  auto refused = get(c, server_->url("/small.bin"), 3, std::nullopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "network error: GET " + server_->url("/small.bin") +
                                           ": server returned HTTP 416 Range Not Satisfiable");
}

// Redirects are followed and only the final status decides. A redirect to a missing path fails as
// 404 under the first URL, and a connection failure names the URL with its fragment.
TEST_F(GitHubRouteTest, RedirectsAreFollowedAndOnlyTheFinalStatusCounts) {
  server_->add_redirect("/moved", "/storage/game.zip", 301);
  server_->add_redirect("/moved-away", "/missing", 302);
  auto c = client(std::nullopt);
  auto ok = get(c, server_->url("/moved"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status(), 200);
  auto missing = get(c, server_->url("/moved-away"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "network error: GET " + server_->url("/moved-away") +
                                           ": server returned HTTP 404 Not Found");

  auto refused = get(c, "http://127.0.0.1:1/x#frag");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().display(),
              ::testing::StartsWith("network error: GET http://127.0.0.1:1/x#frag: "));
}

// The caller's 1000 ms limit skips the lookup, so a 1.5 s stall before the lookup head still
// succeeds. It does cover the asset: 5000 bytes in 1000-byte chunks every 400 ms take about 2 s,
// so reading the body times out though get succeeded.
TEST_F(GitHubRouteTest, TheTimeLimitCoversTheAssetButNotTheLookup) {
  reply_release("/repos/studio/game/releases/tags/v1", assets_json({{"game.zip", asset_url_}}));
  server_->set_fault("/repos/studio/game/releases/tags/v1", {.stall_before_headers = 1500ms});
  const std::string u = download_url("/studio/game/releases/download/v1/game.zip");
  auto res = get(client(), u, std::nullopt, 1000ms, true);
  ASSERT_TRUE(res) << res.error().display();
  EXPECT_EQ(res->read_to_end(test_support::kAnyBody).value(), body_);

  server_->clear_faults();
  server_->set_fault("/storage/game.zip", {.slow_chunk = 1000, .slow_delay = 400ms});
  auto slow = get(client(), u, std::nullopt, 1000ms, true);
  ASSERT_TRUE(slow) << slow.error().display();
  auto body = slow->read_to_end(test_support::kAnyBody);
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().text, HasSubstr("timed out"));
}

// A releases API that accepts the connection and never answers held every download and manifest
// fetch on the GitHub route for ever: the lookup has a limit of its own on silence, for the head
// and for the body, whatever limits the caller set.
TEST_F(GitHubRouteTest, ASilentLookupEndsAtItsOwnIdleLimit) {
  // Set before client() is called, so each new client gets this shorter idle limit.
  hosts_.lookup_idle_timeout = 500ms;
  const std::string api = "/repos/studio/game/releases/tags/v1";
  reply_release(api, assets_json({{"game.zip", asset_url_}}));
  const std::string u = download_url("/studio/game/releases/download/v1/game.zip");
  const std::string api_url = server_->url(api);

  // An 8 s stall before the lookup head must end at the 500 ms idle limit, well within 3 s.
  server_->set_fault(api, {.stall_before_headers = 8s});
  auto started = std::chrono::steady_clock::now();
  auto head = get(client(), u);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().display(), "network error: GitHub API " + api_url +
                                        ": idle timeout waiting for the response head");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  // The same reply as a served file, which the studio can stall in the middle of its body.
  const std::string api2 = "/repos/studio/game/releases/tags/v2";
  // Served as a file, the reply can stall after 5 body bytes, so the idle limit must also hold
  // while reading the body; that failure surfaces as invalid JSON.
  serve(api2, assets_json({{"game.zip", asset_url_}}));
  server_->set_fault(api2, {.stall_after_bytes = 5, .stall_for = 8s});
  started = std::chrono::steady_clock::now();
  auto body = get(client(), download_url("/studio/game/releases/download/v2/game.zip"));
  ASSERT_FALSE(body);
  EXPECT_THAT(body.error().display(),
              ::testing::StartsWith("network error: GitHub API " + server_->url(api2) +
                                    ": invalid JSON: idle timeout"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace zarn
