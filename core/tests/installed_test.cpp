/*
 * Tests that `InstalledBuild::save` and `read_installed_build` round-trip the client's
 * version.json. The save path writes the record to version.json.tmp and renames it over
 * version.json. It must create missing folders and replace whatever stands under the temporary
 * name. On failure it keeps the old record and reports an Io error with a context and path.
 * Reading gives a Result holding an optional build: empty when no file is there, Io for a folder
 * in its place, and Manifest, with line and column, for content it refuses.
 */
#include "core/installed.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "tests/support/files.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/special_files.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using namespace std::string_literals;
using namespace std::chrono_literals;

// Builds a record from a version string that must parse; a parse failure is reported as a test
// failure naming the text.
InstalledBuild record(std::string_view version, std::optional<Channel> channel = std::nullopt,
                      std::optional<std::string> sha256 = std::nullopt,
                      std::optional<std::string> installed_at = std::nullopt) {
  auto v = Version::parse(version);
  EXPECT_TRUE(v) << version;
  return InstalledBuild{*v, channel, std::move(sha256), std::move(installed_at)};
}

// A 64-character hex string used as a well-formed sha256 value.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Each test gets a fresh scratch folder with the client folder at games/ProjectZarn inside it, and
// TearDown removes the whole folder.
class VersionFile : public ::testing::Test {
 protected:
  // Only the path is set here; nothing is created, so each test decides whether the client folder
  // exists.
  void SetUp() override { client_ = dir_ / "games" / "ProjectZarn"; }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return client_ / "version.json"; }
  fs::path temp() const { return client_ / "version.json.tmp"; }

  // The display text of the error read_installed_build gives for a file holding `text`.
  std::string read_error(std::string_view text) {
    write_file(file(), text);
    auto r = read_installed_build(client_);
    // An accepted file gives "(read)" instead of an error text, so the comparison in the caller
    // fails with a readable value.
    if (r)
      return "(read)";
    EXPECT_EQ(r.error().kind(), LauncherError::Kind::Manifest);
    return r.error().display();
  }

  test_support::ScratchDir scratch_{"installed"};
  // Declared after `scratch_`, so `scratch_` is already constructed when its path is copied here.
  fs::path dir_ = scratch_.path();
  fs::path client_;
};

TEST_F(VersionFile, WritesTheFixedLayout) {
  struct Case {
    InstalledBuild build;
    std::string pretty;
    std::string compact;
  };
  const Case cases[] = {
      {record("1.2.3"), "{\n  \"version\": \"1.2.3\"\n}", R"({"version":"1.2.3"})"},
      {record(" v2.0.0-rc.1+abc ", Channel::beta, kDigest, "2025-03-01T18:04:09Z"),
       "{\n  \"version\": \"v2.0.0-rc.1+abc\",\n  \"channel\": \"beta\",\n  \"sha256\": \"" +
           kDigest + "\",\n  \"installedAt\": \"2025-03-01T18:04:09Z\"\n}",
       R"({"version":"v2.0.0-rc.1+abc","channel":"beta","sha256":")" + kDigest +
           R"(","installedAt":"2025-03-01T18:04:09Z"})"},
      {record("1", Channel::dev, std::nullopt, "now"),
       "{\n  \"version\": \"1\",\n  \"channel\": \"dev\",\n  \"installedAt\": \"now\"\n}",
       R"({"version":"1","channel":"dev","installedAt":"now"})"},
      // Only what JSON requires is escaped; control characters use lowercase hex.
      {record("1", Channel::release, "q\"b\\s\b\t\n\f\r\x01\x1f\x7f/é"),
       "{\n  \"version\": \"1\",\n  \"channel\": \"release\",\n  \"sha256\": "
       "\"q\\\"b\\\\s\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/é\"\n}",
       "{\"version\":\"1\",\"channel\":\"release\",\"sha256\":"
       "\"q\\\"b\\\\s\\b\\t\\n\\f\\r\\u0001\\u001f\x7f/é\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pretty);
    // Removing everything before each case means save must create the client folder and its
    // parents itself.
    fs::remove_all(dir_);
    ASSERT_TRUE(c.build.save(client_));  // the folder and its parents are created
    EXPECT_EQ(read_file(file()), c.pretty);
    EXPECT_FALSE(fs::exists(temp()));
    // The compact form keeps the same member order as the file, with absent optional members left
    // out rather than written as null.
    EXPECT_EQ(c.build.serialize().dump(), c.compact);
  }
}

TEST_F(VersionFile, SaveReplacesTheFileAndAnyLeftoverTemporary) {
  write_file(file(), "{\n  \"version\": \"0.9\",\n  \"extra\": 1\n}");
  write_file(temp(), "left over from a failed save, longer than the new text");
  // The leftover temporary is longer than the new record, so a file that was only overwritten in
  // place would keep its tail.
  ASSERT_TRUE(record("1.0", Channel::release).save(client_));
  EXPECT_EQ(read_file(file()), "{\n  \"version\": \"1.0\",\n  \"channel\": \"release\"\n}");
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(VersionFile, SaveFailures) {
  InstalledBuild build = record("1.0");

  // The client folder would have to be created below a file.
  write_file(dir_ / "file", "x");
  // Each stage of a save fails with its own context ("create client dir", "write version.json",
  // "replace version.json") and the path it was working on.
  auto r = build.save(dir_ / "file" / "client");
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().get<LauncherError::Io>(), nullptr);
  EXPECT_EQ(r.error().get<LauncherError::Io>()->context, "create client dir");
  EXPECT_EQ(r.error().get<LauncherError::Io>()->path, dir_ / "file" / "client");

  // The temporary file cannot be created: a folder holds its name.
  write_file(file(), "old");
  // A folder under the temporary name blocks the write, and the old record is left as it was.
  fs::create_directories(temp());
  r = build.save(client_);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().get<LauncherError::Io>(), nullptr);
  EXPECT_EQ(r.error().get<LauncherError::Io>()->context, "write version.json");
  EXPECT_EQ(r.error().get<LauncherError::Io>()->path, temp());
  EXPECT_EQ(read_file(file()), "old");
  fs::remove_all(temp());

  // The rename cannot replace a folder named version.json; the temporary file stays.
  fs::remove(file());
  // A folder named version.json makes the final rename fail after the temporary is written, so the
  // new text stays in version.json.tmp.
  write_file(file() / "inside", "x");
  r = build.save(client_);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().get<LauncherError::Io>(), nullptr);
  EXPECT_EQ(r.error().get<LauncherError::Io>()->context, "replace version.json");
  EXPECT_EQ(r.error().get<LauncherError::Io>()->path, file());
  EXPECT_EQ(read_file(temp()), "{\n  \"version\": \"1.0\"\n}");
}

// A FIFO under the record's temporary name held the save, and with it the end of every update,
// for ever. A link there had the record written into the file it led to, outside the client
// folder, and then renamed to version.json, still leading there. The name is the record's own:
// whatever stands there goes, the link and never what it leads to.
TEST_F(VersionFile, WhateverStandsUnderTheTemporaryNameIsReplaced) {
  // `notes` lies outside the client folder; `nowhere` is never created, so a save that followed
  // the dangling link would bring it into being.
  const fs::path notes = dir_ / "player" / "notes.txt";
  const fs::path nowhere = dir_ / "player" / "planted.txt";
  const std::pair<const char*, std::function<bool()>> cases[] = {
      {"a link to a file outside",
       [&] {
         fs::create_symlink(notes, temp());
         return true;
       }},
      {"a dangling link",
       [&] {
         fs::create_symlink(nowhere, temp());
         return true;
       }},
      {"a FIFO without a reader", [&] { return test_support::make_fifo(temp()); }},
  };
  for (const auto& [what, plant] : cases) {
    SCOPED_TRACE(what);
    // Each case starts from a clean client folder and a saved 1.0 record, then plants something at
    // the temporary name before saving 2.0.
    fs::remove_all(client_);
    write_file(notes, "the player's notes");
    ASSERT_TRUE(record("1.0").save(client_));
    ASSERT_TRUE(plant());
    // Starts as a failure so that a save which never returns is not taken for a success.
    Result<void> saved = fail(LauncherError::archive("not run"));
    test_support::FifoReleaser release(temp());
    EXPECT_TRUE(test_support::finishes_within(
        10s, [&] { saved = record("2.0").save(client_); }, std::ref(release)))
        << "the save waited on what stood at " << temp();
    ASSERT_TRUE(saved) << saved.error().display();
    // `symlink_status` inspects the name itself, so a link left at version.json is not mistaken
    // for the file it points to.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
    EXPECT_EQ(read_file(file()), "{\n  \"version\": \"2.0\"\n}");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp())));
    EXPECT_EQ(read_file(notes), "the player's notes");
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
  }
}

// On a full disk the record stays whole and no cut temporary file is left to take the space.
TEST(VersionFileOnAFullDisk, AFailedSaveKeepsTheRecordAndLeavesNoCutTemporary) {
  // A 64 KiB tmpfs; the test is skipped where it cannot be mounted.
  test_support::SmallFileSystem disk(64 * 1024);
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const fs::path client = disk.root();
  ASSERT_TRUE(record("1.0").save(client));
  const std::string before = read_file(client / "version.json");

  disk.fill();
  // The 8000-character sha256 makes the new record too large for the space left once the disk is
  // filled.
  auto r = record("2.0", Channel::release, std::string(8000, 'a')).save(client);
  ASSERT_FALSE(r);
  // The display is the context, then the temporary path in parentheses, then the system's message.
  EXPECT_EQ(r.error().display(), "write version.json (" + (client / "version.json.tmp").string() +
                                     "): No space left on device");
  EXPECT_EQ(read_file(client / "version.json"), before);
  EXPECT_FALSE(fs::exists(client / "version.json.tmp"));
}

TEST_F(VersionFile, TextThatIsNotUtf8FailsBeforeAnythingIsWritten) {
  // Bytes that are not valid UTF-8 make serializing fail as a Manifest error before any file is
  // opened, so neither name exists afterwards.
  auto r = record("1.0", std::nullopt, "\xff\xfe").save(client_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LauncherError::Kind::Manifest);
  EXPECT_TRUE(r.error().display().starts_with("manifest error: serialize version.json: "))
      << r.error().display();
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_FALSE(fs::exists(temp()));
}

TEST_F(VersionFile, ReadsBackWhatWasSaved) {
  for (const InstalledBuild& b :
       {record("1.2.3"), record("v3.1-beta.2", Channel::dev, kDigest, "2025-03-01T18:04:09Z")}) {
    ASSERT_TRUE(b.save(client_));
    auto r = read_installed_build(client_);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->serialize(), b.serialize());
    // The raw version text is compared as well, so the exact text given to `Version::parse`
    // survives the round trip.
    EXPECT_EQ((*r)->version.raw, b.version.raw);
  }
}

// Three cases give no build rather than an error: a missing folder, an empty folder, and a client
// path that is a plain file.
TEST_F(VersionFile, NoBuildWhenNothingIsThere) {
  // The client folder is missing altogether.
  auto r = read_installed_build(client_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // The folder exists but holds no record.
  fs::create_directories(client_);
  r = read_installed_build(client_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // The client "folder" is a file, so nothing can be looked up below it.
  write_file(dir_ / "plain", "x");
  r = read_installed_build(dir_ / "plain");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

// Unlike a missing file, a folder named version.json is an Io error, and the read leaves the
// folder in place.
TEST_F(VersionFile, FolderNamedVersionJsonIsAnIoError) {
  fs::create_directories(file());
  auto r = read_installed_build(client_);
  ASSERT_FALSE(r);
  const auto* io = r.error().get<LauncherError::Io>();
  ASSERT_NE(io, nullptr) << r.error().display();
  EXPECT_EQ(io->context, "read version.json");
  EXPECT_EQ(io->path, file());
  EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(VersionFile, AcceptedContent) {
  struct Case {
    std::string text;
    std::string compact;  // the record as read
  };
  // Accepted cases: unknown members are skipped, even when duplicated; null counts as absent; the
  // version is trimmed; and member names are case-sensitive, so "Channel" is ignored.
  const Case cases[] = {
      {R"({"version":"1.0","extra":{"deep":[1,2,null]},"channel":"beta"})",
       R"({"version":"1.0","channel":"beta"})"},
      {" \r\n\t{\"version\": \"1.0\", \"channel\": null, \"sha256\": null, \"installedAt\": "
       "null}\n ",
       R"({"version":"1.0"})"},
      {R"({"sha256":"not a digest","installedAt":"yesterday","version":" 2.0 "})",
       R"({"version":"2.0","sha256":"not a digest","installedAt":"yesterday"})"},
      {R"({"version":"1.0","Channel":"Release","extra":1,"extra":2})", R"({"version":"1.0"})"},
  };
  for (const Case& c : cases) {
    write_file(file(), c.text);
    auto r = read_installed_build(client_);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    ASSERT_TRUE(r->has_value()) << c.text;
    EXPECT_EQ((*r)->serialize().dump(), c.compact) << c.text;
  }
  // The next save writes the record without the skipped members.
  write_file(file(), R"({"version":"1.0","extra":true})");
  auto r = read_installed_build(client_);
  ASSERT_TRUE(r && r->has_value());
  ASSERT_TRUE((*r)->save(client_));
  EXPECT_EQ(read_file(file()), "{\n  \"version\": \"1.0\"\n}");
}

TEST_F(VersionFile, MalformedContentIsAManifestErrorWithThePosition) {
  // Every message starts with "invalid", the file's path and the reader's own text, which ends
  // with a line and column.
  const std::string prefix = "manifest error: invalid " + file().string() + ": ";
  struct Case {
    std::string text;
    std::string reader_message;
  };
  const Case cases[] = {
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {"\xEF\xBB\xBF{\"version\":\"1.0\"}",
       "byte-order mark before the JSON value at line 1 column 1"},
      {"{\"version\":\"1.0\"} x", "trailing characters at line 1 column 19"},
      {"{\"version\":\"1.0\",\"channel\":\"Release\"}",
       "unknown variant `Release`, expected one of `dev`, `beta`, `release` at line 1 column 28"},
      {"{\"version\":\"1.0\",\"sha256\":5}",
       "invalid type: integer `5`, expected a string at line 1 column 27"},
      {"{\"version\":\"1.0\",\n \"version\":\"2.0\"}",
       "duplicate field `version` at line 2 column 2"},
      {"{\"channel\":\"dev\"}", "missing field `version` at line 1 column 1"},
      // Bytes that are not UTF-8 reach the JSON reader: the file is read as bytes.
      {"{\"version\":\"1.0\xFF\"}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column "
       "16"},
      {"{\"version\":null}", "invalid type: null, expected a string at line 1 column 12"},
      {"{\"version\":\"1..2\"}",
       "manifest error: invalid version component  in 1..2 at line 1 column 12"},
      {"[\"1.0\"]", "invalid type: sequence, expected struct InstalledBuild at line 1 column 1"},
  };
  // `read_error` overwrites the file with each text before reading it back.
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text), prefix + c.reader_message) << c.text;
  }
  // A damaged file is left as it was.
  EXPECT_EQ(read_file(file()), "[\"1.0\"]");
}

}  // namespace
}  // namespace zarn
