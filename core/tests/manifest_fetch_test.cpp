#include "core/manifest_fetch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/studio_fixture.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 64 hex digits, the length of a SHA-256 digest written in hex.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The smallest manifest these tests load. Only notes varies, so each source can be told apart by
// it.
std::string manifest_json(std::string_view notes = "fine") {
  return R"({"version":"1.4.0","downloadUrl":"b.zip","sha256":")" + kSha +
         R"(","serverStatus":"online","notes":")" + std::string(notes) + R"("})";
}

class ManifestFetchTest : public test_support::StudioFixture {
 protected:
  // Builds a fresh client for each call and moves it out of the creation result.
  HttpClient client() {
    auto c = HttpClient::create(std::nullopt);
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  // Binary mode writes the bytes unchanged, such as a leading BOM or invalid UTF-8. The temporary
  // stream closes at the end of the statement, before the path is returned.
  std::string file(const std::string& name, const std::string& content) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
};

TEST_F(ManifestFetchTest, ReadsFromHttpFileUrlAndPath) {
  serve("/live/manifest.json", manifest_json("over http"));
  auto c = client();
  // The spaces around the URL are trimmed before fetching.
  auto over_http = fetch_manifest(c, "  " + server_->url("/live/manifest.json") + " ");
  ASSERT_TRUE(over_http) << over_http.error().display();
  EXPECT_EQ(over_http->notes, "over http");

  const std::string local = file("manifest.json", manifest_json("from disk"));
  auto from_path = fetch_manifest(c, local);
  ASSERT_TRUE(from_path) << from_path.error().display();
  EXPECT_EQ(from_path->notes, "from disk");
  auto from_file_url = fetch_manifest(c, "file://" + local);
  ASSERT_TRUE(from_file_url) << from_file_url.error().display();
  EXPECT_EQ(from_file_url->notes, "from disk");

  // Nothing is remembered: a changed source gives the changed manifest.
  serve("/live/manifest.json", manifest_json("changed"));
  EXPECT_EQ(fetch_manifest(c, server_->url("/live/manifest.json"))->notes, "changed");
}

// Reading a manifest costs tens of times its size, and a hostile server sent hundreds of MiB.
// A body past the limit is refused before or while it is read, even a well-formed one; a
// manifest just inside the limit still loads.
TEST_F(ManifestFetchTest, ABodyPastTheLimitIsRefusedUnread) {
  auto padded = [](std::size_t size) {
    std::string text = manifest_json();
    // The 9 subtracted is the length of the inserted `"pad":"` (7) plus `",` (2). The spaces fill
    // the rest, so the text is exactly size bytes long.
    text.insert(1, R"("pad":")" + std::string(size - text.size() - 9, ' ') + R"(",)");
    return text;
  };
  const std::string fits = padded(kMaxManifestBytes);
  const std::string too_large = padded(kMaxManifestBytes + 1);
  ASSERT_EQ(fits.size(), kMaxManifestBytes);
  serve("/fits.json", fits);
  serve("/large.json", too_large);
  serve("/large-chunked.json", too_large);
  server_->set_fault("/large-chunked.json", {.chunked = true});
  auto c = client();

  auto loaded = fetch_manifest(c, server_->url("/fits.json"));
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->notes, "fine");
  EXPECT_TRUE(fetch_manifest(c, file("fits.json", fits)));

  const std::string limit = std::to_string(kMaxManifestBytes);
  // The chunked answer announces no length ahead, so the limit must be enforced on the bytes as
  // they arrive. Both answers give the same message.
  for (const std::string path : {"/large.json", "/large-chunked.json"}) {
    auto r = fetch_manifest(c, server_->url(path));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().display(), "network error: GET " + server_->url(path) +
                                       ": body is larger than " + limit + " bytes");
  }
  // A file over the limit fails with a "read manifest" prefix instead of the network wording.
  const std::string local = file("large.json", too_large);
  auto r = fetch_manifest(c, local);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "read manifest (" + local + "): file is larger than " + limit + " bytes");
}

TEST_F(ManifestFetchTest, InvalidUtf8IsReplacedOverHttpButFailsFromAFile) {
  // The literal is split so the hex escape ends at ff rather than swallowing the b.
  const std::string bad = manifest_json(
      "a\xff"
      "b");
  serve("/m.json", bad);
  auto over_http = fetch_manifest(client(), server_->url("/m.json"));
  ASSERT_TRUE(over_http) << over_http.error().display();
  // Over HTTP the invalid byte is replaced and the rest of the notes survives.
  EXPECT_EQ(over_http->notes,
            "a\xEF\xBF\xBD"
            "b");

  const std::string local = file("m.json", bad);
  auto from_file = fetch_manifest(client(), local);
  ASSERT_FALSE(from_file);
  ASSERT_EQ(from_file.error().kind(), LauncherError::Kind::Io);
  // The message is compared by prefix, since the text of the underlying read error follows it.
  EXPECT_THAT(from_file.error().display(), StartsWith("read manifest (" + local + "): "));
}

TEST_F(ManifestFetchTest, FailuresOfEachStep) {
  serve("/bom.json", "\xEF\xBB\xBF" + manifest_json());
  serve("/bad.json",
        R"({"version":"1.0.0","downloadUrl":"  ","sha256":"xyz","serverStatus":"online"})");
  serve("/small.json", manifest_json());
  const std::string bom_file = file("bom.json", "\xEF\xBB\xBF" + manifest_json());
  struct Case {
    std::string location;
    LauncherError::Kind kind;
    std::string message;
  };
  // A blank location is a Config error. A leading BOM fails as invalid JSON from both a URL and a
  // file. bad.json reports its all-space downloadUrl, though its sha256 is also malformed. A
  // missing file and a directory are both Io errors.
  const std::vector<Case> cases = {
      {"  ", LauncherError::Kind::Config, "configuration error: source location is empty"},
      {server_->url("/missing.json"), LauncherError::Kind::Network,
       "network error: GET " + server_->url("/missing.json") +
           ": server returned HTTP 404 Not Found"},
      {server_->url("/bom.json"), LauncherError::Kind::Manifest,
       "manifest error: invalid manifest JSON: "},
      {bom_file, LauncherError::Kind::Manifest, "manifest error: invalid manifest JSON: "},
      {server_->url("/bad.json"), LauncherError::Kind::Manifest,
       "manifest error: downloadUrl is empty"},
      {(dir_ / "nothing.json").string(), LauncherError::Kind::Io,
       "read manifest (" + (dir_ / "nothing.json").string() + "): "},
      {dir_.string(), LauncherError::Kind::Io, "read manifest (" + dir_.string() + "): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    auto m = fetch_manifest(client(), c.location);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().kind(), c.kind);
    EXPECT_THAT(m.error().display(), StartsWith(c.message));
  }

  // A range the server cannot satisfy never reaches the manifest reader.
  server_->set_fault("/small.json", {.answer_416 = "bytes */10"});
  // A 416 is reported as an HTTP failure, like the 404 above.
  auto refused = fetch_manifest(client(), server_->url("/small.json"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().display(),
              HasSubstr("server returned HTTP 416 Range Not Satisfiable"));
}

TEST_F(ManifestFetchTest, ASlowBodyFailsAfterFifteenSeconds) {
  serve("/slow.json", manifest_json());
  // The head comes at once and a few bytes follow every few seconds: each wait is short, the
  // whole exchange is not.
  server_->set_fault("/slow.json", {.slow_chunk = 10, .slow_delay = 4s});
  // The manifest is over 100 bytes, so at 10 bytes every 4 s it would take more than 40 s to
  // arrive. Only a deadline on the whole exchange can end it.
  auto started = std::chrono::steady_clock::now();
  auto m = fetch_manifest(client(), server_->url("/slow.json"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().kind(), LauncherError::Kind::Network);
  // The body failure carries the HTTP library's text alone.
  EXPECT_THAT(m.error().display(), StartsWith("network error: Operation timed out after 15"));
  // The 14 to 20 s bounds leave room around the 15 s deadline for scheduling and connection setup.
  EXPECT_GE(took, 14s);
  EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace zarn
