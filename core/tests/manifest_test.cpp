/*
 * Exercises parse_manifest, split_paragraphs and the two JSON writers through whole manifest
 * texts. The required members (version, downloadUrl, sha256, serverStatus) and any malformed JSON
 * fail the whole parse with an error that gives its line and column. The announcement, launcher
 * and pollFeedbackUrl members are lenient: a bad value there is dropped and logged as a warning
 * under kTarget. Most tests start from one valid base object and vary only the members appended to
 * it. The helpers turn each result into a string or a list that can be compared directly. The
 * writer tests check that a parsed manifest is written back in a fixed member order and reads back
 * the same.
 */
#include "core/manifest.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log.hpp"

namespace zarn {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// warnings() filters on this target, so messages logged under other targets never enter the
// expected lists.
constexpr std::string_view kTarget = "zarn_core::manifest";
// Sixty-four hex digits in both letter cases, so it passes the sha256 check and shows that the
// check ignores case.
const std::string kSha = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// A valid manifest object with the four required members, followed by `extra` (which starts
// with a comma when it adds members).
std::string manifest_with(std::string_view extra) {
  // The fixed part fills columns 1 to 160, so an appended member's comma lands at column 161. For
  // example, ,"notes":5 puts the 5 at column 170, which is the column the strict cases expect.
  return R"({"version":"1.2.0","downloadUrl":"https://cdn.example/b.zip","sha256":")" + kSha +
         R"(","serverStatus":"online")" + std::string(extra) + "}";
}

// Success becomes the marker "(loaded)", so a single EXPECT_EQ against an error string also
// catches a text that loads when it should fail.
std::string error_of(std::string_view text) {
  auto m = parse_manifest(text);
  return m ? "(loaded)" : m.error().display();
}

// Only Warn-level messages of kTarget are returned, in the order they were logged.
std::vector<std::string> warnings(const log::CaptureSink& sink) {
  return sink.messages(log::Level::Warn, kTarget);
}

TEST(ManifestRead, ReadsEveryMemberAndKeepsValuesAsWritten) {
  const std::string text = R"({
    "version": " v1.2.0+b7 ",
    "downloadUrl": " builds/b.zip ",
    "sha256": "  )" + kSha +
                           R"(  ",
    "changelog": ["Fixed a crash", "", "  spaced  "],
    "serverStatus": "maintenance",
    "notes": "  as is ",
    "announcement": {"title": " Hello ", "body": ["one", "  two  "]},
    "launcher": {"version": "0.3.0", "downloadUrl": "https://cdn.example/L-setup.exe",
                 "sha256": ")" +
                           kSha + R"(", "notes": "n"},
    "unknown": {"deep": [[[{"x": null}]]]}
  })";
  log::CaptureSink sink;
  auto m = parse_manifest(text);
  ASSERT_TRUE(m.has_value()) << m.error().display();
  // The version loses its outer spaces, unlike the URL, hash, notes and changelog strings that
  // follow.
  EXPECT_EQ(m->version.raw, "v1.2.0+b7");
  EXPECT_EQ(m->download_url, " builds/b.zip ");
  // The hash keeps its padding: the hex check looks past surrounding whitespace, but the stored
  // value is left unchanged.
  EXPECT_EQ(m->sha256, "  " + kSha + "  ");
  // Changelog array items are neither trimmed nor dropped when empty; only the string form of
  // changelog is split and cleaned.
  EXPECT_THAT(m->changelog, ElementsAre("Fixed a crash", "", "  spaced  "));
  EXPECT_EQ(m->server_status, ServerStatus::Maintenance);
  EXPECT_EQ(m->notes, "  as is ");
  ASSERT_TRUE(m->announcement.has_value());
  // Announcement text is trimmed, both the title and each body item.
  EXPECT_EQ(*m->announcement, (Announcement{"Hello", {"one", "two"}}));
  ASSERT_TRUE(m->launcher.has_value());
  EXPECT_EQ(m->launcher->version.raw, "0.3.0");
  EXPECT_EQ(m->launcher->notes, "n");
  EXPECT_FALSE(m->poll_feedback_url.has_value());
  // The deeply nested unknown member and the well-formed lenient blocks log nothing.
  EXPECT_THAT(warnings(sink), IsEmpty());
}

TEST(ManifestRead, OptionalMembersDefaultWhenMissingOrNull) {
  log::CaptureSink sink;
  // A null in an optional member counts as absent, not as a malformed value, so nothing is logged.
  auto m = parse_manifest(
      manifest_with(R"(,"notes":null,"announcement":null,"launcher":null,"pollFeedbackUrl":null)"));
  ASSERT_TRUE(m.has_value()) << m.error().display();
  // A missing changelog reads as an empty list, not as an error.
  EXPECT_THAT(m->changelog, IsEmpty());
  EXPECT_FALSE(m->notes || m->announcement || m->launcher || m->poll_feedback_url);
  EXPECT_THAT(warnings(sink), IsEmpty());
}

TEST(ManifestRead, StrictRulesFailTheWholeManifest) {
  // Every failure is wrapped as an invalid-JSON error. A version error carries its own "manifest
  // error:" text, so those words appear twice in the full message.
  const std::string prefix = "manifest error: invalid manifest JSON: ";
  struct Case {
    std::string text;
    std::string error;  // after the prefix
  };
  const std::string sha = "\"" + kSha + "\"";
  // Columns point at the first character of the offending value or key. In {"version":5} the 5 is
  // column 12, and the repeated serverStatus key appended to the base starts at column 162. A bad
  // literal is reported one past its end: tru ends at column 182 and the error is at 183. Missing
  // members and wrong array lengths are reported at column 1. Member names and serverStatus values
  // are case-sensitive, so "Version" is just an unknown member.
  const std::vector<Case> cases = {
      {R"({"version":"1.x"})",
       "manifest error: invalid version component x in 1.x at line 1 column 12"},
      {R"({"version":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"version":"1","downloadUrl":null})",
       "invalid type: null, expected a string at line 1 column 30"},
      {R"({"version":"1","sha256":7})",
       "invalid type: integer `7`, expected a string at line 1 "
       "column 25"},
      {manifest_with(R"(,"changelog":null)"),
       "data did not match any variant of untagged enum Lines at line 1 column 174"},
      {manifest_with(R"(,"changelog":["a",1])"),
       "data did not match any variant of untagged enum Lines at line 1 column 174"},
      {manifest_with(R"(,"serverStatus":"x")"),
       "duplicate field `serverStatus` at line 1 column 162"},
      {R"({"serverStatus":"Online"})",
       "unknown variant `Online`, expected one of `online`, "
       "`offline`, `maintenance` at line 1 column 17"},
      {R"({"serverStatus":null})",
       "invalid type: null, expected enum ServerStatus at line 1 column 17"},
      {R"({"serverStatus":{"online":1}})",
       "invalid type: integer `1`, expected unit variant at line 1 column 27"},
      {manifest_with(R"(,"notes":5)"),
       "invalid type: integer `5`, expected a string at line 1 "
       "column 170"},
      // Required members are named in their fixed order, whatever else is missing.
      {R"({"serverStatus":"online"})", "missing field `version` at line 1 column 1"},
      {R"({"sha256":"x","version":"1"})", "missing field `downloadUrl` at line 1 column 1"},
      {R"({"downloadUrl":"x","version":"1"})", "missing field `sha256` at line 1 column 1"},
      {R"({"downloadUrl":"x","version":"1","sha256":"s"})",
       "missing field `serverStatus` at line 1 column 1"},
      // Members are read in document order and the first failure wins.
      {R"({"notes":1,"version":"1.x"})",
       "invalid type: integer `1`, expected a string at line 1 "
       "column 10"},
      {R"({"Version":"1","serverStatus":"online"})", "missing field `version` at line 1 column 1"},
      {"\"1.0\"", "invalid type: string \"1.0\", expected struct Manifest at line 1 column 1"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {manifest_with("") + " {}", "trailing characters at line 1 column 163"},
      {"\xEF\xBB\xBF" + manifest_with(""),
       "byte-order mark before the JSON value at line 1 column 1"},
      // Malformed JSON inside a lenient member fails the manifest too.
      {manifest_with(R"(,"launcher":{"version":"1",)"),
       "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 "
       "column 188"},
      {manifest_with(R"(,"pollFeedbackUrl":tru)"),
       "syntax error while parsing value - invalid literal at line 1 column 183"},
      // The array form: values in member order.
      {R"(["1", "u", )" + sha + R"(, []])",
       "invalid length 4, expected struct Manifest with 9 elements at line 1 column 1"},
      {R"(["1", "u", )" + sha + R"(])",
       "invalid length 3, expected struct Manifest with 9 elements at line 1 column 1"},
      {R"(["1", "u", )" + sha + R"(, [], "online", null, null, null, null, 1])",
       "invalid length 10, expected struct Manifest with 9 elements at line 1 column 1"},
      {R"(["1", "u", )" + sha + R"(, null, "online"])",
       "data did not match any variant of untagged enum Lines at line 1 column 80"},
  };
  // Streaming the text on failure shows which case broke.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.text), prefix + c.error) << c.text;
  }
}

// A well-formed number outside the range of a double failed the whole manifest with "number
// overflow" even in a member nobody reads; a member that is read still fails.
TEST(ManifestRead, HugeNumbersFailOnlyTheMembersThatAreRead) {
  // Both huge numbers sit in unknown members, which are skipped, so the manifest loads.
  auto m = parse_manifest(manifest_with(R"(,"extra":1e400,"nested":{"x":[-1e999]})"));
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->version.display(), "1.2.0");
  // notes is read as a string, so 1e400 fails there at the same column as the integer 5 does.
  EXPECT_EQ(error_of(manifest_with(R"(,"notes":1e400)")),
            "manifest error: invalid manifest JSON: invalid type: floating point `1e400`, "
            "expected a string at line 1 column 170");
}

TEST(ManifestRead, ArrayFormTakesValuesInMemberOrder) {
  const std::string sha = "\"" + kSha + "\"";
  // Five values are the fewest accepted, because the required serverStatus comes fifth, after
  // changelog. A changelog string is split into lines in this form too.
  auto short_form = parse_manifest(R"(["1.0", "u", )" + sha + R"(, "a\nb", "offline"])");
  ASSERT_TRUE(short_form.has_value()) << short_form.error().display();
  EXPECT_THAT(short_form->changelog, ElementsAre("a", "b"));
  EXPECT_EQ(short_form->server_status, ServerStatus::Offline);
  EXPECT_FALSE(short_form->notes.has_value());

  // This is the nine-value form. A bare announcement string becomes a one-item body with no title.
  // The launcher uses its own four-value array form, and null fills pollFeedbackUrl.
  auto full = parse_manifest(R"(["1.0", "u", )" + sha + R"(, [], "online", "n", "Hi",)" +
                             R"( ["0.3", "x-setup.exe", )" + sha + R"(], null])");
  ASSERT_TRUE(full.has_value()) << full.error().display();
  EXPECT_EQ(full->notes, "n");
  EXPECT_EQ(full->announcement, (Announcement{std::nullopt, {"Hi"}}));
  ASSERT_TRUE(full->launcher.has_value());
  EXPECT_EQ(full->launcher->download_url, "x-setup.exe");
}

TEST(ManifestRead, ServerStatusAcceptsTheTaggedObjectForm) {
  // find locates the quoted "online" value, 8 characters, and replace swaps in the tagged object.
  // Both calls build the same text, so the found index fits the copy being edited.
  auto m = parse_manifest(manifest_with("").replace(manifest_with("").find("\"online\""), 8,
                                                    R"({"maintenance":null})"));
  ASSERT_TRUE(m.has_value()) << m.error().display();
  EXPECT_EQ(m->server_status, ServerStatus::Maintenance);
}

TEST(ManifestRead, ChangelogStringIsSplitIntoTrimmedLines) {
  // CR LF counts as a line end, blank lines are dropped and the indented line is trimmed, which
  // leaves two entries.
  auto m = parse_manifest(manifest_with(R"(,"changelog":"First line\r\n\n    indented  \n")"));
  ASSERT_TRUE(m.has_value()) << m.error().display();
  EXPECT_THAT(m->changelog, ElementsAre("First line", "indented"));
}

TEST(ManifestRead, RepeatedMembers) {
  // The warning for the first, malformed announcement is logged before the repeat is found, so the
  // failed parse still leaves exactly one warning.
  log::CaptureSink sink;
  // A repeated unknown member is skipped like any other.
  EXPECT_EQ(error_of(manifest_with(R"(,"x":1,"x":{"y":2})")), "(loaded)");
  // A repeated lenient member fails even when its first value was dropped.
  EXPECT_EQ(error_of(manifest_with(R"(,"announcement":5,"announcement":"ok")")),
            "manifest error: invalid manifest JSON: duplicate field `announcement` at line 1 "
            "column 179");
  EXPECT_THAT(warnings(sink),
              ElementsAre("ignoring malformed `announcement` block in manifest: data did not "
                          "match any variant of untagged enum AnnouncementInput"));
}

TEST(ManifestCheck, DownloadUrlThenSha256) {
  // Only url and sha vary here. Both go inside JSON strings, so the \\t and \\n written by callers
  // reach the parser as JSON escapes.
  auto with = [](std::string url, std::string sha) {
    return R"({"version":"1","downloadUrl":")" + url + R"(","sha256":")" + sha +
           R"(","serverStatus":"online"})";
  };
  // The URL is checked first: a whitespace-only URL is reported as empty even though the hash is
  // also bad.
  EXPECT_EQ(error_of(with(" \\t ", "nope")), "manifest error: downloadUrl is empty");
  EXPECT_EQ(error_of(with("u", "nope")),
            "manifest error: sha256 must be 64 hexadecimal characters");
  // Sixty-three digits fail on length. With "g" appended, the 64 characters fail on the non-hex
  // digit.
  EXPECT_EQ(error_of(with("u", kSha.substr(1))),
            "manifest error: sha256 must be 64 hexadecimal characters");
  EXPECT_EQ(error_of(with("u", kSha.substr(1) + "g")),
            "manifest error: sha256 must be 64 hexadecimal characters");
  // Surrounding whitespace, including a decoded newline, passes the check and stays in the stored
  // value.
  auto m = parse_manifest(with("u", " " + kSha + "\\n"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->sha256, " " + kSha + "\n");
}

TEST(ManifestLenient, Announcements) {
  struct Case {
    std::string json;
    std::optional<Announcement> announcement;
    std::vector<std::string> warnings;
  };
  const std::string malformed =
      "ignoring malformed `announcement` block in manifest: data did not match any variant of "
      "untagged enum AnnouncementInput";
  // An empty or all-blank announcement still yields an empty Announcement, not an absent one. A
  // string body is split into paragraphs, joining the lines within each. Array items are only
  // trimmed, kept whole and dropped when blank. Unknown inner members are ignored. A wrong type, a
  // null body or a repeated title drops the block with one warning, while a repeated member at the
  // top level fails the manifest.
  const std::vector<Case> cases = {
      {R"("")", Announcement{}, {}},
      {R"({"title":"  ","body":"  \n  "})", Announcement{}, {}},
      {R"({})", Announcement{}, {}},
      {R"("One\nline\n\nTwo")", Announcement{std::nullopt, {"One line", "Two"}}, {}},
      {R"({"body":["  a\n\nb  ", "", " "]})", Announcement{std::nullopt, {"a\n\nb"}}, {}},
      {R"({"body":"a\n\nb"})", Announcement{std::nullopt, {"a", "b"}}, {}},
      {R"({"title":null,"other":[1],"body":"x"})", Announcement{std::nullopt, {"x"}}, {}},
      {R"({"title":" T "})", Announcement{"T", {}}, {}},
      {"5", std::nullopt, {malformed}},
      {"true", std::nullopt, {malformed}},
      {R"(["a"])", std::nullopt, {malformed}},
      {R"({"title":5})", std::nullopt, {malformed}},
      {R"({"body":null})", std::nullopt, {malformed}},
      {R"({"body":["a", 2]})", std::nullopt, {malformed}},
      {R"({"title":"a","title":"b"})", std::nullopt, {malformed}},
  };
  for (const auto& c : cases) {
    log::CaptureSink sink;
    auto m = parse_manifest(manifest_with(R"(,"announcement":)" + c.json));
    ASSERT_TRUE(m.has_value()) << c.json << ": " << m.error().display();
    EXPECT_EQ(m->announcement, c.announcement) << c.json;
    EXPECT_EQ(warnings(sink), c.warnings) << c.json;
  }
}

TEST(ManifestLenient, LauncherBlocks) {
  struct Case {
    std::string json;
    std::string warning;  // empty when the block is kept
  };
  const std::string sha = "\"" + kSha + "\"";
  // A "malformed" block could not be read as a LauncherRelease at all.
  const std::string malformed = "ignoring malformed `launcher` block in manifest: ";
  // An "invalid" block was read but failed a check, and the check's own error text follows.
  const std::string invalid = "ignoring invalid `launcher` block in manifest: manifest error: ";
  // url and sha_text are spliced in as raw JSON, so callers pass them with their quotes.
  auto block = [&](std::string url, std::string sha_text) {
    return R"({"version":"0.3.0","downloadUrl":)" + url + R"(,"sha256":)" + sha_text + "}";
  };
  // The URL's path, before any query or fragment, must end in .exe in any letter case.
  // Zarn-Setup.EXE followed by ?token=a.zip#frag passes, but a.zip?x=.exe and #.exe do not.
  // insert(1, ...) puts an extra member just after the opening brace, giving a wrong-typed notes
  // or a repeated sha256, and either one drops the block.
  const std::vector<Case> cases = {
      {block(R"("https://cdn.example/Zarn-Setup.EXE?token=a.zip#frag")", sha), ""},
      {block(R"("x.exe")", "\"  " + kSha + " \""), ""},
      {R"(["0.3", "x.exe", )" + sha + R"(, null])", ""},
      {block(R"("https://cdn.example/Zarn-setup.msi")", sha),
       invalid + "launcher.downloadUrl must point at the NSIS *-setup.exe installer"},
      {block(R"("https://cdn.example/a.zip?x=.exe")", sha),
       invalid + "launcher.downloadUrl must point at the NSIS *-setup.exe installer"},
      {block(R"("#.exe")", sha),
       invalid + "launcher.downloadUrl must point at the NSIS *-setup.exe installer"},
      {block(R"("  ")", sha), invalid + "launcher.downloadUrl is empty"},
      {block(R"("x.exe")", R"("abc")"),
       invalid + "launcher.sha256 must be 64 hexadecimal characters"},
      {"5", malformed + "invalid type: integer `5`, expected struct LauncherRelease"},
      {R"({"version":"0.3","downloadUrl":"x.exe"})", malformed + "missing field `sha256`"},
      {R"({"version":"1.x"})", malformed + "manifest error: invalid version component x in 1.x"},
      {block(R"("x.exe")", sha).insert(1, R"("notes":1,)"),
       malformed + "invalid type: integer `1`, expected a string"},
      {block(R"("x.exe")", sha).insert(1, R"("sha256":"a",)"),
       malformed + "duplicate field `sha256`"},
      {R"(["0.3", "x.exe"])",
       malformed + "invalid length 2, expected struct LauncherRelease with 4 elements"},
  };
  for (const auto& c : cases) {
    log::CaptureSink sink;
    auto m = parse_manifest(manifest_with(R"(,"launcher":)" + c.json));
    ASSERT_TRUE(m.has_value()) << c.json << ": " << m.error().display();
    // A block is kept exactly when no warning is expected.
    EXPECT_EQ(m->launcher.has_value(), c.warning.empty()) << c.json;
    EXPECT_EQ(warnings(sink),
              c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
        << c.json;
  }
}

TEST(ManifestLenient, LauncherBlockKeepsValuesAsWritten) {
  auto m =
      parse_manifest(manifest_with(R"(,"launcher":{"version":" 0.3.0 ","downloadUrl":)"
                                   R"(" https://cdn.example/Zarn-Setup.EXE?a#b ","sha256":" )" +
                                   kSha + R"( "})"));
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->launcher.has_value());
  // The copy must carry the same field values as the parsed block.
  LauncherRelease copy = m->launcher->clone();
  // Only the version loses its padding; the URL and hash keep their spaces.
  EXPECT_EQ(copy.version.raw, "0.3.0");
  EXPECT_EQ(copy.download_url, " https://cdn.example/Zarn-Setup.EXE?a#b ");
  EXPECT_EQ(copy.sha256, " " + kSha + " ");
  EXPECT_FALSE(copy.notes.has_value());
}

TEST(ManifestLenient, PollFeedbackUrlOfTheWrongShape) {
  struct Case {
    std::string json;
    std::string warning;
  };
  // A non-string value is quoted in compact JSON: spaces go, é stays as written and the newline
  // appears as \n.
  const std::string malformed =
      "ignoring malformed `pollFeedbackUrl` in manifest: expected a string, got ";
  // A string value is trimmed and then checked. Blank text counts as empty. Schemes other than
  // http and https, and relative paths, are refused. A host containing a space fails URL parsing
  // with a configuration error.
  const std::string invalid = "ignoring invalid `pollFeedbackUrl` in manifest: ";
  const std::vector<Case> cases = {
      {"42", malformed + "42"},
      {"true", malformed + "true"},
      {R"({ "a" : [1, "\u00e9\n"] })", malformed + "{\"a\":[1,\"\u00e9\\n\"]}"},
      {R"("  \t ")", invalid + "manifest error: pollFeedbackUrl is empty"},
      {R"("file:///C:/feedback")",
       invalid + "manifest error: pollFeedbackUrl must be an http(s) URL"},
      {R"("ftp://studio.example/f")",
       invalid + "manifest error: pollFeedbackUrl must be an http(s) URL"},
      {R"("feedback/post")", invalid + "manifest error: pollFeedbackUrl must be an http(s) URL"},
      {R"("https://exa mple.com/f")",
       invalid + "configuration error: invalid URL https://exa mple.com/f: domain-to-ASCII"},
  };
  for (const auto& c : cases) {
    log::CaptureSink sink;
    auto m = parse_manifest(manifest_with(R"(,"pollFeedbackUrl":)" + c.json));
    ASSERT_TRUE(m.has_value()) << c.json << ": " << m.error().display();
    // Every case leaves the URL absent and logs exactly one warning.
    EXPECT_FALSE(m->poll_feedback_url.has_value()) << c.json;
    EXPECT_THAT(warnings(sink), ElementsAre(c.warning)) << c.json;
  }
}

TEST(ManifestLenient, PollFeedbackUrlIsStoredNormalised) {
  struct Case {
    std::string json;
    std::string url;
  };
  // The stored form is trimmed, the scheme and host are lowercased, an empty path becomes "/" and
  // the default port 80 is dropped. The path and query keep their case.
  const std::vector<Case> cases = {
      {R"("  HTTPS://Studio.EXAMPLE  ")", "https://studio.example/"},
      {R"("http://studio.example:80/Api/Feedback?x=1")", "http://studio.example/Api/Feedback?x=1"},
  };
  for (const auto& c : cases) {
    log::CaptureSink sink;
    auto m = parse_manifest(manifest_with(R"(,"pollFeedbackUrl":)" + c.json));
    ASSERT_TRUE(m.has_value()) << c.json << ": " << m.error().display();
    EXPECT_EQ(m->poll_feedback_url, c.url);
    EXPECT_THAT(warnings(sink), IsEmpty());
  }
}

TEST(ManifestText, SplitParagraphs) {
  struct Case {
    std::string text;
    std::vector<std::string> paragraphs;
  };
  // Lines within a paragraph are trimmed and joined by one space, and only truly empty lines
  // separate paragraphs. CR LF is handled like LF. The ideographic space and the no-break space
  // are trimmed like other whitespace.
  const std::vector<Case> cases = {
      {"", {}},
      {"  \n\n \n", {}},
      {"one\ntwo", {"one two"}},
      {"one\r\n\r\ntwo\r\n", {"one", "two"}},
      {"  a  \n  b\n\n\n\nc", {"a b", "c"}},
      // A line of blanks does not separate paragraphs.
      {"a\n   \nb", {"a b"}},
      {"\n\na\n\n\nb", {"a", "b"}},
      {"\u3000wide\u00a0\n\nnext", {"wide", "next"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_paragraphs(c.text), c.paragraphs) << c.text;
  }
}

TEST(ManifestWrite, WritesMembersInOrderAndLeavesAbsentOnesOut) {
  const std::string text = R"({"pollFeedbackUrl":null,"announcement":{"body":"p"},)"
                           R"("serverStatus":"offline","sha256":")" +
                           kSha + R"(","downloadUrl":"u\u0001/é","version":" v2+b ","x":1})";
  auto m = parse_manifest(text);
  ASSERT_TRUE(m.has_value()) << m.error().display();
  // ordered_json keeps insertion order, so the dumped text tests the writer's member order.
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  write_manifest_field(reply, m.value());
  // An absent release is written as an explicit null under the given key.
  write_launcher_release_field(reply, "launcherUpdate", std::nullopt);
  EXPECT_EQ(reply.dump(), R"({"manifest":{"version":"v2+b","downloadUrl":"u\u0001/é","sha256":")" +
                              kSha +
                              R"(","changelog":[],"serverStatus":"offline",)"
                              R"("announcement":{"body":["p"]}},"launcherUpdate":null})");

  nlohmann::ordered_json none = nlohmann::ordered_json::object();
  // An absent manifest is written as null rather than being left out.
  write_manifest_field(none, std::nullopt);
  EXPECT_EQ(none.dump(), R"({"manifest":null})");
}

TEST(ManifestWrite, FullManifestRoundTrips) {
  // The text is already in the writer's order and form, so the dump must equal it byte for byte.
  // An empty notes string is written out, not dropped.
  const std::string text = R"({"version":"1.0-rc.1","downloadUrl":"b.zip","sha256":")" + kSha +
                           R"(","changelog":["a","  b"],"serverStatus":"maintenance","notes":"")"
                           R"(,"announcement":{"title":"T","body":["p1","p2"]},)"
                           R"("launcher":{"version":"0.9","downloadUrl":"l-setup.exe","sha256":")" +
                           kSha + R"(","notes":"ln"}})";
  auto m = parse_manifest(text);
  ASSERT_TRUE(m.has_value()) << m.error().display();
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  write_manifest_field(reply, m.value());
  EXPECT_EQ(reply["manifest"].dump(), text);

  // What the writer produces reads back as the same manifest.
  auto again = parse_manifest(reply["manifest"].dump());
  ASSERT_TRUE(again.has_value()) << again.error().display();
  // Writing the manifest that was read back must give the same reply again.
  nlohmann::ordered_json reply2 = nlohmann::ordered_json::object();
  write_manifest_field(reply2, again.value());
  EXPECT_EQ(reply2.dump(), reply.dump());

  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  // Written on its own under a key the caller chooses, the launcher block has the same members as
  // inside the manifest.
  write_launcher_release_field(status, "launcherUpdate", m->launcher);
  EXPECT_EQ(status.dump(), R"({"launcherUpdate":{"version":"0.9","downloadUrl":"l-setup.exe",)"
                           R"("sha256":")" +
                               kSha + R"(","notes":"ln"}})");
}

}  // namespace
}  // namespace zarn
