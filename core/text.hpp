// Text helpers shared by the whole core: Unicode-aware trimming, the trimming of HTTP header
// values, ASCII lowercasing, UTF-8 checking and lossy decoding, control characters, code-point
// counting, quoting, and paths as text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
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

// The control characters (general category Cc), as one rule in two widths. The ASCII ones are
// C0 (U+0000 to U+001F) and DEL (U+007F), one byte each: what a TOML string must escape and
// double_quoted escapes. is_control adds C1 (U+0080 to U+009F), which terminals act on too
// (U+0085 breaks the line, U+009B starts an escape sequence): what a log line and a request
// header must not carry raw. TOML reads C1 unescaped, so the file form needs no more.
constexpr bool is_ascii_control(char32_t cp) {
  return cp < 0x20 || cp == 0x7f;
}
constexpr bool is_control(char32_t cp) {
  return is_ascii_control(cp) || (cp >= 0x80 && cp <= 0x9f);
}

// True when the text holds a code point for which is_control holds. Invalid UTF-8 bytes are not
// control characters.
bool has_control_character(std::string_view s);

// Decodes UTF-8, replacing each maximal invalid subsequence with U+FFFD (the WHATWG "decode"
// rule, also what browsers show).
std::string lossy_utf8(std::string_view s);

// Number of code points in valid UTF-8 (an invalid byte counts as one).
std::size_t count_code_points(std::string_view s);

// A path as the platform shows it, with anything that is not valid Unicode shown as U+FFFD.
std::string display_path(const std::filesystem::path& p);

// Paths are UTF-8 text in the launcher, converted at this one boundary: on POSIX systems a path
// is the text's bytes, on Windows the system's UTF-16 form of it.
std::filesystem::path path_from_utf8(std::string_view s);

// The path's text as UTF-8, or nothing when it is no Unicode text (bytes that are not UTF-8 on
// POSIX, an unpaired surrogate on Windows): such a path has no UTF-8 form to hand on, and the
// file formats and the page can carry nothing else.
std::optional<std::string> path_to_utf8(const std::filesystem::path& p);

// How a control character that has no escape of its own is written.
enum class QuoteStyle {
  debug,  // as a developer reads it: \u{1f}; \b and \f are written that way too
  toml,   // as a TOML basic string needs it: \b, \f, and \u001F for the others
};

// Appends the escape of the control character cp: \n, \r and \t, the others as style says.
void append_control_escape(std::string& out, char32_t cp, QuoteStyle style);

// A text in double quotes, with backslash escapes for the quote, the backslash and every ASCII
// control character (append_control_escape). Other bytes, C1 controls and invalid UTF-8
// included, pass through unchanged.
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
