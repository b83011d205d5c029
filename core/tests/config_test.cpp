/*
 * Tests the launcher configuration from both ends. Saving writes a fixed commented header and a
 * fixed-layout TOML body, loading parses TOML with toml++ behind a dot-count guard, and validation
 * runs on both paths. The ConfigFile fixture gives each test a scratch folder, a target path and
 * an in-memory credential store, and load_text writes a text there before loading it. The GitHub
 * token goes through the credential store rather than the file: save validates, then stores or
 * removes the token, and only then writes. Load asks the store only when the file has no token
 * key. Later groups cover validation order, channel names, manifest URL substitution, client
 * folder resolution and the JSON object and array forms.
 */
#include "core/config.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/env_guard.hpp"
#include "tests/support/files.hpp"
#include "tests/support/scratch_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using platform::CredentialError;
using platform::MemoryCredentialStore;
using ::testing::HasSubstr;
using ::testing::Not;

// Expected defaults are built from the same compile-time origin, so no test depends on its actual
// value.
const std::string kOrigin = ZARN_STUDIO_ORIGIN;

// Binary mode keeps line endings and BOM bytes exactly as written. A missing file makes the stream
// fail, so the range is empty and the result is an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so the file holds exactly these bytes. Binary mode prevents newline
// translation, and the size is cast because write takes a streamsize.
void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Members are initialised in declaration order. scratch_ must stay above dir_ because dir_ is
// built from scratch_.path(), and swapping them would read an unconstructed member.
class ConfigFile : public ::testing::Test {
 protected:
  // Only the path is fixed here and nothing is created, so a test that never writes sees a missing
  // file.
  void SetUp() override { path_ = dir_ / "launcher.toml"; }

  // Each call overwrites the same file. The store is shared across calls within one test, so a
  // token stored earlier stays visible to later loads.
  Result<LauncherConfig> load_text(std::string_view text) {
    write_bytes(path_, text);
    return LauncherConfig::load(path_, store_);
  }

  test_support::ScratchDir scratch_{"config"};
  fs::path dir_ = scratch_.path();
  fs::path path_;
  // The tests read this store's entries() and calls(), and use fail_with() to make it fail.
  // calls() proves whether load or save reached the store at all.
  MemoryCredentialStore store_;
};

// The exact nine-line header that save puts before the body, with the origin spliced into the
// default manifest URL and the default feedback URL.
std::string expected_header() {
  return "# Project Zarn launcher configuration (Orvane Kesslet Studios)\n"
         "# client_path   folder containing the Unity build; relative paths resolve from this "
         "file\n"
         "# exe_name      executable inside client_path\n"
         "# manifest_url  http(s)://, file://, or a plain path; {channel} is substituted.\n"
         "#               Default: " +
         kOrigin +
         "/{channel}/manifest.json\n"
         "# channel       dev | beta | release\n"
         "# github_token  only for private GitHub repos (or set ZARN_GITHUB_TOKEN instead)\n"
         "# poll_feedback_url  optional override for the player-poll POST\n"
         "#                    (default " +
         kOrigin + "/api/feedback)\n";
}

// ---- the file as written ----

TEST_F(ConfigFile, SavingTheDefaultsIntoAMissingFolderWritesHeaderAndFiveLines) {
  // Neither "a" nor "b" exists, so save has to create both parent folders.
  const fs::path nested = dir_ / "a" / "b" / "launcher.toml";
  ASSERT_TRUE(LauncherConfig::defaults().save(nested, store_));
  // Only five body lines follow the blank line, because the defaults have no github_token and no
  // poll_feedback_url and absent optionals are not written.
  EXPECT_EQ(read_bytes(nested), expected_header() +
                                    "\n"
                                    "client_path = \"ProjectZarn\"\n"
                                    "exe_name = \"ProjectZarn.exe\"\n"
                                    "manifest_url = \"" +
                                    kOrigin +
                                    "/{channel}/manifest.json\"\n"
                                    "channel = \"release\"\n"
                                    "launch_args = []\n");
}

// Checks the header text on its own, without a save.
TEST(ConfigHeader, DescriptionsStartInTheirColumns) {
  std::istringstream lines(config_file_header());
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);)
    all.push_back(line);
  // Nine lines, matching the header that save writes.
  ASSERT_EQ(all.size(), 9u);
  for (std::size_t i = 1; i < 9; ++i) {
    const std::size_t column = i < 7 ? 17 : 22;  // 1-based
    SCOPED_TRACE(all[i]);
    // A line that ends exactly before the column would read operator[] at size(), which yields
    // '\0'. This check catches that case separately from the space check.
    EXPECT_NE(all[i][column - 2], '\0');
    EXPECT_EQ(all[i][column - 2], ' ');
    EXPECT_NE(all[i][column - 1], ' ');
  }
}

TEST(ConfigBody, LaunchArgsAndOptionalLinesLayout) {
  LauncherConfig c;
  // A path with backslashes and no other special characters is written as a single-quoted literal
  // string, which needs no escaping.
  c.client_path = "D:\\Games\\Zarn";
  c.exe_name = "Zarn.exe";
  c.manifest_url = "m";
  c.channel = Channel::beta;
  // The token is set yet must not appear in the body; it never goes into the file.
  c.github_token = "never-written";

  // One argument stays on a single line as an inline array.
  c.launch_args = {"-windowed"};
  EXPECT_EQ(*c.to_toml_body(),
            "client_path = 'D:\\Games\\Zarn'\n"
            "exe_name = \"Zarn.exe\"\n"
            "manifest_url = \"m\"\n"
            "channel = \"beta\"\n"
            "launch_args = [\"-windowed\"]\n");

  // With two arguments the array is spread one item per line, with a four-space indent, a trailing
  // comma and a closing bracket on its own line.
  c.launch_args = {"-a", "b c"};
  // An empty but present feedback URL is still written, as "". Only an absent one is left out.
  c.poll_feedback_url = "";
  EXPECT_EQ(*c.to_toml_body(),
            "client_path = 'D:\\Games\\Zarn'\n"
            "exe_name = \"Zarn.exe\"\n"
            "manifest_url = \"m\"\n"
            "channel = \"beta\"\n"
            "launch_args = [\n"
            "    \"-a\",\n"
            "    \"b c\",\n"
            "]\n"
            "poll_feedback_url = \"\"\n");
}

// Every text must come back from toml++ exactly as it was saved.
TEST_F(ConfigFile, TextsNeedingEscapesReadBackUnchanged) {
  struct Case {
    std::string text;
    std::string written;  // how the manifest_url line shows it
  };
  const Case cases[] = {
      {"C:\\x\\y", "'C:\\x\\y'"},
      {"plain text", "\"plain text\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b'c", R"("a\\b'c")"},
      {"a\\b\"c", R"("a\\b\"c")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"tab\there\\", R"("tab\there\\")"},
      {"bell\x07 del\x7f cr\r", R"("bell\u0007 del\u007F cr\r")"},
      {"bs\b ff\f us\x1f", R"("bs\b ff\f us\u001F")"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE", "\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xAE\""},
      // C1 controls are no TOML control characters: written as they are, either form.
      {"C:\\x\xC2\x85", "'C:\\x\xC2\x85'"},
      {"next\xC2\x85line", "\"next\xC2\x85line\""},
  };
  // Each text goes into three fields. manifest_url shows the written form, client_path tests the
  // path round trip, and two copies in launch_args force the multi-line array form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LauncherConfig config;
    config.manifest_url = c.text;
    config.client_path = c.text;
    config.launch_args = {c.text, c.text};
    ASSERT_TRUE(config.save(path_, store_));
    // The match is anchored by newlines on both sides, so only the body line matches and not the
    // header's "# manifest_url" mention.
    EXPECT_THAT(read_bytes(path_), HasSubstr("\nmanifest_url = " + c.written + "\n"));
    auto read = LauncherConfig::load(path_, store_);
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->manifest_url, c.text);
    // native() compares the raw bytes of the path rather than a converted form.
    EXPECT_EQ(read->client_path.native(), c.text);
    EXPECT_EQ(read->launch_args, config.launch_args);
  }
}

// ---- loading ----

TEST_F(ConfigFile, EmptyCommentedAndBomFilesLoad) {
  // An empty file is a valid document and yields the defaults.
  EXPECT_EQ(load_text("")->exe_name, "ProjectZarn.exe");
  auto commented = load_text("# only a comment\n\n# another\n");
  ASSERT_TRUE(commented);
  // A file with only comments leaves every field at its default, including an absent token,
  // because the fixture store is empty.
  EXPECT_EQ(commented->manifest_url, LauncherConfig::default_manifest_url());
  EXPECT_EQ(commented->channel, Channel::release);
  EXPECT_TRUE(commented->launch_args.empty());
  EXPECT_FALSE(commented->github_token);
  EXPECT_FALSE(commented->poll_feedback_url);

  // The three leading bytes are the UTF-8 byte order mark. Load skips it before parsing, so the
  // keys after it are read normally.
  auto bom = load_text(
      "\xEF\xBB\xBF"
      "exe_name = \"Game.exe\"\nchannel = \"dev\"\n");
  ASSERT_TRUE(bom) << bom.error().display();
  EXPECT_EQ(bom->exe_name, "Game.exe");
  EXPECT_EQ(bom->channel, Channel::dev);
}

TEST_F(ConfigFile, EveryFieldIsRead) {
  // Every key is read, including a github_token taken straight from the file.
  auto c = load_text(
      "client_path = 'C:\\Zarn'\n"
      "exe_name = \"Z.exe\"\n"
      "manifest_url = \"file:///m.json\"\n"
      "channel = \"beta\"\n"
      "launch_args = [\"-a\", \"-b\"]\n"
      "github_token = \"ghp_file\"\n"
      "poll_feedback_url = \"https://poll.example/x\"\n");
  ASSERT_TRUE(c) << c.error().display();
  // The literal string keeps its backslash as it is.
  EXPECT_EQ(c->client_path, "C:\\Zarn");
  EXPECT_EQ(c->exe_name, "Z.exe");
  EXPECT_EQ(c->manifest_url, "file:///m.json");
  EXPECT_EQ(c->channel, Channel::beta);
  EXPECT_EQ(c->launch_args, (std::vector<std::string>{"-a", "-b"}));
  EXPECT_EQ(c->github_token, "ghp_file");
  EXPECT_EQ(c->poll_feedback_url, "https://poll.example/x");
}

TEST_F(ConfigFile, UnreadableOrNonUtf8FileIsAReadError) {
  // A missing file is an Io error. Its display shows the context, the path in parentheses and the
  // system's error text.
  auto missing = LauncherConfig::load(dir_ / "none.toml", store_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "read config (" + (dir_ / "none.toml").string() + "): No such file or directory");

  // Pointing load at a folder also fails as Io, not as a parse error.
  auto directory = LauncherConfig::load(dir_, store_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind(), LauncherError::Kind::Io);

  // Byte 0xFF is never valid UTF-8. The file is refused while being read, so the error is Io with
  // the "read config" context and the file's path, not a Config error.
  auto bad = load_text("exe_name = \"\xFF\"\n");
  ASSERT_FALSE(bad);
  ASSERT_EQ(bad.error().kind(), LauncherError::Kind::Io);
  EXPECT_EQ(bad.error().get<LauncherError::Io>()->context, "read config");
  EXPECT_EQ(bad.error().get<LauncherError::Io>()->path, path_);
}

TEST_F(ConfigFile, MalformedFilesAreConfigErrorsWithPathAndPosition) {
  struct Case {
    std::string text;
    std::string diagnostic;  // what follows "{path}: "
  };
  // Every diagnostic ends with a 1-based position of the offending value. In "exe_name = 5" the
  // prefix "exe_name = " is 11 characters, so the 5 is at column 12. A channel may also be a table
  // with exactly one known key whose value is empty; the empty table {} counts as one of zero
  // keys.
  const Case cases[] = {
      {"channel = \"Release\"\n",
       "unknown variant `Release`, expected one of `dev`, `beta`, `release` at line 1 column 11"},
      {"exe_name = 5\n", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {"launch_args = \"-a\"\n",
       "invalid type: string \"-a\", expected a sequence at line 1 column 15"},
      {"launch_args = [\"-a\", true]\n",
       "invalid type: boolean `true`, expected a string at line 1 column 22"},
      {"github_token = 1.5\n",
       "invalid type: floating point `1.5`, expected a string at line 1 column 16"},
      {"channel = 3\n", "invalid type: integer `3`, expected enum Channel at line 1 column 11"},
      {"channel = { beta = 1 }\n",
       "invalid type: integer `1`, expected unit variant at line 1 column 20"},
      {"channel = { Beta = {} }\n",
       "unknown variant `Beta`, expected one of `dev`, `beta`, `release` at line 1 column 20"},
      {"channel = {}\n",
       "invalid length 0, expected enum Channel as a table with one key at line 1 column 11"},
      // A table under a field's name is only a channel's.
      {"[exe_name]\nx = 1\n", "invalid type: map, expected a string at line 1 column 1"},
      // The first bad value as written counts, not the first in key order.
      {"exe_name = 1\nchannel = 2\n",
       "invalid type: integer `1`, expected a string at line 1 column 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case replaces the file, so no case sees the previous one's text.
    auto r = load_text(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), LauncherError::Kind::Config);
    // Parse errors are prefixed with the file path and ": ", unlike validation errors.
    EXPECT_EQ(r.error().get<LauncherError::Config>()->message,
              path_.string() + ": " + c.diagnostic);
  }

  // toml++'s own diagnostics are kept; the test pins only the frame around them.
  for (std::string_view text : {"exe_name = \"a\"\nexe_name = \"b\"\n", "exe_name = \n",
                                "channel = \"dev\"\n[channel]\n"}) {
    SCOPED_TRACE(text);
    auto r = load_text(text);
    ASSERT_FALSE(r);
    const std::string& message = r.error().get<LauncherError::Config>()->message;
    EXPECT_THAT(message, ::testing::StartsWith(path_.string() + ": "));
    EXPECT_THAT(message, ::testing::MatchesRegex(".* at line [0-9]+ column [0-9]+"));
  }
}

// Texts that would change what the launcher does beyond their meaning: a NUL cuts the client
// path, the executable's name or an argument at a system call, a line break in the token adds
// request headers. The messages name the field, never the token.
TEST_F(ConfigFile, HostileTextsAreRefusedWhenLoaded) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"client_path = \"games\\u0000/../../etc\"\n",
       "client_path must not contain a NUL character"},
      {"github_token = \"ghp_abc\\r\\nX-Injected: yes\"\n",
       "github_token must not contain control characters"},
      {"exe_name = \"ProjectZarn.exe\\u0000.junk\"\n", "exe_name must not contain a NUL character"},
      {"launch_args = [\"-windowed\", \"a\\u0000hidden\"]\n",
       "launch_args must not contain a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = load_text(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "configuration error: " + c.message);
  }
}

// toml++ overflowed its stack on a dotted key or table header of 50,000 parts (SIGSEGV). What
// reaches it is bounded; ordinary dots (in strings, comments, numbers) are not affected.
TEST_F(ConfigFile, DeeplyDottedKeysAreRefusedBeforeTheParser) {
  // parts(n) builds a key of n parts joined by n-1 dots.
  auto parts = [](std::size_t n) {
    std::string key = "a";
    for (std::size_t i = 1; i < n; ++i)
      key += ".a";
    return key;
  };
  // The refusal happens before toml++ runs and is reported as a Config error with the path.
  const std::string refused =
      path_.string() +
      ": keys nested too deeply (more than 1000 dots outside strings and comments)";
  // 50,000 parts means 49,999 dots, either as a key or as a table header. The third text has two
  // keys of 600 parts each. That is 599 + 599 = 1,198 dots in one file although neither key alone
  // passes 1,000, so the count covers all keys, not one key.
  for (const std::string& text : {parts(50'000) + " = 1\n", "[" + parts(50'000) + "]\n",
                                  "x = { " + parts(600) + " = { " + parts(600) + " = 1 } }\n"}) {
    auto r = load_text(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().get<LauncherError::Config>()->message, refused);
  }

  // Dots inside a comment, a basic string, a literal string, a basic string after an escaped
  // quote, and a multi-line literal closed by four quotes must all be skipped. That leaves only
  // the 99 dots of the 100-part header and the float's dot, well under the limit. The unknown
  // notes key is ignored.
  const std::string dots_elsewhere =
      "# " + std::string(5000, '.') + "\n" + "manifest_url = \"" + std::string(2000, '.') + "\"\n" +
      "launch_args = ['" + std::string(2000, '.') + "', \"\\\"" + std::string(2000, '.') + "\"]\n" +
      "notes = '''\n" + std::string(2000, '.') + "''''\n" + "[" + parts(100) + "]\n" + "x = 1.5\n";
  auto ok = load_text(dots_elsewhere);
  ASSERT_TRUE(ok) << ok.error().display();
  // The value comes back with all 2,000 dots, so the guard does not alter the text.
  EXPECT_EQ(ok->manifest_url, std::string(2000, '.'));
  // The second argument keeps its leading quote, so the escaped quote did not end the string in
  // the scanner.
  EXPECT_EQ(ok->launch_args.at(1), "\"" + std::string(2000, '.'));
}

TEST_F(ConfigFile, UnknownKeysAndOtherSectionsAreSkippedAndDroppedOnSave) {
  // The file mixes unknown keys, a dotted key with nested values, and a table [extra] that repeats
  // known field names. Only top-level keys and the [channel] table count.
  auto c = load_text(
      "exe_name = \"Keep.exe\"\n"
      "favourite_colour = \"green\"\n"
      "nested.key = [1, {a = 2}]\n"
      "[extra]\n"
      "exe_name = \"Nested.exe\"\n"
      "channel = \"dev\"\n"
      "[channel]\n"
      "beta = []\n");
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->exe_name, "Keep.exe");
  // The top level has no channel key. The value comes from [channel] with beta = [], so an empty
  // array is accepted as the variant's value.
  EXPECT_EQ(c->channel, Channel::beta);  // from the [channel] table, not from [extra]

  // Save writes only the known fields, so everything that load skipped is gone from the file.
  ASSERT_TRUE(c->save(path_, store_));
  const std::string saved = read_bytes(path_);
  EXPECT_THAT(saved, Not(HasSubstr("favourite_colour")));
  EXPECT_THAT(saved, Not(HasSubstr("extra")));
  EXPECT_THAT(saved, Not(HasSubstr("nested")));
  EXPECT_THAT(saved, HasSubstr("\nchannel = \"beta\"\n"));
}

TEST_F(ConfigFile, ValidationFailureOfTheFileIsReturnedUnchanged) {
  // A file that parses but fails validation gets validation's own message, with no path added.
  auto r = load_text("exe_name = \"bin/game.exe\"\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "configuration error: exe_name must be a file name, not a path");
}

// Neither a successful load nor a failed one writes anything. Both files keep their bytes, and the
// folder holds exactly these two entries, so no defaults or temporary files were written.
TEST_F(ConfigFile, LoadNeverWrites) {
  const std::string text = "exe_name = \"X.exe\"\nunknown = 1\n";
  write_bytes(path_, text);
  ASSERT_TRUE(LauncherConfig::load(path_, store_));
  write_bytes(dir_ / "bad.toml", "exe_name = 1\n");
  ASSERT_FALSE(LauncherConfig::load(dir_ / "bad.toml", store_));
  EXPECT_EQ(read_bytes(path_), text);
  EXPECT_EQ(read_bytes(dir_ / "bad.toml"), "exe_name = 1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// ---- the token and the credential store ----

TEST_F(ConfigFile, TokenLivesInTheStoreNotInTheFile) {
  LauncherConfig c;
  c.github_token = "ghp_secret123";
  // Saving puts the token into the store under kGithubTokenCredential and writes no github_token
  // line to the file.
  ASSERT_TRUE(c.save(path_, store_));
  EXPECT_THAT(read_bytes(path_), Not(HasSubstr("ghp_secret123")));
  EXPECT_THAT(read_bytes(path_), Not(HasSubstr("\ngithub_token")));
  EXPECT_EQ(store_.entries().at(std::string(kGithubTokenCredential)), "ghp_secret123");
  EXPECT_EQ(c.github_token, "ghp_secret123");  // save leaves the configuration alone
  // The file has no github_token key, so load fetches the token from the store.
  EXPECT_EQ(LauncherConfig::load(path_, store_)->github_token, "ghp_secret123");

  // An empty token is a token.
  c.github_token = "";
  ASSERT_TRUE(c.save(path_, store_));
  EXPECT_EQ(LauncherConfig::load(path_, store_)->github_token, "");

  // With no token, save removes the store entry, so the store ends up empty and a later load
  // yields no token.
  c.github_token.reset();
  ASSERT_TRUE(c.save(path_, store_));
  EXPECT_TRUE(store_.entries().empty());
  EXPECT_FALSE(LauncherConfig::load(path_, store_)->github_token);
}

TEST_F(ConfigFile, TokenInTheFileWinsAndTheStoreIsNotAsked) {
  // The store holds a token, but a file key must win over it even when empty. The unchanged call
  // count shows load never asked the store.
  ASSERT_TRUE(store_.store(kGithubTokenCredential, "stored"));
  const int calls = store_.calls();
  auto empty = load_text("github_token = \"\"\n");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->github_token, "");
  EXPECT_EQ(load_text("github_token = \"by-hand\"\n")->github_token, "by-hand");
  EXPECT_EQ(store_.calls(), calls);
}

TEST_F(ConfigFile, UnreadableStoreLoadsWithoutToken) {
  // A store that fails when read does not fail the load. The configuration simply comes back
  // without a token.
  store_.fail_with({CredentialError::Kind::Failed, "collection is locked"});
  auto c = load_text("exe_name = \"A.exe\"\n");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->github_token);
}

TEST_F(ConfigFile, StoreFailureFailsTheSaveAndLeavesTheFile) {
  const std::string before = "exe_name = \"Old.exe\"\n";
  write_bytes(path_, before);
  // With the store unavailable, keeping a token fails the whole save as a Config error. The
  // message carries the store's reason and points to the environment variable.
  store_.fail_with({CredentialError::Kind::Unavailable, "no session bus"});

  LauncherConfig c;
  c.exe_name = "New.exe";
  c.github_token = "ghp_topsecret";
  auto r = c.save(path_, store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LauncherError::Kind::Config);
  EXPECT_EQ(r.error().display(),
            "configuration error: the GitHub token could not be kept in the system keyring (no "
            "session bus); set the environment variable ZARN_GITHUB_TOKEN instead");
  // Not even the debug form of the error may carry the token.
  EXPECT_THAT(r.error().debug(), Not(HasSubstr("ghp_topsecret")));
  // The file still holds its old bytes, so the store step runs before the file is written.
  EXPECT_EQ(read_bytes(path_), before);

  // Removing a token needs a reachable store only when one could be stored there.
  c.github_token.reset();
  // The store is marked Unavailable, so there is nothing that could be removed and saving without
  // a token succeeds.
  EXPECT_TRUE(c.save(path_, store_));
  // A Failed store is different: the removal fails the save with its own message.
  store_.fail_with({CredentialError::Kind::Failed, "prompt dismissed"});
  // The file is restored because the successful save just above replaced it.
  write_bytes(path_, before);
  auto removal = c.save(path_, store_);
  ASSERT_FALSE(removal);
  EXPECT_EQ(removal.error().display(),
            "configuration error: the stored GitHub token could not be removed from the system "
            "keyring (prompt dismissed)");
  EXPECT_EQ(read_bytes(path_), before);
}

// The real store with no session bus at all: nothing can be stored, so removing succeeds while
// keeping a token fails the save.
TEST_F(ConfigFile, NoSecretServiceAtAll) {
  test_support::EnvGuard env;
  // The session bus address points at a socket that does not exist, so the platform store cannot
  // reach any bus.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarn-test-bus");
  auto keyring = make_credential_store();
  // Without a token, the save succeeds even though the store is unreachable.
  ASSERT_TRUE(LauncherConfig{}.save(path_, *keyring));
  const std::string before = read_bytes(path_);
  LauncherConfig with_token;
  with_token.github_token = "ghp_nobus";
  auto r = with_token.save(path_, *keyring);
  ASSERT_FALSE(r);
  // Keeping a token fails with the environment variable hint and without the token in the message,
  // and the earlier file stays as it was.
  EXPECT_THAT(r.error().display(), HasSubstr("ZARN_GITHUB_TOKEN"));
  EXPECT_THAT(r.error().display(), Not(HasSubstr("ghp_nobus")));
  EXPECT_EQ(read_bytes(path_), before);
  EXPECT_FALSE(LauncherConfig::load(path_, *keyring)->github_token);
}

// ---- other save failures ----

TEST_F(ConfigFile, SaveFailuresLeaveTheFileAlone) {
  const std::string before = "exe_name = \"Old.exe\"\n";
  write_bytes(path_, before);

  LauncherConfig invalid;
  // A whitespace-only exe_name fails validation, and the zero call count shows validation ran
  // before the store was touched.
  invalid.exe_name = " ";
  invalid.github_token = "t";
  auto r = invalid.save(path_, store_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "configuration error: exe_name must not be empty");
  EXPECT_EQ(store_.calls(), 0);  // validation comes before the store

  LauncherConfig not_utf8;
  // Byte 0xFF passes validation but cannot be serialised. The error is "serialize config:"
  // followed by the field's UTF-8 message.
  not_utf8.client_path = "bad\xFF";
  auto s = not_utf8.save(path_, store_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(),
            "configuration error: serialize config: path contains invalid UTF-8 characters");

  LauncherConfig bad_text;
  // 0xC0 can never start a valid UTF-8 sequence, so serialising launch_args fails.
  bad_text.launch_args = {"ok", "\xC0"};
  auto t = bad_text.save(path_, store_);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().display(),
            "configuration error: serialize config: launch_args contains invalid UTF-8 characters");
  EXPECT_EQ(read_bytes(path_), before);

  // A NUL would cut the executable's name or an argument at the system call; the file keeps
  // every byte it had.
  LauncherConfig cut_exe;
  // The explicit count keeps the bytes after the NUL: "ProjectZarn.exe" is 15 characters, plus 1
  // for the NUL and 5 for ".junk", which makes 21. Without the count the string would stop at the
  // NUL and pass.
  cut_exe.exe_name = std::string("ProjectZarn.exe\0.junk", 21);
  LauncherConfig cut_arg;
  cut_arg.launch_args = {std::string("a\0hidden", 8)};
  const int calls = store_.calls();
  for (const LauncherConfig* c : {&cut_exe, &cut_arg}) {
    auto u = c->save(path_, store_);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().kind(), LauncherError::Kind::Config);
    EXPECT_THAT(u.error().display(), HasSubstr("must not contain a NUL character"));
    EXPECT_EQ(read_bytes(path_), before);
    // No temporary file is left beside the target after a refused save.
    EXPECT_FALSE(fs::exists(path_.string() + ".tmp"));
  }
  // The call count is unchanged, so both NUL cases were refused before the store was reached.
  EXPECT_EQ(store_.calls(), calls);  // refused before the store is touched

  // A folder that cannot be created: its would-be parent is a file.
  auto dir_error = LauncherConfig{}.save(path_ / "sub" / "launcher.toml", store_);
  ASSERT_FALSE(dir_error);
  ASSERT_EQ(dir_error.error().kind(), LauncherError::Kind::Io);
  EXPECT_EQ(dir_error.error().get<LauncherError::Io>()->context, "create config dir");
  EXPECT_EQ(dir_error.error().get<LauncherError::Io>()->path, path_ / "sub");

  // A file that cannot be written: the path names a folder.
  auto write_error = LauncherConfig{}.save(dir_, store_);
  ASSERT_FALSE(write_error);
  EXPECT_EQ(write_error.error().display(), "write config (" + dir_.string() + "): Is a directory");
}

// A save on a full disk used to truncate the file and then fail, leaving a cut file that the
// next start loaded as the defaults.
TEST(ConfigOnAFullDisk, AFailedSaveLeavesTheOldFileWhole) {
  // A 64 KiB file system. The test is skipped when it cannot be mounted.
  test_support::SmallFileSystem disk(64 * 1024);
  if (!disk.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  MemoryCredentialStore store;
  const fs::path path = disk.root() / "launcher.toml";
  LauncherConfig old;
  old.exe_name = "Old.exe";
  ASSERT_TRUE(old.save(path, store));
  const std::string before = read_bytes(path);

  // Filling the disk leaves no room beyond whatever the old file gives back.
  disk.fill();
  LauncherConfig bigger;  // more than the page the old file frees
  // 400 arguments of 40 characters are 16,000 bytes before quotes and commas, far more than the
  // old file frees.
  bigger.launch_args.assign(400, std::string(40, 'a'));
  auto r = bigger.save(path, store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "write config (" + path.string() + "): No space left on device");
  // The failed save leaves the old file whole and no temporary file, so the next load still reads
  // Old.exe.
  EXPECT_EQ(read_bytes(path), before);
  EXPECT_FALSE(fs::exists(disk.root() / "launcher.toml.tmp"));
  EXPECT_EQ(LauncherConfig::load(path, store)->exe_name, "Old.exe");
}

// The file is replaced by a rename; a link the player made stays a link, and a file made
// private stays private.
TEST_F(ConfigFile, SaveReplacesTheFileALinkNamesAndKeepsItsPermissions) {
  // The real file lives in another folder with mode 0600, and path_ is a symbolic link to it.
  const fs::path real = dir_ / "dotfiles" / "launcher.toml";
  fs::create_directories(real.parent_path());
  write_bytes(real, "exe_name = \"Old.exe\"\n");
  ::chmod(real.c_str(), 0600);
  fs::create_symlink(real, path_);

  LauncherConfig config;
  config.exe_name = "New.exe";
  ASSERT_TRUE(config.save(path_, store_));
  // path_ is still a link after the save, so save resolved the link and replaced the file it
  // names.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path_)));
  EXPECT_EQ(LauncherConfig::load(real, store_)->exe_name, "New.exe");
  // The new file keeps owner read and write only, the same as the 0600 file it replaced.
  EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The link target's folder holds only the file itself, with no temporary file left over.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFile, BareFileNameSavesInTheWorkingFolder) {
  // The bare name has an empty parent path, so save must not try to create a folder for it.
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  auto r = LauncherConfig{}.save("launcher.toml", store_);
  // The working folder is restored before the assert, because a failing assert returns early and
  // would leave later tests in the scratch folder.
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(fs::exists(path_));
}

// ---- validation ----

TEST(ConfigValidate, RulesInOrder) {
  struct Case {
    const char* name;
    void (*edit)(LauncherConfig&);
    const char* error;  // nullptr: passes
  };
  // Validation stops at the first failing rule in a fixed order, client_path before exe_name.
  // client_path is refused only when empty, but exe_name is refused when blank, including
  // non-ASCII whitespace. A padded exe_name passes. manifest_url is checked only for blankness,
  // not URL syntax. An empty or blank feedback URL passes, and any other must be http or https
  // with its scheme case and surrounding spaces ignored. A file URL with a host gets its own
  // message, and an out-of-range port reports the URL parser's reason.
  const Case cases[] = {
      {"defaults", [](LauncherConfig&) {}, nullptr},
      {"empty client_path", [](LauncherConfig& c) { c.client_path.clear(); },
       "client_path must not be empty"},
      {"first failure wins",
       [](LauncherConfig& c) {
         c.client_path.clear();
         c.exe_name.clear();
       },
       "client_path must not be empty"},
      {"blank client_path", [](LauncherConfig& c) { c.client_path = "  "; }, nullptr},
      {"blank exe_name", [](LauncherConfig& c) { c.exe_name = " \t\u3000"; },
       "exe_name must not be empty"},
      {"slash", [](LauncherConfig& c) { c.exe_name = "bin/game.exe"; },
       "exe_name must be a file name, not a path"},
      {"backslash", [](LauncherConfig& c) { c.exe_name = "bin\\game.exe"; },
       "exe_name must be a file name, not a path"},
      {"padded exe_name", [](LauncherConfig& c) { c.exe_name = " game.exe "; }, nullptr},
      {"blank manifest_url", [](LauncherConfig& c) { c.manifest_url = "\n "; },
       "manifest_url must not be empty"},
      {"nonsense manifest_url", [](LauncherConfig& c) { c.manifest_url = "::not a url::"; },
       nullptr},
      {"blank feedback", [](LauncherConfig& c) { c.poll_feedback_url = "  "; }, nullptr},
      {"empty feedback", [](LauncherConfig& c) { c.poll_feedback_url = ""; }, nullptr},
      {"https feedback",
       [](LauncherConfig& c) { c.poll_feedback_url = " HTTPS://Poll.Example/x "; }, nullptr},
      {"ftp feedback", [](LauncherConfig& c) { c.poll_feedback_url = "ftp://host/x"; },
       "poll_feedback_url must be an http(s) URL"},
      {"plain path feedback", [](LauncherConfig& c) { c.poll_feedback_url = "feedback.json"; },
       "poll_feedback_url must be an http(s) URL"},
      {"file URL feedback", [](LauncherConfig& c) { c.poll_feedback_url = "file:///D:/x"; },
       "poll_feedback_url must be an http(s) URL"},
      {"malformed http feedback",
       [](LauncherConfig& c) { c.poll_feedback_url = " http://host:99999/ "; },
       "invalid URL http://host:99999/: port-out-of-range"},
      {"file URL that is no local path",
       [](LauncherConfig& c) { c.poll_feedback_url = "file://server/share/x"; },
       "file URL file://server/share/x is not a local path"},
      {"empty and path-like launch_args and an empty token pass",
       [](LauncherConfig& c) {
         c.launch_args = {"", "/x"};
         c.github_token = "";
       },
       nullptr},
      {"NUL in client_path",
       [](LauncherConfig& c) { c.client_path = std::string("games\0/../../etc", 16); },
       "client_path must not contain a NUL character"},
      {"NUL in exe_name",
       [](LauncherConfig& c) { c.exe_name = std::string("ProjectZarn.exe\0.junk", 21); },
       "exe_name must not contain a NUL character"},
      {"NUL in one of the launch_args",
       [](LauncherConfig& c) {
         c.launch_args = {"-windowed", std::string("a\0hidden", 8)};
       },
       "launch_args must not contain a NUL character"},
      {"token with a line break",
       [](LauncherConfig& c) { c.github_token = "ghp_abc\r\nX-Injected: yes"; },
       "github_token must not contain control characters"},
      {"token with a NUL", [](LauncherConfig& c) { c.github_token = std::string("ab\0c", 4); },
       "github_token must not contain control characters"},
      {"token with blanks around it", [](LauncherConfig& c) { c.github_token = " \tghp_abc\n"; },
       nullptr},
  };
  // Each case starts from a default configuration, so only the one edit is tested.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherConfig config;
    c.edit(config);
    auto r = config.validate();
    // A null error means the case must pass.
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().display();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), LauncherError::Kind::Config);
      EXPECT_EQ(r.error().get<LauncherError::Config>()->message, c.error);
    }
  }
}

// ---- channel, manifest URL, client folder ----

TEST(ChannelName, ReadsExactlyTheThreeNames) {
  // display() and from_name round trip for all three channels.
  for (Channel c : {Channel::dev, Channel::beta, Channel::release}) {
    EXPECT_EQ(*Channel::from_name(c.display()), c);
  }
  // Names are matched exactly: a different case, leading space or empty name is refused. A
  // default-constructed Channel is release.
  EXPECT_EQ(Channel::from_name("Beta").error(),
            "unknown variant `Beta`, expected one of `dev`, `beta`, `release`");
  EXPECT_FALSE(Channel::from_name(" beta"));
  EXPECT_FALSE(Channel::from_name(""));
  EXPECT_EQ(Channel{}, Channel::release);
}

TEST(ManifestUrl, ReplacesEveryPlaceholder) {
  struct Case {
    std::string url;
    Channel channel;
    std::string expected;
  };
  // Only the exact lowercase "{channel}" is replaced, every occurrence of it. Doubled braces are
  // not an escape, so "{{channel}}" with dev becomes "{dev}". Surrounding spaces are kept.
  const Case cases[] = {
      {"/{channel}/m-{channel}.json", Channel::beta, "/beta/m-beta.json"},
      {"/{Channel}/m.json", Channel::beta, "/{Channel}/m.json"},
      {"{channel}{channel}", Channel::dev, "devdev"},
      {"{{channel}}", Channel::dev, "{dev}"},
      {" no placeholder ", Channel::dev, " no placeholder "},
  };
  for (const auto& c : cases) {
    LauncherConfig config;
    config.manifest_url = c.url;
    config.channel = c.channel;
    EXPECT_EQ(config.manifest_url_for_channel(), c.expected) << c.url;
  }
  // The default URL with the default channel substitutes "release".
  EXPECT_EQ(LauncherConfig{}.manifest_url_for_channel(), kOrigin + "/release/manifest.json");
}

TEST(ClientDir, FollowsThePlatformPathRules) {
  struct Case {
    fs::path client;
    fs::path base;
    fs::path expected;
  };
  // A relative client_path is joined to the base and an absolute one replaces it. On Windows, a
  // drive-relative base "D:" gives "D:client", a root-relative "\Games" takes the base's drive,
  // "D:Games" and UNC paths stay unchanged. On POSIX, a trailing separator is not doubled and ".."
  // is kept unresolved. An empty base, from a bare file name, leaves client_path as it is.
  const Case cases[] = {
#ifdef _WIN32
      {"E:\\Games\\Client", "C:\\Launcher", "E:\\Games\\Client"},
      {"client", "E:\\Launcher", "E:\\Launcher\\client"},
      {"client", "E:\\Launcher\\", "E:\\Launcher\\client"},
      {"client", "D:", "D:client"},
      {"\\Games", "E:\\Launcher", "E:\\Games"},
      {"D:Games", "E:\\Launcher", "D:Games"},
      {"\\\\server\\share\\x", "E:\\Launcher", "\\\\server\\share\\x"},
#else
      {"/srv/games/client", "/home/p/.config/zarn", "/srv/games/client"},
      {"client", "/home/p/.config/zarn", "/home/p/.config/zarn/client"},
      {"client", "/home/p/.config/zarn/", "/home/p/.config/zarn/client"},
      {"../games", "/home/p/zarn", "/home/p/zarn/../games"},
#endif
      {"client", fs::path("launcher.toml").parent_path(), "client"},
  };
  for (const auto& c : cases) {
    LauncherConfig config;
    config.client_path = c.client;
    EXPECT_EQ(config.client_dir(c.base), c.expected) << c.client << " on " << c.base;
  }
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// ---- the JSON form ----

json::Document parse_json(std::string_view text) {
  // A parse failure is recorded as a non-fatal failure carrying the parser's text.
  auto doc = json::parse(text);
  EXPECT_TRUE(doc) << doc.error().text();
  return std::move(*doc);
}

// Reads a configuration from the root value of the parsed document.
json::Expected<LauncherConfig> from_json_text(std::string_view text) {
  json::Document doc = parse_json(text);
  return LauncherConfig::from_json(doc.root());
}

TEST(ConfigJson, ObjectFormReadsFieldsAndKeepsDefaults) {
  // An empty object leaves every field at its default.
  EXPECT_EQ(*from_json_text("{}"), LauncherConfig{});

  // Unknown members, even nested ones, are ignored, and an empty github_token is kept as "" rather
  // than made absent.
  auto full = from_json_text(
      R"({"client_path":"C:\\Zarn","exe_name":"Z.exe","manifest_url":"m","channel":"dev",)"
      R"("launch_args":["-a","-b"],"github_token":"","poll_feedback_url":"https://p.example/",)"
      R"("unknown":{"deep":[1,2,null]}})");
  ASSERT_TRUE(full) << full.error().text();
  LauncherConfig expected;
  expected.client_path = "C:\\Zarn";
  expected.exe_name = "Z.exe";
  expected.manifest_url = "m";
  expected.channel = Channel::dev;
  expected.launch_args = {"-a", "-b"};
  expected.github_token = "";
  expected.poll_feedback_url = "https://p.example/";
  EXPECT_EQ(*full, expected);

  // null for either optional field gives the absent value, the same as leaving it out.
  auto nulls = from_json_text(R"({"github_token":null,"poll_feedback_url":null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, LauncherConfig{});

  // A channel may be an object with one member, the variant name, whose value is null.
  EXPECT_EQ(from_json_text(R"({"channel":{"beta":null}})")->channel, Channel::beta);
}

TEST(ConfigJson, ArrayFormIsPositional) {
  // The array form gives the fields by position in declaration order: client_path, exe_name,
  // manifest_url, channel, launch_args, github_token, poll_feedback_url. A shorter array keeps
  // defaults for the rest, so three elements leave the channel at release.
  EXPECT_EQ(*from_json_text("[]"), LauncherConfig{});
  auto three = from_json_text(R"(["game", "G.exe", "u"])");
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_EQ(three->client_path, "game");
  EXPECT_EQ(three->exe_name, "G.exe");
  EXPECT_EQ(three->manifest_url, "u");
  EXPECT_EQ(three->channel, Channel::release);

  // All seven positions filled, with a one-member channel object and a null that leaves
  // poll_feedback_url absent.
  auto seven = from_json_text(R"(["c","e","m",{"dev":null},["x"],"tok",null])");
  ASSERT_TRUE(seven) << seven.error().text();
  EXPECT_EQ(seven->channel, Channel::dev);
  EXPECT_EQ(seven->launch_args, std::vector<std::string>{"x"});
  EXPECT_EQ(seven->github_token, "tok");
  EXPECT_EQ(seven->poll_feedback_url, std::nullopt);
}

TEST(ConfigJson, BadValuesFailWithTheReadersError) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Positions are 1-based columns of the offending value. In {"exe_name":5} the first 12
  // characters end at the colon, so the 5 is at column 13. Whole-value errors point at column 1,
  // and wrong channel objects point at their opening brace, column 12. An unknown variant points
  // at the member key, column 13. Arrays allow at most seven elements.
  const Case cases[] = {
      {R"({"channel":"Beta"})",
       "unknown variant `Beta`, expected one of `dev`, `beta`, `release` at line 1 column 12"},
      {R"({"channel":null})", "invalid type: null, expected enum Channel at line 1 column 12"},
      {R"({"channel":{"beta":1}})",
       "invalid type: integer `1`, expected unit variant at line 1 column 20"},
      {R"({"channel":{"Beta":null}})",
       "unknown variant `Beta`, expected one of `dev`, `beta`, `release` at line 1 column 13"},
      {R"({"channel":{}})",
       "invalid length 0, expected enum Channel as an object with one member at line 1 column 12"},
      {R"({"channel":{"dev":null,"beta":null}})",
       "invalid length 2, expected enum Channel as an object with one member at line 1 column 12"},
      {R"({"exe_name":5})", "invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({"client_path":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"launch_args":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"github_token":false})",
       "invalid type: boolean `false`, expected a string at line 1 column 17"},
      {R"("config")",
       "invalid type: string \"config\", expected struct LauncherConfig at line 1 column 1"},
      {"null", "invalid type: null, expected struct LauncherConfig at line 1 column 1"},
      {R"(["c","e","m","dev",[],null,null,"extra"])",
       "invalid length 8, expected struct LauncherConfig with 7 elements at line 1 column 1"},
      {R"(["c",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = from_json_text(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(ConfigJson, ReadOptionalChannel) {
  struct Case {
    const char* text;
    std::optional<Channel> channel;
  };
  // A null document gives no channel rather than an error. Whitespace around a string is accepted
  // by the parser, and the one-member object form works as in the configuration.
  for (const Case& c : {Case{"null", std::nullopt}, Case{" \"dev\" ", Channel::dev},
                        Case{R"({"beta":null})", Channel::beta}}) {
    json::Document doc = parse_json(c.text);
    auto r = Channel::read_optional_json(doc.root());
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.channel) << c.text;
  }
  json::Document bad = parse_json("\"Release\"");
  // The name check is case-sensitive here as well.
  EXPECT_FALSE(Channel::read_optional_json(bad.root()));
}

TEST(ConfigJson, CompactFormLeavesAbsentMembersOut) {
  // The compact form has no spaces, lists members in a fixed order and leaves absent optionals
  // out, while the empty launch_args stays as [].
  EXPECT_EQ(LauncherConfig{}.to_json()->dump(),
            R"({"client_path":"ProjectZarn","exe_name":"ProjectZarn.exe","manifest_url":")" +
                kOrigin + R"(/{channel}/manifest.json","channel":"release","launch_args":[]})");

  // Empty but present optionals are written as "", and quotes, backslashes and line breaks are
  // escaped in JSON style.
  LauncherConfig c;
  c.client_path = "a\\b";
  c.launch_args = {"-x", "\"q\"\n"};
  c.github_token = "";
  c.poll_feedback_url = "";
  c.channel = Channel::beta;
  const std::string text = c.to_json()->dump();
  EXPECT_EQ(text, R"({"client_path":"a\\b","exe_name":"ProjectZarn.exe","manifest_url":")" +
                      kOrigin +
                      R"(/{channel}/manifest.json","channel":"beta","launch_args":["-x",)"
                      R"("\"q\"\n"],"github_token":"","poll_feedback_url":""})");
  // What the page receives it can send back unchanged.
  EXPECT_EQ(*from_json_text(text), c);

  LauncherConfig bad;
  bad.client_path = "\xFF";
  // to_json reports invalid UTF-8 with the bare field message. The "serialize config:" prefix seen
  // earlier is added only by save.
  EXPECT_EQ(bad.to_json().error(), "path contains invalid UTF-8 characters");
}

TEST(ConfigJson, ChannelField) {
  // ordered_json keeps insertion order, so the channel member appears after the existing version
  // member.
  nlohmann::ordered_json j = {{"version", "1.0.0"}};
  write_channel_field(j, Channel::dev);
  EXPECT_EQ(j.dump(), R"({"version":"1.0.0","channel":"dev"})");
}

}  // namespace
}  // namespace zarn
