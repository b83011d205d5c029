/*
 * Tests the feedback command from the outside: the text is checked before any request, then one
 * POST goes to a chosen address, and the studio's reply decides success or failure. The fixture
 * calls submit_feedback with a default application handle and the fixture's shared state. It can
 * set the configured address or publish a manifest that offers one. Log lines are captured and
 * read back filtered by level and the commands target, so each test can assert exactly what the
 * command said.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands.hpp"
#include "core/log.hpp"
#include "tests/support/command_fixture.hpp"

namespace zarn::app {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ojson = nlohmann::ordered_json;

// Each helper works on the fixture's state_ and server_, so a test changes only the piece it is
// about.
class SubmitFeedbackTest : public test_support::CommandTest {
 protected:
  Result<ojson> submit(std::string text) {
    return submit_feedback(desktop::AppHandle{}, *state_, std::move(text));
  }
  // Copies the whole configuration, replaces only the feedback address, and stores it back;
  // passing nullopt leaves no address configured.
  void set_config_url(std::optional<std::string> url) {
    LauncherConfig config = state_->config();
    config.poll_feedback_url = std::move(url);
    state_->set_config(std::move(config));
  }
  // Publishes a manifest for game version 1.4.0 with a placeholder 64-character hash whose only
  // extra field is the feedback address.
  void offer_url(const std::string& url) {
    publish("1.4.0", std::string(64, 'b'), {{"pollFeedbackUrl", url}});
  }
  std::vector<std::string> command_lines(log::Level level) const {
    return logs_.messages(level, kCommandsTarget);
  }
  // Builds lengths by character count, so a multi-byte piece gives a text whose byte length is
  // several times n.
  static std::string repeat(std::string_view piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      s += piece;
    return s;
  }

  // Collects every log line for the test; command_lines narrows it to the commands target.
  log::CaptureSink logs_;
};

TEST_F(SubmitFeedbackTest, TheTextIsCheckedBeforeAnythingIsSent) {
  // Whitespace includes U+3000 and U+2028, so Unicode spaces count as empty too. The limit counts
  // characters, not bytes: 4001 euro signs (12003 bytes) fail exactly like 4001 ASCII letters.
  const std::pair<std::string, std::string> cases[] = {
      {" \n\t\r\n\u3000\u2028 ", "configuration error: feedback is empty"},
      {"", "configuration error: feedback is empty"},
      {repeat("a", 4001), "configuration error: feedback must be at most 4000 characters"},
      {repeat("\xe2\x82\xac", 4001),
       "configuration error: feedback must be at most 4000 characters"},
  };
  for (const auto& [text, message] : cases) {
    auto reply = submit(text);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind(), LauncherError::Kind::Config);
    EXPECT_EQ(reply.error().display(), message);
  }
  // A rejected text makes no request and writes no log line.
  EXPECT_THAT(server_->requests(), IsEmpty());  // not even the manifest
  EXPECT_TRUE(logs_.lines().empty());
}

// 4000 four-byte characters (16000 bytes) are within the limit. The leading newline and spaces and
// the trailing U+3000 are trimmed, and the body keeps the fields in the order text,
// launcherVersion, channel, platform.
TEST_F(SubmitFeedbackTest, FourThousandCharactersOfFourBytesPassTrimmed) {
  offer_url(server_->url("/api/feedback"));
  const std::string text = repeat("\xf0\x9f\x90\x89", 4000);  // U+1F409, four bytes in UTF-8
  auto reply = submit("\n  " + text + " \u3000");
  ASSERT_TRUE(reply) << reply.error().display();
  // A successful submission answers JSON null.
  EXPECT_EQ(*reply, ojson(nullptr));
  const auto posts = server_->feedback();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body,
            R"({"text":")" + text +
                R"(","launcherVersion":"0.2.4","channel":"beta","platform":"linux"})");
  EXPECT_THAT(command_lines(log::Level::Info),
              ElementsAre("submitting player feedback to " + server_->url("/api/feedback")));
}

// Address precedence: the manifest's pollFeedbackUrl wins, then a trimmed http configuration, then
// the studio's default.
TEST_F(SubmitFeedbackTest, TheManifestsUrlThenTheConfigurationsThenTheStudios) {
  const std::string manifest_url = server_->url("/from-manifest");
  const std::string config_url = server_->url("/from-config");
  server_->set_reply("/from-manifest", {.body = "{}"});
  server_->set_reply("/from-config", {.body = "{}"});
  struct Case {
    std::string scene;
    std::optional<std::string> manifest;  // the manifest's text; none: not published
    std::optional<std::string> config;
    std::string chosen;
  };
  // The studio's own host cannot be reached from a test; a proxy that refuses every connection
  // makes an https attempt fail at once, after the Info line has said where it went.
  test_support::EnvGuard env;
  env.set("https_proxy", "http://127.0.0.1:1");
  env.unset("NO_PROXY");
  env.unset("no_proxy");
  const std::string studio = LauncherConfig::default_feedback_url();
  // Traces: an unpublished, unparsable or key-less manifest falls back to the configuration. "
  // url " is trimmed to url. A blank or ftp configuration falls through to the studio.
  const Case cases[] = {
      {"both offer one",
       R"({"version":"1","downloadUrl":"g.zip","serverStatus":"online","sha256":")" +
           std::string(64, 'b') + R"(","pollFeedbackUrl":")" + manifest_url + R"("})",
       config_url, manifest_url},
      {"manifest offline", std::nullopt, "  " + config_url + " ", config_url},
      {"manifest invalid", "not json", config_url, config_url},
      {"manifest without one",
       R"({"version":"1","downloadUrl":"g.zip","serverStatus":"online","sha256":")" +
           std::string(64, 'b') + R"("})",
       config_url, config_url},
      {"blank configuration", std::nullopt, " \t", studio},
      {"configuration not http", std::nullopt, "ftp://127.0.0.1/feedback", studio},
      {"nothing configured", std::nullopt, std::nullopt, studio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene);
    // The manifest is removed each round, so a case without one really finds none published.
    std::filesystem::remove(dir_ / "www" / "beta" / "manifest.json");
    if (c.manifest)
      serve("/beta/manifest.json", *c.manifest);
    set_config_url(c.config);
    logs_.clear();
    auto reply = submit("gg");
    EXPECT_THAT(command_lines(log::Level::Info),
                ElementsAre("submitting player feedback to " + c.chosen));
    // Only the studio case fails, through the refusing proxy. Its error still names the studio
    // address after "POST".
    if (c.chosen == studio) {
      ASSERT_FALSE(reply);
      EXPECT_THAT(reply.error().display(), StartsWith("network error: POST " + studio + ": "));
    } else {
      EXPECT_TRUE(reply) << reply.error().display();
    }
  }
  // The manifest address was chosen once (the first case) and the configured one three times
  // (offline, invalid, without one).
  EXPECT_EQ(server_->requests_for("/from-manifest").size(), 1u);
  EXPECT_EQ(server_->requests_for("/from-config").size(), 3u);
}

TEST_F(SubmitFeedbackTest, AnOfflineManifestLeavesNoTraceInTheReply) {
  set_config_url(server_->url("/api/feedback"));
  auto reply = submit("the realm is down");
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, ojson(nullptr));
  EXPECT_THAT(command_lines(log::Level::Warn), IsEmpty());
  EXPECT_EQ(server_->feedback().size(), 1u);
}

// Only a boolean false in ok is a refusal. A string "false", an empty body or non-JSON text count
// as sent, and a non-2xx status fails even with ok:true. Each failure is serialized as kind
// network and logged as exactly one Warn line.
TEST_F(SubmitFeedbackTest, TheStudiosReplyDecides) {
  offer_url(server_->url("/api/feedback"));
  const std::string post = "network error: POST " + server_->url("/api/feedback") + ": ";
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {200, R"({"ok":false})", post + "server returned 200 OK with ok:false"},
      {200, R"({"ok":"false"})", std::nullopt},
      {200, R"({"ok":true})", std::nullopt},
      {200, "", std::nullopt},
      {200, "merci", std::nullopt},
      {500, R"({"ok":true})", post + "server returned HTTP 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    server_->set_reply("/api/feedback", {.status = c.status, .body = c.body});
    logs_.clear();
    auto reply = submit("gg");
    if (!c.error) {
      EXPECT_TRUE(reply) << reply.error().display();
      EXPECT_THAT(command_lines(log::Level::Warn), IsEmpty());
      continue;
    }
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().serialize(), (ojson{{"kind", "network"}, {"message", *c.error}}));
    EXPECT_THAT(command_lines(log::Level::Warn), ElementsAre("feedback POST failed: " + *c.error));
  }
}

// The studio has the text once it answers 2xx, so a reply too long to read is no reason to have
// the player send it again: the command succeeds and says so in one warning.
TEST_F(SubmitFeedbackTest, AReplyTooLongToReadCountsAsSent) {
  offer_url(server_->url("/api/feedback"));
  // The 2 MiB chunked body exceeds the 1048576-byte read limit, so its ok:false is never seen.
  server_->set_reply("/api/feedback",
                     {.body = R"({"ok":false,"pad":")" + std::string(2 * 1024 * 1024, ' ') + "\"}",
                      .chunked = true});
  auto reply = submit("gg");
  ASSERT_TRUE(reply) << reply.error().display();
  EXPECT_EQ(*reply, ojson(nullptr));
  EXPECT_THAT(command_lines(log::Level::Warn),
              ElementsAre("feedback reply is larger than 1048576 bytes; counted as sent"));
  EXPECT_EQ(server_->feedback().size(), 1u);
}

}  // namespace
}  // namespace zarn::app
