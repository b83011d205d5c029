/*
 * Checks every LauncherError factory three ways: its kind name, its display text, and its
 * serialized JSON of kind then message. It also checks the debug form and how ZARN_TRY passes a
 * failed Result up to the caller. Each table row drives all three checks, so the display text and
 * the JSON message must always match.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// One row of the variant table: the built error, the expected kind_name() (also the JSON "kind"),
// and the display text (also the JSON "message").
struct Case {
  LauncherError error;
  std::string kind;
  std::string display;
};

TEST(LauncherError, DisplayAndJsonOfEveryVariant) {
  const Case cases[] = {
      {LauncherError::config("feedback is empty"), "config",
       "configuration error: feedback is empty"},
      {LauncherError::io("read config", "/home/p/launcher.toml", OsError::from_errno(ENOENT)), "io",
       "read config (/home/p/launcher.toml): No such file or directory"},
      {LauncherError::network("GET x: boom"), "network", "network error: GET x: boom"},
      {LauncherError::manifest("version string is empty"), "manifest",
       "manifest error: version string is empty"},
      {LauncherError::checksum("AB cd", "ef01"), "checksum",
       "checksum mismatch: expected AB cd, got ef01"},
      {LauncherError::archive("no entries"), "archive", "archive error: no entries"},
      {LauncherError::launch("not found"), "launch", "launch error: not found"},
      {LauncherError::self_update("nope"), "selfUpdate", "launcher update error: nope"},
      {LauncherError::update_in_progress(), "updateInProgress",
       "another update is already running"},
  };
  for (const auto& c : cases) {
    // The display text labels each iteration, so a failing row can be identified in the output.
    SCOPED_TRACE(c.display);
    EXPECT_EQ(c.error.kind_name(), c.kind);
    EXPECT_EQ(c.error.display(), c.display);
    // ordered_json keeps insertion order, so comparing dumps also pins "kind" before "message".
    EXPECT_EQ(c.error.serialize().dump(),
              nlohmann::ordered_json({{"kind", c.kind}, {"message", c.display}}).dump());
  }
}

TEST(LauncherError, JsonHasKindThenMessageOnly) {
  auto j = LauncherError::update_in_progress().serialize();
  EXPECT_EQ(j.dump(),
            R"({"kind":"updateInProgress","message":"another update is already running"})");
}

// The 0xFF byte in the path is not valid UTF-8, so display must put U+FFFD (EF BF BD) in its place
// rather than emit the raw byte.
TEST(LauncherError, IoPathThatIsNotUtf8ShowsReplacementCharacter) {
  auto e = LauncherError::io("write version.json", std::string("/tmp/bad\xff.json"),
                             OsError::from_errno(EACCES));
  EXPECT_EQ(e.display(), "write version.json (/tmp/bad\xEF\xBF\xBD.json): Permission denied");
}

// display() does not strip prefixes from nested text, so a manifest error wrapping another shows
// "manifest error:" twice.
TEST(LauncherError, EmbeddedDisplayKeepsBothPrefixes) {
  auto inner = LauncherError::manifest("invalid version component x in 1.x");
  auto outer = LauncherError::manifest("invalid manifest JSON: " + inner.display());
  EXPECT_EQ(outer.display(),
            "manifest error: invalid manifest JSON: manifest error: invalid version component x "
            "in 1.x");
}

// debug() gives a struct-like developer form: messages are quoted with escapes, checksum uses
// named fields, and a variant without data is just its name. The io form nests the OsError with
// its code, category and text.
TEST(LauncherError, DeveloperForm) {
  EXPECT_EQ(LauncherError::config("a \"b\"\n").debug(), R"(Config("a \"b\"\n"))");
  EXPECT_EQ(LauncherError::checksum("aa", "bb").debug(),
            R"(Checksum { expected: "aa", actual: "bb" })");
  EXPECT_EQ(LauncherError::update_in_progress().debug(), "UpdateInProgress");
  auto io = LauncherError::io("read config", "/x", OsError::from_errno(ENOENT)).debug();
  EXPECT_EQ(
      io,
      R"(Io { context: "read config", path: "/x", source: OsError { code: 2, category: "generic", text: "No such file or directory" } })");
}

// Helper for the ZARN_TRY test: fails with a config error on odd input and returns half otherwise.
Result<int> half(int x) {
  if (x % 2 != 0)
    return fail(LauncherError::config("odd"));
  return x / 2;
}

Result<int> quarter(int x) {
  // ZARN_TRY either unwraps the value or returns the error from quarter at once, so the second
  // half() is never reached after a failure.
  int h = ZARN_TRY(half(x));
  return ZARN_TRY(half(h));
}

TEST(LauncherError, TryReturnsTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  // 6 halves to 3, which is odd, so the second call fails and its error becomes quarter's result.
  EXPECT_EQ(quarter(6).error().display(), "configuration error: odd");
}

}  // namespace
}  // namespace zarn
