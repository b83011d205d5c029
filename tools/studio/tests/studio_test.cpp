/*
 * Drives the loopback studio server end to end with a real HTTP client. Each test writes a
 * 1000-byte file, starts a Server on a free port and checks exact statuses, headers and bodies.
 * The tests cover ranges, per-path faults, redirects, feedback recording, the /__studio control
 * endpoints, and stopping while a response is stalled.
 */
#include "tools/studio/studio.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/support/scratch_dir.hpp"

namespace zarn::studio {
namespace {

namespace fs = std::filesystem;

class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The letters cycle through the alphabet, so a wrong offset shows in the body. For example,
    // byte 990 is 'a' + 990 % 26 = 'a' + 2 = 'c'.
    for (int i = 0; i < 1000; ++i)
      body_.push_back(static_cast<char>('a' + i % 26));
    std::ofstream(root_ / "file.bin", std::ios::binary) << body_;
    server_ = std::make_unique<Server>(root_);
    // Port 0 lets start() pick a free port, and the client is then built from port().
    ASSERT_TRUE(server_->start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }
  // Releasing the client first closes its connection before the server's destructor runs.
  void TearDown() override {
    client_.reset();
    server_.reset();
  }
  // An empty range sends no Range header at all, which is what makes the first table case a plain
  // 200.
  httplib::Result get(const std::string& path, const std::string& range = "") {
    httplib::Headers h;
    if (!range.empty())
      h.emplace("Range", range);
    return client_->Get(path, h);
  }

  test_support::ScratchDir scratch_{"studio"};
  fs::path root_ = scratch_.path();
  std::string body_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(StudioTest, RangesAreAnsweredExactly) {
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"", 200, "", body_},
      {"bytes=0-", 206, "bytes 0-999/1000", body_},
      {"bytes=990-", 206, "bytes 990-999/1000", body_.substr(990)},
      {"bytes=990-2000", 206, "bytes 990-999/1000", body_.substr(990)},
      {"bytes=10-19", 206, "bytes 10-19/1000", body_.substr(10, 10)},
      {"bytes=1000-", 416, "bytes */1000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    auto res = get("/file.bin", c.range);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
    EXPECT_EQ(res->body, c.body);
  }
  EXPECT_EQ(get("/missing.bin")->status, 404);
  // A path climbing above the root is answered like a missing file.
  EXPECT_EQ(get("/../file.bin")->status, 404);
}

TEST_F(StudioTest, FaultsChangeTheAnswer) {
  // Each request uses up one failure: two 429s, then normal service.
  server_->set_fault("/file.bin", Fault{.fail_count = 2, .fail_status = 429});
  EXPECT_EQ(get("/file.bin")->status, 429);
  EXPECT_EQ(get("/file.bin")->status, 429);
  EXPECT_EQ(get("/file.bin")->status, 200);

  server_->set_fault("/file.bin", Fault{.ignore_range = true});
  EXPECT_EQ(get("/file.bin", "bytes=500-")->status, 200);

  server_->set_fault("/file.bin", Fault{.answer_416 = "bytes */1234"});
  auto r416 = get("/file.bin", "bytes=10-");
  EXPECT_EQ(r416->status, 416);
  EXPECT_EQ(r416->get_header_value("Content-Range"), "bytes */1234");

  server_->set_fault("/file.bin", Fault{.force_range_start = 0});
  auto forced = get("/file.bin", "bytes=500-");
  EXPECT_EQ(forced->status, 206);
  EXPECT_EQ(forced->get_header_value("Content-Range"), "bytes 0-999/1000");

  // The head still announces the full 0-999/1000, but only 990 bytes arrive with a matching
  // Content-Length, so the client sees a complete response.
  server_->set_fault("/file.bin", Fault{.short_by = 10});
  auto shorter = get("/file.bin", "bytes=0-");
  EXPECT_EQ(shorter->get_header_value("Content-Range"), "bytes 0-999/1000");
  EXPECT_EQ(shorter->body.size(), 990u);

  // With drop_count 1, only the first response is cut after 100 bytes, so the client gets an
  // error; the next response is whole.
  server_->set_fault("/file.bin", Fault{.drop_after_bytes = 100, .drop_count = 1});
  EXPECT_FALSE(get("/file.bin"));  // cut off mid-body
  EXPECT_EQ(get("/file.bin")->body, body_);
}

TEST_F(StudioTest, RecordsFeedbackAndRedirects) {
  server_->add_redirect("/old", server_->url("/file.bin"), 301);
  auto moved = get("/old");
  EXPECT_EQ(moved->status, 301);
  EXPECT_EQ(moved->get_header_value("Location"), server_->url("/file.bin"));

  auto posted = client_->Post("/api/feedback", R"({"text":"hi"})", "application/json");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 200);
  auto fb = server_->feedback();
  ASSERT_EQ(fb.size(), 1u);
  EXPECT_EQ(fb[0].body, R"({"text":"hi"})");
  // header() finds the name in any case, although headers are stored in lower case.
  EXPECT_EQ(fb[0].header("Content-Type"), "application/json");
}

TEST_F(StudioTest, ControlEndpointsSteerARunningServer) {
  // Control endpoints take JSON with camelCase keys for the Fault fields; this one answers 429
  // once.
  auto set =
      client_->Post("/__studio/fault", R"({"path":"/file.bin","failCount":1,"failStatus":429})",
                    "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  EXPECT_EQ(get("/file.bin")->status, 429);
  EXPECT_EQ(get("/file.bin")->status, 200);

  EXPECT_EQ(client_
                ->Post("/__studio/redirect", R"({"path":"/go","location":"/file.bin"})",
                       "application/json")
                ->status,
            200);
  EXPECT_EQ(get("/go")->get_header_value("Location"), "/file.bin");

  EXPECT_EQ(
      client_->Post("/__studio/feedback-status", R"({"status":503})", "application/json")->status,
      200);
  // The post is recorded even though it is answered with 503, as the feedback log below shows.
  EXPECT_EQ(client_->Post("/api/feedback", "hello", "text/plain")->status, 503);
  auto fb = get("/__studio/feedback");
  EXPECT_EQ(fb->body, R"([{"body":"hello","contentType":"text/plain"}])");

  EXPECT_EQ(client_
                ->Post("/__studio/reply",
                       R"({"path":"/api/feedback","status":200,"body":"{\"ok\":false}"})",
                       "application/json")
                ->status,
            200);
  // A canned reply for /api/feedback takes over the answer, using its default JSON content type,
  // yet the post is still logged as feedback.
  auto canned = client_->Post("/api/feedback", "again", "text/plain");
  EXPECT_EQ(canned->status, 200);
  EXPECT_EQ(canned->body, R"({"ok":false})");
  EXPECT_EQ(canned->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(get("/__studio/feedback")->body, R"([{"body":"hello","contentType":"text/plain"},)"
                                             R"({"body":"again","contentType":"text/plain"}])");

  // The request log names each request's method, target and headers (lower-case names).
  get("/file.bin?v=2", "bytes=10-");
  const auto logged = nlohmann::json::parse(get("/__studio/requests")->body);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back()["method"], "GET");
  EXPECT_EQ(logged.back()["target"], "/file.bin?v=2");
  EXPECT_EQ(logged.back()["headers"]["range"], "bytes=10-");

  // A body that is not JSON is refused with 400. The reset that follows empties the feedback log.
  EXPECT_EQ(client_->Post("/__studio/fault", "not json", "application/json")->status, 400);
  EXPECT_EQ(client_->Post("/__studio/reset", "", "application/json")->status, 200);
  EXPECT_EQ(get("/__studio/feedback")->body, "[]");
}

TEST_F(StudioTest, StopCutsAStallShort) {
  server_->set_fault("/file.bin",
                     Fault{.stall_after_bytes = 10, .stall_for = std::chrono::minutes(5)});
  std::thread client([this] { get("/file.bin"); });
  // The 200 ms pause lets the client get past the first 10 bytes and into the five-minute stall.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto started = std::chrono::steady_clock::now();
  server_->stop();
  client.join();
  // Finishing well within 10 seconds shows stop() cut the stall short instead of waiting it out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zarn::studio
