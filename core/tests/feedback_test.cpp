/*
 * Tests the feedback path. accept_feedback_url filters and normalises the configured URL, and
 * post_feedback sends to the local studio server. The post tests cover the exact body and headers
 * sent, how each reply is judged, the reply size limit, refused URLs, connection failures and the
 * fifteen-second limit. Each post builds a fresh HttpClient, sends the same player payload, then
 * reads what the server recorded.
 */
#include "core/feedback.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/studio_fixture.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

// Refused: absent or blank input (including an ideographic space), drive paths, bare words,
// non-http schemes, a space in the host and a hex port. Accepted URLs come back trimmed, with
// scheme and host lower-cased, a default port dropped and an empty path made "/"; path and query
// keep their case.
TEST(AcceptFeedbackUrl, AcceptsOnlyHttpUrlsAsTheirNormalizedText) {
  const std::pair<std::optional<std::string_view>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\u3000", std::nullopt},
      {"D:\\feedback.json", std::nullopt},
      {"feedback", std::nullopt},
      {"ftp://example.org/api/feedback", std::nullopt},
      {"file:///srv/feedback", std::nullopt},
      {"http://exa mple.org/api", std::nullopt},
      {"https://example.org:0x50/", std::nullopt},
      {"  HTTPS://Play.Example.ORG  ", "https://play.example.org/"},
      {"Http://Example.org:80/Api/Feedback?x", "http://example.org/Api/Feedback?x"},
  };
  for (const auto& [candidate, expected] : cases) {
    // An absent candidate has no text, so it is traced as "(absent)".
    SCOPED_TRACE(candidate ? std::string(*candidate) : "(absent)");
    EXPECT_EQ(accept_feedback_url(candidate), expected);
  }
}

class PostFeedbackTest : public test_support::StudioFixture {
 protected:
  // Posts a fixed message containing a quote and a newline on the beta channel, so every test
  // exercises escaping of the same text.
  Result<FeedbackReceipt> post(std::string_view url,
                               std::optional<std::string> token = std::nullopt) {
    auto client = HttpClient::create(token);
    // EXPECT_TRUE is used because ASSERT_* cannot appear in a function that returns a value.
    EXPECT_TRUE(client);
    return post_feedback(*client, url,
                         FeedbackPayload::from_player("Hi \"realm\"\n", Channel::beta));
  }
  std::string feedback_url() const { return server_->url("/api/feedback"); }
};

TEST_F(PostFeedbackTest, SendsTheCompactPayloadWithoutTheToken) {
  // A configured token is for GitHub alone: it must never reach the studio.
  auto sent = post(feedback_url() + "#section", "ghp_secret");
  ASSERT_TRUE(sent) << sent.error().display();
  const auto posts = server_->feedback();
  ASSERT_EQ(posts.size(), 1u);
  // The body is compact JSON with keys in a fixed order: the text with quote and newline escaped,
  // then launcher version, channel and platform.
  EXPECT_EQ(posts[0].body, R"({"text":"Hi \"realm\"\n","launcherVersion":"0.2.4","channel":"beta",)"
                           R"("platform":"linux"})");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].header("User-Agent"), "zarn-launcher/0.2.4");
  EXPECT_EQ(posts[0].header("Accept"), "*/*");
  // header() yields an optional, so EXPECT_FALSE requires the header to be absent altogether.
  EXPECT_FALSE(posts[0].header("Authorization"));
}

// A 2xx reply is refused only when its body parses as a JSON object with ok exactly false;
// whitespace around the JSON is tolerated. Any other 2xx body counts as judged: a string or zero
// for ok, null, an array, or trailing text. A non-2xx status fails with its code and reason
// whatever the body says.
TEST_F(PostFeedbackTest, JudgesTheReply) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // none: a success
  };
  // Every failure shares this prefix, which names the method and the exact URL posted to.
  const std::string prefix = "network error: POST " + feedback_url() + ": server returned ";
  const Case cases[] = {
      {200, "{}", std::nullopt},
      {200, "", std::nullopt},
      {200, "thanks!", std::nullopt},
      {200, R"({"ok":true})", std::nullopt},
      {200, R"({"ok":"false"})", std::nullopt},
      {200, R"({"ok":0})", std::nullopt},
      {200, R"({"ok":null})", std::nullopt},
      {200, R"([{"ok":false}])", std::nullopt},
      {200, R"({"ok":false} trailing)", std::nullopt},  // not JSON, so received
      {204, "", std::nullopt},
      {200, R"({"ok":false,"error":"spam"})", prefix + "200 OK with ok:false"},
      {202, R"( {"ok" : false} )", prefix + "202 Accepted with ok:false"},
      {500, R"({"ok":true})", prefix + "HTTP 500 Internal Server Error"},
      {404, "", prefix + "HTTP 404 Not Found"},
      {302, "", prefix + "HTTP 302 Found"},  // a redirect without a Location is no answer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server_->set_reply("/api/feedback", {.status = c.status, .body = c.body});
    auto sent = post(feedback_url());
    if (c.error) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind(), LauncherError::Kind::Network);
      EXPECT_EQ(sent.error().display(), *c.error);
    } else {
      ASSERT_TRUE(sent) << sent.error().display();
      EXPECT_EQ(*sent, FeedbackReceipt::judged);
    }
  }
  // Each case, failing or not, reached the server once: a refusal is judged from the reply, not
  // prevented.
  EXPECT_EQ(server_->feedback().size(), std::size(cases));
}

// A 2xx reply past the limit has still been taken by the studio: the post counts as sent, even
// when the reply would have said ok:false, whether its length is announced or it comes in chunks.
// A reply of exactly the limit is still read and judged.
TEST_F(PostFeedbackTest, AReplyPastItsLimitCountsAsSentUnjudged) {
  // The opening of an ok:false object whose pad string is filled with spaces and then closed by
  // the two characters "\"}".
  const std::string refusal = R"({"ok":false,"pad":")";
  const std::string over = refusal + std::string(kMaxFeedbackReplyBytes, ' ') + "\"}";
  // Pads by the limit minus the opening and the two closing characters. With a limit of 1000, the
  // 19-character opening takes 979 spaces to reach exactly 1000 bytes.
  const std::string at_limit =
      refusal + std::string(kMaxFeedbackReplyBytes - refusal.size() - 2, ' ') + "\"}";
  ASSERT_EQ(at_limit.size(), kMaxFeedbackReplyBytes);
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "announced");
    // chunked switches between an announced length and a chunked body; both must be cut off the
    // same way.
    server_->set_reply("/api/feedback", {.body = over, .chunked = chunked});
    auto sent = post(feedback_url());
    ASSERT_TRUE(sent) << sent.error().display();
    // too_long means the body went unjudged, yet the post still succeeds.
    EXPECT_EQ(*sent, FeedbackReceipt::too_long);

    server_->set_reply("/api/feedback", {.body = at_limit, .chunked = chunked});
    auto judged = post(feedback_url());
    ASSERT_FALSE(judged);
    EXPECT_EQ(judged.error().display(),
              "network error: POST " + feedback_url() + ": server returned 200 OK with ok:false");
  }
}

// Empty or non-http(s) URLs fail as configuration errors before any request; the empty one is
// reported as an empty source location.
TEST_F(PostFeedbackTest, OnlyHttpUrlsAreTried) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "configuration error: source location is empty"},
      {"ftp://127.0.0.1/api/feedback",
       "configuration error: pollFeedbackUrl must be an http(s) URL"},
      {"/srv/feedback", "configuration error: pollFeedbackUrl must be an http(s) URL"},
      {"file:///srv/feedback", "configuration error: pollFeedbackUrl must be an http(s) URL"},
  };
  for (const auto& [url, message] : cases) {
    auto sent = post(url);
    ASSERT_FALSE(sent) << url;
    EXPECT_EQ(sent.error().display(), message) << url;
  }
  // A refused connection carries the HTTP library's text after the request form.
  auto refused = post("http://127.0.0.1:1/api/feedback");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().display(),
              StartsWith("network error: POST http://127.0.0.1:1/api/feedback: Failed to connect"));
}

TEST_F(PostFeedbackTest, AReplySlowerThanFifteenSecondsFails) {
  server_->set_fault("/api/feedback", {.stall_before_headers = 20s});
  const auto started = std::chrono::steady_clock::now();
  auto sent = post(feedback_url());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error().display(), StartsWith("network error: POST " + feedback_url() +
                                                 ": Operation timed out after 15"));
  // The bounds leave slack around the 15-second limit while showing the call neither ended early
  // nor sat out the 20-second stall.
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 18s);
}

}  // namespace
}  // namespace zarn
