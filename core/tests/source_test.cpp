/*
 * Tests SourceLocation, which parses text into either a normalized URL or a path kept as written,
 * resolves further text against a base location, and turns file URLs into local paths by a Windows
 * or a POSIX rule. Most tests walk a table of cases under SCOPED_TRACE, so a failure names its
 * input. Failures are checked by error kind (Config or Manifest) and by exact message. The helpers
 * record a bad parse as a test failure but still return a value.
 */
#include "core/source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarn {
namespace {

// Uses EXPECT rather than ASSERT, so a bad URL in one row is reported with its text and the
// remaining rows still run.
url::Url parse_url(std::string_view s) {
  auto u = url::Url::parse(s);
  EXPECT_TRUE(u) << s;
  return *u;
}

// On failure this returns a location for an empty path, so the caller's own checks still run and
// fail against it.
SourceLocation must_parse(std::string_view s) {
  auto r = SourceLocation::parse(s);
  // display() is called only when the parse failed; on success an empty string is streamed.
  EXPECT_TRUE(r) << s << ": " << (r ? "" : r.error().display());
  return r ? *r : SourceLocation(std::filesystem::path());
}

TEST(SourceLocationParse, UrlsAreNormalizedAndPathsKeptAsWritten) {
  struct Case {
    const char* text;
    bool url;
    const char* expected;
  };
  const Case cases[] = {
      {" \t HTTPS://Play.Example.ORG/Live/Manifest.json \u3000", true,
       "https://play.example.org/Live/Manifest.json"},
      {"http://example.org", true, "http://example.org/"},
      {"https://example.org:443/x", true, "https://example.org/x"},
      {"Http://example.org:8080", true, "http://example.org:8080/"},
      // Not a URL by its prefix: each is a path of the trimmed text.
      {"http:/example.org/x", false, "http:/example.org/x"},
      {"ftp://example.org/x.zip", false, "ftp://example.org/x.zip"},
      {"D:\\games\\manifest.json", false, "D:\\games\\manifest.json"},
      {"  manifest.json ", false, "manifest.json"},
      {"abc", false, "abc"},
      {"../up/manifest.json", false, "../up/manifest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto loc = must_parse(c.text);
    EXPECT_EQ(loc.is_url(), c.url);
    EXPECT_EQ(loc.text(), c.expected);
  }
}

// Only a location built from a path that is no UTF-8 text has no UTF-8 form; its text is the
// displayed path, and equality still tells such paths apart.
TEST(SourceLocationText, PathThatIsNoUtf8) {
  // The path holds the byte 0xFF and is built directly, not parsed.
  const SourceLocation ff(std::filesystem::path("a/\xFF"));
  const SourceLocation fe(std::filesystem::path("a/\xFE"));
  // The invalid byte shows as U+FFFD, encoded EF BF BD, so 0xFF and 0xFE give the same text.
  EXPECT_EQ(ff.text(), "a/\xEF\xBF\xBD");
  EXPECT_EQ(ff.text(), fe.text());
  EXPECT_FALSE(ff == fe);
  EXPECT_TRUE(ff == SourceLocation(std::filesystem::path("a/\xFF")));
  // A relative path and a file URL naming the same letters are not equal locations.
  EXPECT_FALSE(must_parse("a/b") == must_parse("file:///a/b"));
}

TEST(SourceLocationParse, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Blank text, including a no-break space, counts as empty. URL messages quote the trimmed text,
  // followed by the URL parser's error code. A file URL that decodes to bytes that are not UTF-8,
  // or to a NUL, is refused as not a local path.
  const Case cases[] = {
      {"", "source location is empty"},
      {" \t\n\u00a0 ", "source location is empty"},
      {" http://exa mple.org/ ", "invalid URL http://exa mple.org/: domain-to-ASCII"},
      {"https://example.org:99999/", "invalid URL https://example.org:99999/: port-out-of-range"},
      {"http://", "invalid URL http://: host-missing"},
      {"file://[::1/x", "invalid file URL file://[::1/x: IPv6-unclosed"},
      {"file:///tmp/%FF.json", "file URL file:///tmp/%FF.json is not a local path"},
      {"file:///tmp/a%00b", "file URL file:///tmp/a%00b is not a local path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = SourceLocation::parse(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), LauncherError::Kind::Config);
    EXPECT_EQ(r.error().get<LauncherError::Config>()->message, c.message);
  }
}

TEST(FileUrlToWindowsPath, DrivesUncAndDecoding) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  // Accepted forms are a drive written as "D:", as "D%3A" or "d%3a", or as "D|", with an empty
  // host or "localhost". The query and fragment are dropped and segments are percent-decoded as
  // UTF-8. Any other host gives a UNC path with the host lowercased. A first segment that is not
  // one letter and a colon gives no path: "DD:", "1:", or "%3B", which decodes to ";".
  const Case cases[] = {
      {"file:///D:/games/manifest.json", "D:\\games\\manifest.json"},
      {"file:///D%3A/games/manifest.json", "D:\\games\\manifest.json"},
      {"file:///d%3a/games/manifest.json", "d:\\games\\manifest.json"},
      {"file://localhost/D:/games/manifest.json", "D:\\games\\manifest.json"},
      {"FILE://LOCALHOST/D|/games/manifest.json", "D:\\games\\manifest.json"},
      {"file:///D:/Spiele/%C3%BCber%20uns.json?q=1#f",
       "D:\\Spiele\\\xC3\xBC"
       "ber uns.json"},
      {"file://server/share/dir/x.zip", "\\\\server\\share\\dir\\x.zip"},
      {"file://Server.Example/share/x", "\\\\server.example\\share\\x"},
      // No drive, or not a drive.
      {"file:///games/manifest.json", std::nullopt},
      {"file:///", std::nullopt},
      {"file:///DD:/x", std::nullopt},
      {"file:///1:/x", std::nullopt},
      {"file:///D%3B/x", std::nullopt},
      // Segments that decode to no text, or to a NUL.
      {"file:///D:/games/%FF.json", std::nullopt},
      {"file://server/share/%C3", std::nullopt},
      {"file:///D:/a%00b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(file_url_to_windows_path(parse_url(c.url)), c.path);
  }
}

TEST(FileUrlToPosixPath, LocalHostsAndDecoding) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  // Only an empty host or "localhost" is local. A drive-like first segment stays an ordinary
  // folder ("/D:/games/..."), a trailing slash is kept, and the query and fragment are dropped.
  const Case cases[] = {
      {"file:///srv/games/manifest.json", "/srv/games/manifest.json"},
      {"file://localhost/srv/games/manifest.json", "/srv/games/manifest.json"},
      {"file:///srv/%C3%BCber%20uns.json?q#f",
       "/srv/\xC3\xBC"
       "ber uns.json"},
      {"file:///D:/games/manifest.json", "/D:/games/manifest.json"},
      {"file:///", "/"},
      {"file:///srv/dir/", "/srv/dir/"},
      {"file://server/share/x", std::nullopt},
      {"file:///srv/%FF", std::nullopt},
      {"file:///srv/a%00b", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(file_url_to_posix_path(parse_url(c.url)), c.path);
  }
}

// parse applies the Windows rule where _WIN32 is defined and the POSIX rule otherwise. A file URL
// that converts becomes a path, not a URL.
TEST(SourceLocationParse, FileUrlsUseThePlatformRule) {
#ifdef _WIN32
  EXPECT_EQ(must_parse("file:///D:/games/manifest.json").text(), "D:\\games\\manifest.json");
  const char* not_local = "file:///games/manifest.json";
#else
  // The surrounding blanks are trimmed before the file URL is converted.
  const auto loc = must_parse(" file:///srv/games/manifest.json ");
  EXPECT_TRUE(loc.is_path());
  EXPECT_EQ(loc.text(), "/srv/games/manifest.json");
  const char* not_local = "file://server/share/x";
#endif
  const auto r = SourceLocation::parse(not_local);
  ASSERT_FALSE(r);
  // display() puts "configuration error: " before the Config message.
  EXPECT_EQ(r.error().display(),
            std::string("configuration error: file URL ") + not_local + " is not a local path");
}

TEST(SourceLocationResolve, AgainstAUrl) {
  const auto base = must_parse("https://cdn.example.org/live/manifest.json");
  struct Case {
    const char* text;
    const char* expected;
  };
  // A relative text replaces the base's last segment: "../shared/build.zip" climbs from /live/ to
  // the root, giving /shared/build.zip. A scheme-relative text takes https from the base. Text
  // with its own scheme is normalized, and even ftp stays a URL here, although parse alone makes
  // ftp text a path.
  const Case cases[] = {
      {"build.zip", "https://cdn.example.org/live/build.zip"},
      {" build.zip?sig=1 ", "https://cdn.example.org/live/build.zip?sig=1"},
      {"../shared/build.zip", "https://cdn.example.org/shared/build.zip"},
      {"/other/build.zip", "https://cdn.example.org/other/build.zip"},
      {"//mirror.example.org/b.zip", "https://mirror.example.org/b.zip"},
      {"HTTP://Other.Example/x.zip", "http://other.example/x.zip"},
      {"ftp://files.example.org/b.zip", "ftp://files.example.org/b.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = SourceLocation::resolve(base, c.text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->is_url());
    EXPECT_EQ(r->text(), c.expected);
  }
}

TEST(SourceLocationResolve, Failures) {
  const auto base = must_parse("https://cdn.example.org/live/manifest.json");
  // A failed join names the text as given, blanks included.
  auto r = SourceLocation::resolve(base, " //exa mple.org/x ");
  ASSERT_FALSE(r);
  // A failed join is a Manifest error, unlike the Config error further down. The message shows a
  // double space because the text is quoted with its leading blank.
  EXPECT_EQ(r.error().kind(), LauncherError::Kind::Manifest);
  EXPECT_EQ(r.error().get<LauncherError::Manifest>()->message,
            "cannot resolve  //exa mple.org/x : domain-to-ASCII");
  // Text with its own scheme is parsed on its own, and its errors pass through.
  r = SourceLocation::resolve(base, "https://example.org:70000/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), LauncherError::Kind::Config);
  EXPECT_EQ(r.error().get<LauncherError::Config>()->message,
            "invalid URL https://example.org:70000/: port-out-of-range");
}

TEST(SourceLocationResolve, AgainstAPath) {
  struct Case {
    const char* base;
    const char* text;
    const char* expected;
  };
#ifdef _WIN32
  const Case cases[] = {
      {"D:\\site\\manifest.json", "build.zip", "D:\\site\\build.zip"},
      {"manifest.json", " build.zip ", "build.zip"},
      {"D:\\site\\manifest.json", "E:\\other\\build.zip", "E:\\other\\build.zip"},
      {"D:\\site\\manifest.json", "\\\\server\\share\\b.zip", "\\\\server\\share\\b.zip"},
      {"D:\\", "build.zip", ".\\build.zip"},
  };
#else
  // The trimmed text is joined to the base's parent folder, and ".." is not collapsed
  // ("site/../build.zip"). Absolute text replaces the base. A bare file name as base leaves the
  // text alone, while a root base gives "./build.zip".
  const Case cases[] = {
      {"/srv/site/manifest.json", "build.zip", "/srv/site/build.zip"},
      {"/srv/site/manifest.json", "sub/build.zip", "/srv/site/sub/build.zip"},
      {"site/manifest.json", "../build.zip", "site/../build.zip"},
      {"manifest.json", " build.zip ", "build.zip"},
      {"/srv/site/manifest.json", "/other/build.zip", "/other/build.zip"},
      {"/", "build.zip", "./build.zip"},
  };
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.text);
    const auto r = SourceLocation::resolve(SourceLocation(std::filesystem::path(c.base)), c.text);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->is_path());
    EXPECT_EQ(r->text(), c.expected);
  }
  // A URL text gives a URL whatever the base.
  const auto r = SourceLocation::resolve(SourceLocation(std::filesystem::path("manifest.json")),
                                         " HTTPS://Example.org/b.zip");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_url());
  EXPECT_EQ(r->text(), "https://example.org/b.zip");
}

// The system cuts a path at its first NUL: "games\0/../../etc" would name "games".
TEST(SourceLocationResolve, PathTextsWithANulAreRefused) {
  using namespace std::string_literals;
  const std::string message = R"(path "games\u{0}/../../etc" contains a NUL character)";
  // The "s literal keeps the embedded NUL, where a plain char pointer would end the text at it.
  const auto parsed = SourceLocation::parse(" games\0/../../etc "s);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), LauncherError::Kind::Config);
  EXPECT_EQ(parsed.error().get<LauncherError::Config>()->message, message);

  const SourceLocation base(std::filesystem::path("/srv/site/manifest.json"));
  // Resolve refuses a NUL in both relative and absolute path text, and reports it as a Config
  // error, as parse does.
  for (const std::string& text : {"games\0/../../etc"s, "/srv/games\0/x.zip"s}) {
    SCOPED_TRACE(text);
    const auto r = SourceLocation::resolve(base, text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), LauncherError::Kind::Config);
    EXPECT_THAT(r.error().get<LauncherError::Config>()->message,
                ::testing::EndsWith("contains a NUL character"));
  }
  EXPECT_EQ(SourceLocation::resolve(base, "games\0/../../etc"s).error().display(),
            "configuration error: " + message);
}

}  // namespace
}  // namespace zarn
