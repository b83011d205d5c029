/*
 * Checks how Version parses text, reports the first bad component, orders versions and converts to
 * and from JSON. The helper `v` turns a string into a Version for the ordering checks, and each
 * table drives one loop of assertions.
 */
#include "core/version.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

Version v(std::string_view s) {
  auto r = Version::parse(s);
  EXPECT_TRUE(r.has_value()) << s;
  // A failed parse is already recorded by the EXPECT above, so a fallback value is returned to let
  // the calling loop keep running.
  return r.value_or(Version{{0}, std::nullopt, "0"});
}

TEST(Version, ParsesTheDocumentedForms) {
  struct Case {
    std::string input;
    std::vector<std::uint64_t> components;
    std::optional<std::string> pre;
    std::string raw;
  };
  // Rows cover a leading v or V, any number of components, leading zeros, and a raw text that
  // keeps the input after outer Unicode white space is trimmed. They also cover the 64-bit
  // maximum, build text after '+' dropped from pre_release but kept in raw, a bare trailing '-'
  // giving no pre-release, and spaces and slashes allowed in a pre-release.
  const Case cases[] = {
      {"v1.2.3", {1, 2, 3}, std::nullopt, "v1.2.3"},
      {"V1.2.3", {1, 2, 3}, std::nullopt, "V1.2.3"},
      {"1", {1}, std::nullopt, "1"},
      {"1.2.3.4.5", {1, 2, 3, 4, 5}, std::nullopt, "1.2.3.4.5"},
      {"2.0.0-beta.1+build.5", {2, 0, 0}, "beta.1", "2.0.0-beta.1+build.5"},
      {"1.0+build-5", {1, 0}, std::nullopt, "1.0+build-5"},
      {"1.0-rc-1", {1, 0}, "rc-1", "1.0-rc-1"},
      {"1.2-", {1, 2}, std::nullopt, "1.2-"},
      {"007", {7}, std::nullopt, "007"},
      {" \t1.2.3\u3000\n", {1, 2, 3}, std::nullopt, "1.2.3"},
      {"18446744073709551615", {18446744073709551615ull}, std::nullopt, "18446744073709551615"},
      {"1.0-a b/c", {1, 0}, "a b/c", "1.0-a b/c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto r = Version::parse(c.input);
    // The streamed message is built only when the assertion fails, so error() is read only on an
    // error result.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->components, c.components);
    EXPECT_EQ(r->pre_release, c.pre);
    EXPECT_EQ(r->raw, c.raw);
    EXPECT_EQ(r->display(), c.raw);
  }
}

TEST(Version, RejectsWithTheFirstBadPiece) {
  // Each expected message shows the trimmed input and the first component that failed. An empty
  // component leaves two spaces before "in", and the value one past the 64-bit maximum is
  // rejected.
  const std::pair<std::string, std::string> cases[] = {
      {"", "manifest error: version string is empty"},
      {" \u00a0\t", "manifest error: version string is empty"},
      {"vv1", "manifest error: invalid version component v1 in vv1"},
      {"v", "manifest error: invalid version component  in v"},
      {"-beta", "manifest error: invalid version component  in -beta"},
      {"1..2", "manifest error: invalid version component  in 1..2"},
      {"1.x", "manifest error: invalid version component x in 1.x"},
      {"1.x.y", "manifest error: invalid version component x in 1.x.y"},
      {" 1.+2 ", "manifest error: invalid version component  in 1.+2"},
      {"18446744073709551616",
       "manifest error: invalid version component 18446744073709551616 in 18446744073709551616"},
      {"1.-2", "manifest error: invalid version component  in 1.-2"},
      {"+1", "manifest error: invalid version component  in +1"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    auto r = Version::parse(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), message);
    // Every rejection here is reported as a manifest error.
    EXPECT_EQ(r.error().kind(), LauncherError::Kind::Manifest);
  }
}

TEST(Version, Order) {
  // Each row: a < b.
  const std::pair<std::string, std::string> less[] = {
      {"1.9", "1.10"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-1", "1.0.0-alpha"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-B", "1.0.0-a"},
      {"1.0.0-beta-10", "1.0.0-beta-2"},
      {"1.0.0-9", "1.0.0-18446744073709551616"},
      {"1.0.0-18446744073709551615", "1.0.0-a"},
      {"1.0.0-a", "1.0.0-a."},
      {"1.0.0-2", "1.0.0-10"},
      {"0.2.4", "0.2.5"},
      {"0.2.4", "0.3"},
      {"0.2.4", "1"},
      {"1.0.0-.a", "1.0.0-"},  // "1.0.0-" has no pre-release, so it is the release
  };
  for (const auto& [a, b] : less) {
    SCOPED_TRACE(a + " < " + b);
    // Both operators and inequality are checked, so each direction of the comparison is covered.
    EXPECT_LT(v(a), v(b));
    EXPECT_GT(v(b), v(a));
    EXPECT_NE(v(a), v(b));
  }
  const std::pair<std::string, std::string> equal[] = {
      {"1.2", "1.2.0"},
      {"v1.0", "1.0"},
      {"1.0+a", "1.0+b"},
      {"1.2.3+build.7", "1.2.3"},
      {"1.0.0-rc.01", "1.0.0-rc.1"},
      {"0.2.4", "0.2.4.0"},
      {"0.2.4", "v0.2.4"},
  };
  for (const auto& [a, b] : equal) {
    SCOPED_TRACE(a + " == " + b);
    EXPECT_EQ(v(a), v(b));
    EXPECT_EQ(Version::cmp(v(a), v(b)), std::strong_ordering::equal);
  }
  // Equality ignores build text, yet display still returns the raw input.
  EXPECT_EQ(v("1.2.3+build.7").display(), "1.2.3+build.7");
}

TEST(Version, Json) {
  // from_json accepts only a JSON string. The parsed value serializes back to exactly its raw
  // text, and parse errors keep their manifest message.
  auto parsed = Version::from_json(nlohmann::json("v2.0-rc.1"));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->raw, "v2.0-rc.1");
  nlohmann::ordered_json j = *parsed;
  EXPECT_EQ(j.dump(), "\"v2.0-rc.1\"");
  auto bad = Version::from_json(nlohmann::json("1.x"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "manifest error: invalid version component x in 1.x");
  EXPECT_FALSE(Version::from_json(nlohmann::json(5)).has_value());
}

}  // namespace
}  // namespace zarn
