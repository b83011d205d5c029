#include "core/text.hpp"

#include <gtest/gtest.h>

namespace zarn::text {
namespace {

TEST(Text, TrimsEachWhiteSpaceCodePoint) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  static_assert(std::size(white) == 25);
  for (char32_t cp : white) {
    SCOPED_TRACE(static_cast<unsigned>(cp));
    std::string ws;
    append_utf8(ws, cp);
    EXPECT_TRUE(is_white_space(cp));
    EXPECT_EQ(trim(ws + "a b" + ws + ws), "a b");
    EXPECT_EQ(trim_start(ws + "x" + ws), "x" + ws);
    EXPECT_EQ(trim_end(ws + "x" + ws), ws + "x");
    EXPECT_TRUE(is_blank(ws));
  }
  // Neighbours that are not White_Space: zero width space, BOM, next line's neighbours.
  for (char32_t cp : {0x200Bu, 0xFEFFu, 0x1Fu, 0x84u, 0x180Eu, 0x200Cu}) {
    std::string s;
    append_utf8(s, cp);
    EXPECT_FALSE(is_white_space(cp));
    EXPECT_EQ(trim(s), s);
  }
}

TEST(Text, TrimKeepsInvalidBytesAtTheEnds) {
  EXPECT_EQ(trim(" \xff x \xe2\x80"), "\xff x \xe2\x80");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("   "), "");
}

TEST(Text, HeaderValuesLoseOnlyAsciiBlanks) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t value with  inner blanks \t", "value with  inner blanks"},
      {"value\r\n", "value"},
      {"value \r \t", "value"},
      // A line's end is cut only at the end; at the start it is part of the value.
      {"\r\nvalue", "\r\nvalue"},
      // Other white space stays: a no-break space, an ideographic space, a vertical tab.
      {"\xc2\xa0value\xe3\x80\x80", "\xc2\xa0value\xe3\x80\x80"},
      {"\vvalue\f", "\vvalue\f"},
      {" \xff ", "\xff"},
      {" \t ", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(trim_header_value(in), out) << debug_quoted(in);
}

TEST(Text, LossyDecodingReplacesMaximalSubparts) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xffz", "a\xEF\xBF\xBDz"},
      {"\xe2\x82", "\xEF\xBF\xBD"},                              // truncated sequence: one mark
      {"\xe0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong: two marks
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three marks
      {"\xf0\x9f\x98", "\xEF\xBF\xBD"},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"\xc0\xaf", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(Text, CountsCodePointsAndLowercasesAscii) {
  EXPECT_EQ(count_code_points("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 4u);
  EXPECT_EQ(ascii_lowercase("AbC\xc3\x89"), "abc\xc3\x89");
}

TEST(Text, DisplayPath) {
  EXPECT_EQ(display_path("/a/b c"), "/a/b c");
  EXPECT_EQ(display_path(std::string("/a/\xfe")), "/a/\xEF\xBF\xBD");
}

// One rule for every caller, in two widths: the log and the token check refuse C1 too; TOML and
// the quoting leave it alone (a TOML file reads it unescaped, so the written form stays).
TEST(Text, ControlCharactersInTwoWidths) {
  struct Case {
    char32_t cp;
    bool ascii;    // is_ascii_control: double_quoted escapes it, TOML must not hold it raw
    bool unicode;  // is_control: the log escapes it, has_control_character finds it
  };
  const Case cases[] = {
      {0x00, true, true},     {0x09, true, true},      {0x0A, true, true},   {0x1F, true, true},
      {0x20, false, false},   {0x7E, false, false},    {0x7F, true, true},   {0x80, false, true},
      {0x85, false, true},    {0x9F, false, true},     {0xA0, false, false}, {0x2028, false, false},
      {0xFEFF, false, false}, {0x1F3AE, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.cp));
    EXPECT_EQ(is_ascii_control(c.cp), c.ascii);
    EXPECT_EQ(is_control(c.cp), c.unicode);
    std::string encoded;
    append_utf8(encoded, c.cp);
    EXPECT_EQ(has_control_character("a" + encoded + "b"), c.unicode);
    EXPECT_EQ(double_quoted(encoded, QuoteStyle::toml) == "\"" + encoded + "\"", !c.ascii);
  }
  // Bytes that are no UTF-8 are no control characters, and do not hide the one after them.
  EXPECT_FALSE(has_control_character("\xC2 \xFF\x85 \xE0\x80"));
  EXPECT_TRUE(has_control_character("\xE0\xC2\x85"));
}

TEST(Text, PathsAsUtf8) {
  EXPECT_EQ(path_from_utf8("games/\xC3\xA9t\xC3\xA9").native(), "games/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(path_to_utf8(path_from_utf8("games/\xC3\xA9t\xC3\xA9")), "games/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(path_to_utf8(std::filesystem::path()), "");
  // A path that is no UTF-8 text has no UTF-8 form: no file format or page could carry it.
  EXPECT_EQ(path_to_utf8(std::filesystem::path("bad\xFF")), std::nullopt);
  EXPECT_EQ(path_to_utf8(std::filesystem::path("\xC3")), std::nullopt);
}

TEST(Text, DoubleQuotedEscapesInEitherStyle) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::string debug;
    std::string toml;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")", R"("a \"b\" \\c")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"\b\f", R"("\u{8}\u{c}")", R"("\b\f")"},
      {"\0\x1f\x7f"s, R"("\u{0}\u{1f}\u{7f}")", R"("\u0000\u001F\u007F")"},
      {"\xC3\xA9\xFF\x80", "\"\xC3\xA9\xFF\x80\"", "\"\xC3\xA9\xFF\x80\""},  // bytes pass through
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(debug_quoted(c.input), c.debug);
    EXPECT_EQ(double_quoted(c.input, QuoteStyle::debug), c.debug);
    EXPECT_EQ(double_quoted(c.input, QuoteStyle::toml), c.toml);
  }
}

}  // namespace
}  // namespace zarn::text
