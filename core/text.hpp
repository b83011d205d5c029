// Text helpers shared by the whole core: Unicode-aware trimming, the trimming of HTTP header
// values, ASCII lowercasing, UTF-8 checking and lossy decoding, code-point counting, quoting,
// and the display form of a path.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zarn::text {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes leading and trailing White_Space code points. Invalid UTF-8 at either end is kept
// (it is not white space). The result is a view into the argument.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Removes the blanks around an HTTP header value: spaces and tabs at either end, and carriage
// returns and line feeds left over from the line's end. Nothing else is removed, so a value's
// bytes beyond ASCII stay as they came, whatever they encode (a no-break space included).
std::string_view trim_header_value(std::string_view s);

// True when every character is a White_Space code point (also for the empty text).
inline bool is_blank(std::string_view s) {
  return trim(s).empty();
}

std::string ascii_lowercase(std::string_view s);

bool is_valid_utf8(std::string_view s);

// True when the text holds a control character (general category Cc: U+0000 to U+001F and
// U+007F to U+009F). Invalid UTF-8 bytes are not control characters.
bool has_control_character(std::string_view s);

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD (the WHATWG "decode"
// rule, also what browsers show).
std::string lossy_utf8(std::string_view s);

// Number of code points in valid UTF-8 (an invalid byte counts as one).
std::size_t count_code_points(std::string_view s);

// A path as the platform shows it, with anything that is not valid Unicode shown as U+FFFD.
std::string display_path(const std::filesystem::path& p);

// How double_quoted writes the control characters that have no escape of their own.
enum class QuoteStyle {
  debug,  // as a developer reads them: \u{1f}; \b and \f are written that way too
  toml,   // as a TOML basic string needs them: \b, \f, and \u001F for the others
};

// A text in double quotes, with backslash escapes for the quote, the backslash, \n, \r, \t and
// every other control character (U+0000 to U+001F and U+007F), written as style says. Other
// bytes, invalid UTF-8 included, pass through unchanged.
std::string double_quoted(std::string_view s, QuoteStyle style);

// A text quoted the way a developer reads it: double_quoted in the debug style.
std::string debug_quoted(std::string_view s);

// Decodes one UTF-8 sequence at the start of s. Returns the code point and its length in bytes,
// or length 0 when the bytes at the start are not a valid sequence.
struct Decoded {
  char32_t cp;
  std::size_t length;
};
Decoded decode_utf8(std::string_view s);

// Appends the UTF-8 encoding of cp (a Unicode scalar value) to out.
void append_utf8(std::string& out, char32_t cp);

}  // namespace zarn::text
