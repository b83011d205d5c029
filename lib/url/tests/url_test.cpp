// The parts of the URL API that the web-platform-tests data does not reach: the error texts, the
// parsed components, input that is not UTF-8, and domain to ASCII and percent-decoding on their
// own.
#include "lib/url/url.hpp"

#include <gtest/gtest.h>

namespace url {
namespace {

TEST(UrlParse, FailuresNameTheValidationError) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "missing-scheme-non-relative-URL"},
      {"example.org/x", "missing-scheme-non-relative-URL"},
      {"http://", "host-missing"},
      {"http://user@/x", "host-missing"},
      {"http://:80/", "host-missing"},
      {"http://example.org:65536/", "port-out-of-range"},
      {"http://example.org:8a/", "port-invalid"},
      {"http://[::1/", "IPv6-unclosed"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "IPv6-too-many-pieces"},
      {"http://[1::2::3]/", "IPv6-multiple-compression"},
      {"http://[:1]/", "IPv6-invalid-compression"},
      {"http://[1:2:3]/", "IPv6-too-few-pieces"},
      {"http://[::1.2.3.256]/", "IPv4-in-IPv6-out-of-range-part"},
      {"http://[::1.2.3]/", "IPv4-in-IPv6-too-few-parts"},
      {"http://1.2.3.4.5/", "IPv4-too-many-parts"},
      {"http://1.2.3.09/", "IPv4-non-numeric-part"},
      {"http://256.1.1.1/", "IPv4-out-of-range-part"},
      {"http://4294967296/", "IPv4-out-of-range-part"},
      {"http://exa%00mple.org/", "domain-to-ASCII"},
      {"http://%FF.org/", "domain-to-ASCII"},
      {"http://\xE2\x80\xAE.org/", "domain-to-ASCII"},
      {"foo://exa mple/", "host-invalid-code-point"},
  };
  for (const auto& [input, error] : cases) {
    SCOPED_TRACE(input);
    const auto u = Url::parse(input);
    ASSERT_FALSE(u) << u->href();
    EXPECT_EQ(u.error().text, error);
  }
}

TEST(UrlParse, ComponentsOfTheParsedForm) {
  const auto u = Url::parse("HTTPS://Us%65r:p@ss@Example.ORG:443/a/./b/../c%2f?x=1&y#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_TRUE(u->is_special());
  EXPECT_EQ(u->username(), "Us%65r");
  EXPECT_EQ(u->password(), "p%40ss");
  EXPECT_EQ(u->host_kind(), HostKind::Domain);
  EXPECT_EQ(u->hostname(), "example.org");
  EXPECT_EQ(u->port(), std::nullopt);  // the default port is dropped
  EXPECT_FALSE(u->has_opaque_path());
  EXPECT_EQ(u->path_segments(), (std::vector<std::string>{"a", "c%2f"}));
  EXPECT_EQ(u->query(), "x=1&y");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_EQ(u->href_without_fragment(), "https://Us%65r:p%40ss@example.org/a/c%2f?x=1&y");

  const auto port = Url::parse("ws://127.1:8080");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->host_kind(), HostKind::Ipv4);
  EXPECT_EQ(port->port(), 8080);
  EXPECT_EQ(port->href(), "ws://127.0.0.1:8080/");

  // An empty query or fragment is kept apart from an absent one.
  const auto empty = Url::parse("http://[0:0::1]/?#");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->host_kind(), HostKind::Ipv6);
  EXPECT_EQ(empty->hostname(), "[::1]");
  EXPECT_EQ(empty->query(), "");
  EXPECT_EQ(empty->fragment(), "");
  EXPECT_EQ(empty->search(), "");
  EXPECT_EQ(empty->href(), "http://[::1]/?#");

  const auto opaque = Url::parse("mailto:Someone@Example.org?subject=hi");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(opaque->has_host());
  EXPECT_TRUE(opaque->has_opaque_path());
  EXPECT_TRUE(opaque->path_segments().empty());
  EXPECT_EQ(opaque->pathname(), "Someone@Example.org");
  EXPECT_EQ(opaque->origin(), "null");

  const auto file = Url::parse("file://localhost/C:/x");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host_kind(), HostKind::Empty);
  EXPECT_EQ(file->href(), "file:///C:/x");
  const auto other = Url::parse("foo://Host/x");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->host_kind(), HostKind::Opaque);
  EXPECT_EQ(other->hostname(), "Host");
}

TEST(UrlParse, JoinsOntoABase) {
  const auto base = Url::parse("https://cdn.example.org/live/manifest.json?v=1#top");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"build.zip", "https://cdn.example.org/live/build.zip"},
      {"../build.zip?x", "https://cdn.example.org/build.zip?x"},
      {"?v=2", "https://cdn.example.org/live/manifest.json?v=2"},
      {"#part", "https://cdn.example.org/live/manifest.json?v=1#part"},
      {"", "https://cdn.example.org/live/manifest.json?v=1"},
      {"\\\\other.example\\x", "https://other.example/x"},
      {"mailto:x", "mailto:x"},
  };
  for (const auto& [input, href] : cases) {
    SCOPED_TRACE(input);
    const auto u = Url::parse(input, *base);
    ASSERT_TRUE(u) << u.error().text;
    EXPECT_EQ(u->href(), href);
  }
}

TEST(UrlParse, InputThatIsNotUtf8IsReadWithReplacementCharacters) {
  // A lone continuation byte, a truncated sequence and an encoded surrogate: each becomes one
  // U+FFFD, which the path then percent-encodes.
  const auto u = Url::parse(
      "https://example.org/a\x80"
      "b\xE2\x82"
      "c\xED\xA0\x80");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathname(), "/a%EF%BF%BDb%EF%BF%BDc%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  // In a host the replacement character is no valid domain.
  EXPECT_FALSE(Url::parse("https://exa\xFFmple.org/"));
  // Bytes after a NUL still count.
  const std::string with_nul("https://example.org/a\0b", 23);
  const auto n = Url::parse(with_nul);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->pathname(), "/a%00b");
}

TEST(DomainToAscii, LowercasesAsciiAndMapsTheRest) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Example.ORG", "example.org"},
      {"xn--a", "xn--a"},  // ASCII is only lowercased, even where ToASCII would object
      {"B\xC3\xBC"
       "cher.de",
       "xn--bcher-kva.de"},
      {"\xEF\xBC\xA1.com", "a.com"},  // a full-width letter maps to its ASCII form
      {"-x.\xC3\x9F", "-x.xn--zca"},  // hyphen rules are not checked
      {"", std::nullopt},
      {"a b", std::nullopt},
      {"a%b", std::nullopt},
      {"\xE2\x80\x8D", std::nullopt},  // a lone joiner fails the joiner check
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const auto r = domain_to_ascii(input);
    if (expected) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, *expected);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

TEST(PercentDecode, DecodesEscapesAndTreatsABrokenOneByMode) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::string lenient;                // percent_decode
    std::optional<std::string> strict;  // percent_decode_strict
  };
  const Case cases[] = {
      {"", "", ""},
      {"a%20b", "a b", "a b"},
      {"%4a%4A", "JJ", "JJ"},
      {"a+b", "a+b", "a+b"},  // "+" is not a space here
      {"%00x", "\0x"s, "\0x"s},
      {"%FF%fe", "\xFF\xFE", "\xFF\xFE"},  // bytes, whether or not they are UTF-8
      {"%", "%", std::nullopt},
      {"a%2", "a%2", std::nullopt},
      {"%zz%41", "%zzA", std::nullopt},
      {"%%41", "%A", std::nullopt},
      {"%2541", "%41", "%41"},  // decoded once only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(percent_decode(c.input), c.lenient);
    EXPECT_EQ(percent_decode_strict(c.input), c.strict);
  }
}

}  // namespace
}  // namespace url
