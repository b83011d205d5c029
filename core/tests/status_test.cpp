/*
 * Tests collect_status, which builds a LauncherStatus report from a LauncherConfig and the folder
 * holding launcher.toml. The report covers the installed build read from version.json, whether the
 * executable is a regular file, and the manifest fetched from the fixture's server. From these it
 * derives whether a game or launcher update is offered. A failed manifest fetch does not end
 * collection: it fills manifestError and logs one Warn line. serialize() writes the report as JSON
 * in member order, which several tests compare exactly.
 */
#include "core/status.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/studio_fixture.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Every manifest carries the same download URL, hash, status and notes, and only its version
// varies. The launcher object is added only when a block is given.
std::string manifest_json(const std::string& version, const std::string& launcher_block = "") {
  std::string text = R"({"version":")" + version + R"(","downloadUrl":"b.zip","sha256":")" + kSha +
                     R"(","serverStatus":"online","notes":"n")";
  if (!launcher_block.empty())
    text += R"(,"launcher":)" + launcher_block;
  return text + "}";
}

std::string launcher_block(const std::string& version) {
  return R"({"version":")" + version + R"(","downloadUrl":"setup.exe","sha256":")" + kSha + R"("})";
}

// This has the shape of the version.json the status reads, naming the beta channel.
std::string version_json(const std::string& version) {
  return "{\n  \"version\": \"" + version + "\",\n  \"channel\": \"beta\"\n}";
}

// A launcher.toml folder `dir_/cfg` whose relative client folder is `dir_/cfg/game`, following the
// beta channel's manifest on the studio server.
class StatusTest : public test_support::StudioFixture {
 protected:
  // The launcher version is checked first because the launcher-update cases and the serialized
  // launcherVersion depend on it being 0.2.4. The {channel} placeholder in the manifest URL
  // becomes "beta".
  void SetUp() override {
    StudioFixture::SetUp();
    ASSERT_EQ(std::string(ZARN_LAUNCHER_VERSION), "0.2.4");
    config_.client_path = "game";
    config_.exe_name = "Game.exe";
    config_.channel = Channel::beta;
    config_.manifest_url = server_->url("/{channel}/manifest.json");
    fs::create_directories(client());
  }
  fs::path config_dir() const { return dir_ / "cfg"; }
  fs::path client() const { return config_dir() / "game"; }
  // Passing config_dir() makes the relative client_path "game" resolve to client().
  LauncherStatus collect() { return collect_status(config_, config_dir()); }

  LauncherConfig config_;
};

TEST_F(StatusTest, InstalledBuildAgainstTheManifest) {
  struct Case {
    const char* name;
    std::optional<std::string> version_file;  // content of version.json; none: no file
    std::string manifest_version;
    bool installed;
    bool installed_error;
    bool update_available;
  };
  // Versions compare by number, so 1.4.10 is newer than 1.4.2, although it sorts lower as a
  // string. An installed build newer than the manifest offers nothing. A missing or malformed
  // version.json leaves no installed build, so an update is offered.
  const Case cases[] = {
      {"no version.json", std::nullopt, "1.4.2", false, false, true},
      {"malformed version.json", "{\"version\": 3}", "1.4.2", false, true, true},
      {"same version", version_json("1.4.2"), "1.4.2", true, false, false},
      {"numerically newer", version_json("1.4.2"), "1.4.10", true, false, true},
      {"installed is newer", version_json("1.5.0"), "1.4.10", true, false, false},
  };
  // One folder and one server for all cases: each report must see the files as they are now.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This clears the previous case's file, so each case starts without one.
    fs::remove(client() / "version.json");
    if (c.version_file)
      test_support::write_file(client() / "version.json", *c.version_file);
    serve("/beta/manifest.json", manifest_json(c.manifest_version));

    LauncherStatus s = collect();
    ASSERT_TRUE(s.manifest) << *s.manifest_error;
    EXPECT_FALSE(s.manifest_error);
    EXPECT_EQ(s.manifest->version.raw, c.manifest_version);
    EXPECT_EQ(s.installed.has_value(), c.installed);
    EXPECT_EQ(s.installed_error.has_value(), c.installed_error);
    EXPECT_EQ(s.update_available, c.update_available);
    EXPECT_FALSE(s.launcher_update);
  }
  // The last case's version 1.5.0 file is still in place here.
  LauncherStatus s = collect();
  EXPECT_EQ(s.installed->version.raw, "1.5.0");
  EXPECT_EQ(s.installed->channel, Channel::beta);

  test_support::write_file(client() / "version.json", "{\"version\": 3}");
  s = collect();
  // The message names the full file path and the parser's position in the text.
  EXPECT_EQ(s.installed_error,
            "manifest error: invalid " + (client() / "version.json").string() +
                ": invalid type: integer `3`, expected a string at line 1 column 13");
}

// exe_present follows links. A folder is refused, a link to a regular file counts, and a link
// whose target was removed does not.
TEST_F(StatusTest, ExecutableMustBeARegularFile) {
  serve("/beta/manifest.json", manifest_json("1.0.0"));
  EXPECT_FALSE(collect().exe_present);
  fs::create_directories(client() / "Game.exe");
  EXPECT_FALSE(collect().exe_present);
  fs::remove(client() / "Game.exe");
  test_support::write_file(dir_ / "real.exe", "x");
  fs::create_symlink(dir_ / "real.exe", client() / "Game.exe");
  EXPECT_TRUE(collect().exe_present);
  fs::remove(dir_ / "real.exe");
  EXPECT_FALSE(collect().exe_present);
}

TEST_F(StatusTest, LauncherBlockOnlyWhenNewerThanThisLauncher) {
  // An equal version, or a pre-release of 0.2.4, is not newer. 0.10.0 beats 0.2.4 by number. The
  // manifest keeps its launcher block even when no update is offered.
  const std::pair<std::string, bool> cases[] = {
      {"0.2.4", false}, {"0.2.5", true}, {"0.2.4-beta.1", false}, {"0.10.0", true}};
  for (const auto& [version, offered] : cases) {
    SCOPED_TRACE(version);
    serve("/beta/manifest.json", manifest_json("1.0.0", launcher_block(version)));
    LauncherStatus s = collect();
    ASSERT_TRUE(s.manifest);
    ASSERT_TRUE(s.manifest->launcher);
    EXPECT_EQ(s.launcher_update.has_value(), offered);
    if (offered) {
      EXPECT_EQ(s.launcher_update->version.raw, version);
    }
  }
}

// An installed build is still read when the manifest cannot be fetched.
TEST_F(StatusTest, UnreachableManifestIsFoldedIntoTheReport) {
  test_support::write_file(client() / "Game.exe", "x");
  test_support::write_file(client() / "version.json", version_json("1.4.2"));
  log::CaptureSink capture;
  LauncherStatus s = collect();  // nothing is served: 404

  const std::string url = server_->url("/beta/manifest.json");
  const std::string error = "network error: GET " + url + ": server returned HTTP 404 Not Found";
  EXPECT_THAT(capture.messages(log::Level::Warn, "zarn_core"),
              ElementsAre("manifest unavailable (" + url + "): " + error));
  nlohmann::ordered_json j = s.serialize();
  // A missing manifest serializes as null next to its error text. updateAvailable is false even
  // though a build is installed.
  EXPECT_EQ(j.dump(), R"({"channel":"beta","clientDir":")" + client().string() +
                          R"(","exePresent":true,"installed":{"version":"1.4.2","channel":"beta"},)"
                          R"("manifest":null,"manifestUrl":")" +
                          url + R"(","manifestError":")" + error +
                          R"(","installedError":null,"updateAvailable":false,)"
                          R"("launcherVersion":"0.2.4","launcherUpdate":null})");

  // Nothing installed still offers no update without a manifest; a bad URL is the same kind of
  // failure, and the channel is put into the URL even so.
  fs::remove(client() / "version.json");
  // This URL fails before any request is sent, yet the reported URL already has its channel filled
  // in.
  config_.manifest_url = "http://[bad/{channel}/m.json";
  s = collect();
  EXPECT_EQ(s.manifest_url, "http://[bad/beta/m.json");
  EXPECT_FALSE(s.manifest);
  ASSERT_TRUE(s.manifest_error);
  EXPECT_FALSE(s.update_available);
  EXPECT_FALSE(s.installed);
  EXPECT_FALSE(s.installed_error);
  EXPECT_THAT(capture.messages(log::Level::Warn, "zarn_core").back(),
              HasSubstr("manifest unavailable (http://[bad/beta/m.json): "));
}

// A hand-edited manifest_url with a line break, a carriage return, a NUL and an escape goes into
// the warning escaped: the log file gets one line, not a forged second one.
TEST_F(StatusTest, AHandEditedManifestUrlCannotForgeALogLine) {
  using namespace std::string_literals;
  const fs::path log_file = dir_ / "logs" / "Project Zarn.log";
  ASSERT_TRUE(log::install_outputs(log_file));
  // The "s literal keeps the NUL inside the URL.
  config_.manifest_url = std::string("http://127.0.0.1:1/{channel}.json\n[2026-01-01][00:00:00]") +
                         "[zarn_launcher_lib::commands][INFO] installed 9.9.9\r\x1b[2K\0x"s;
  const LauncherStatus s = collect();
  // The outputs are detached before the log file is read back.
  log::remove_outputs();
  ASSERT_TRUE(s.manifest_error);

  std::ifstream in(log_file, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_THAT(text, HasSubstr("[zarn_core][WARN] manifest unavailable (http://127.0.0.1:1/"
                              R"(beta.json\n[2026-01-01][00:00:00][zarn_launcher_lib::commands])"
                              R"([INFO] installed 9.9.9\r\u{1b}[2K\u{0}x): )"));
  // The single newline is the warning's own line end.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  for (const char c : {'\r', '\0', '\x1b'})
    EXPECT_EQ(text.find(c), std::string::npos) << int(c);
}

TEST_F(StatusTest, FullReportInMemberOrder) {
  // The installed object echoes version.json's own fields, and no channel appears because the file
  // names none.
  test_support::write_file(
      client() / "version.json",
      "{\n  \"version\": \"1.4.2\",\n  \"sha256\": \"ab\",\n  \"installedAt\": "
      "\"2026-01-02T03:04:05Z\"\n}");
  serve("/beta/manifest.json", manifest_json("1.4.10", launcher_block("0.3.0")));
  log::CaptureSink capture;
  const std::string j = collect().serialize().dump();
  // The manifest gains an empty changelog it was not given, and launcherUpdate repeats the
  // manifest's launcher block because 0.3.0 is newer than 0.2.4.
  EXPECT_EQ(
      j,
      R"({"channel":"beta","clientDir":")" + client().string() +
          R"(","exePresent":false,)"
          R"("installed":{"version":"1.4.2","sha256":"ab","installedAt":"2026-01-02T03:04:05Z"},)"
          R"("manifest":{"version":"1.4.10","downloadUrl":"b.zip","sha256":")" +
          kSha +
          R"(","changelog":[],"serverStatus":"online","notes":"n","launcher":)"
          R"({"version":"0.3.0","downloadUrl":"setup.exe","sha256":")" +
          kSha + R"("}},"manifestUrl":")" + server_->url("/beta/manifest.json") +
          R"(","manifestError":null,"installedError":null,"updateAvailable":true,)"
          R"("launcherVersion":"0.2.4","launcherUpdate":{"version":"0.3.0",)"
          R"("downloadUrl":"setup.exe","sha256":")" +
          kSha + R"("}})");
  // A successful collection logs nothing.
  EXPECT_TRUE(capture.lines().empty());
}

// An absolute client_path is used as it is; a relative one resolves against the folder given,
// and an empty folder (launcher.toml named without a folder) leaves it relative.
TEST_F(StatusTest, ClientFolderResolution) {
  serve("/beta/manifest.json", manifest_json("1.0.0"));
  EXPECT_EQ(collect().client_dir, client());
  // An empty folder leaves the relative client folder as "game".
  EXPECT_EQ(collect_status(config_, "").client_dir, fs::path("game"));
  config_.client_path = dir_ / "elsewhere";
  EXPECT_EQ(collect().client_dir, dir_ / "elsewhere");
}

}  // namespace
}  // namespace zarn
