#include "lib/ascii/ascii.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AsciiTest, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Location", "location", true},
      {"%2E", "%2e", true},
      {"", "", true},
      {"location", "locatio", false},   // a prefix is not equal
      {"@", "`", false},                // the bytes just below 'A' and 'a' are not letters
      {"[", "{", false},                // nor those just past 'Z' and 'z'
      {"\xC3\x89", "\xC3\xA9", false},  // U+00C9 and U+00E9: no folding beyond ASCII
      {"\xC9", "\xE9", false},          // nor of Latin-1 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii::iequals(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
    EXPECT_EQ(ascii::iequals(c.b, c.a), c.equal) << c.b << " ~ " << c.a;
  }
}

}  // namespace
