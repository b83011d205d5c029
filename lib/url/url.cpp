/*
 * Parses URL strings into Url values and serializes them back to text. Parser::run repairs invalid
 * UTF-8, trims the input and drops tabs and newlines, then Parser::parse runs a byte-by-byte state
 * machine that fills the Url's scheme, credentials, host, port, path, query and fragment. Host
 * text goes to parse_host, which picks IPv6, opaque, domain (through ICU's UTS #46 processing for
 * non-ASCII text) or IPv4 parsing. Percent-encode sets are byte predicates handed to
 * percent_encode. A base Url, when given, is only read, to fill in what a relative reference
 * leaves out. The Url accessors at the end rebuild text from the stored fields.
 */
#include "lib/url/url.hpp"

#include <array>
#include <cstddef>
#include <limits>
#include <utility>

#include <unicode/uidna.h>

#include "lib/ascii/ascii.hpp"

namespace url {

namespace {

// ---------------------------------------------------------------------------------------------
// Characters and bytes

bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Precondition: c is a hex digit, and every caller checks is_ascii_hex first; 'b' and 'B' both
// give 11.
int hex_value(char c) {
  if (is_ascii_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return c - 'A' + 10;
}
unsigned char byte(char c) {
  return static_cast<unsigned char>(c);
}

// Length of the valid UTF-8 sequence at the start of s, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s) {
  // s must not be empty because s[0] is read unchecked; both callers pass a suffix that starts at
  // an in-range index.
  const unsigned char b0 = byte(s[0]);
  if (b0 < 0x80)
    return 1;
  std::size_t len;
  // lo and hi bound only the second byte. They narrow for E0, ED, F0 and F4 to reject overlong
  // forms, surrogates and values above U+10FFFF; for example E0 80 80 fails because 80 is below
  // A0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    // C0, C1, F5..FF and a lone continuation byte 80..BF never start a valid sequence.
    return 0;
  }
  if (s.size() < len) {
    // A truncated sequence: still invalid, but only the bytes that fit the pattern belong to it.
    return 0;
  }
  if (byte(s[1]) < lo || byte(s[1]) > hi)
    return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (byte(s[i]) < 0x80 || byte(s[i]) > 0xBF)
      return 0;
  }
  return len;
}

// Walks whole sequences from the start; empty input counts as valid.
bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s.substr(i));
    if (n == 0)
      return false;
    i += n;
  }
  return true;
}

// The parser reads a string of Unicode scalar values. Invalid UTF-8 is read the way a browser
// decodes bytes: every maximal invalid subsequence becomes one U+FFFD.
std::string to_scalar_values(std::string_view s) {
  // Valid input is returned unchanged, so the repair loop below runs only when at least one byte
  // is bad.
  if (is_valid_utf8(s))
    return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = utf8_sequence_length(s.substr(i));
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    // Skip the longest prefix of a sequence that could have been valid, then one U+FFFD.
    const unsigned char b0 = byte(s[i]);
    // Trace for bytes E0 A0 41: want is 3, and A0 fits E0's raised lower bound, so skip becomes 2;
    // 41 breaks the loop, so one U+FFFD replaces E0 A0 and 41 is read next as 'A'.
    std::size_t skip = 1;
    // want stays 0 for a byte that cannot lead a sequence, so such a byte skips only itself.
    std::size_t want = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      want = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      want = 3;
      if (b0 == 0xE0)
        lo = 0xA0;
      if (b0 == 0xED)
        hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      want = 4;
      if (b0 == 0xF0)
        lo = 0x90;
      if (b0 == 0xF4)
        hi = 0x8F;
    }
    // The bounds repeat those in utf8_sequence_length, and i + k < s.size() stops at the end, so a
    // sequence truncated at the end of input collapses into a single U+FFFD.
    for (std::size_t k = 1; k < want && i + k < s.size(); ++k) {
      const unsigned char b = byte(s[i + k]);
      const unsigned char l = k == 1 ? lo : 0x80;
      const unsigned char h = k == 1 ? hi : 0xBF;
      if (b < l || b > h)
        break;
      skip = k + 1;
    }
    // EF BF BD is U+FFFD in UTF-8.
    out.append("\xEF\xBF\xBD");
    i += skip;
  }
  return out;
}

// Percent-encode sets, as predicates on one byte of UTF-8. Every set holds all non-ASCII code
// points, so testing a code point's UTF-8 bytes one by one gives the same result as testing the
// code point.
bool in_c0_control_set(unsigned char b) {
  // Besides the C0 controls this takes 0x7F and every byte from 0x80 to 0xFF, which is what puts
  // all non-ASCII code points in every set built on it.
  return b < 0x20 || b > 0x7E;
}
bool in_fragment_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
}
bool in_query_set(unsigned char b) {
  return in_c0_control_set(b) || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
}
bool in_special_query_set(unsigned char b) {
  // Special schemes also encode the apostrophe, so a query a'b becomes a%27b.
  return in_query_set(b) || b == '\'';
}
bool in_path_set(unsigned char b) {
  return in_query_set(b) || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
}
bool in_userinfo_set(unsigned char b) {
  // The range '[' to ']' covers '[', the backslash and ']'.
  return in_path_set(b) || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
         (b >= '[' && b <= ']') || b == '|';
}

using EncodeSet = bool (*)(unsigned char);

// Uppercase hex, high nibble first: 0xC3 becomes %C3 and 0x20 becomes %20.
void percent_encode_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// Appends to out rather than replacing it, so callers can build a field byte by byte. A multi-byte
// character is encoded one escape per byte, e.g. U+00E9 (C3 A9) becomes %C3%A9.
void percent_encode(std::string& out, std::string_view utf8, EncodeSet set) {
  for (char c : utf8) {
    if (set(byte(c))) {
      percent_encode_byte(out, byte(c));
    } else {
      out.push_back(c);
    }
  }
}

// Both percent-decoders in one loop: with strict set, a "%" that does not start an escape ends
// the decoding with nullopt; without it, that "%" is kept as it is.
std::optional<std::string> decode_escapes(std::string_view s, bool strict) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An escape needs '%' and two hex digits in either case: %41 gives 'A', while %4 at the end of
    // the input is not an escape. Decoded bytes are not checked for UTF-8 here.
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex(s[i + 1]) && is_ascii_hex(s[i + 2])) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else if (s[i] == '%' && strict) {
      return std::nullopt;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (byte(c) >= 0x80)
      return false;
  }
  return true;
}

// The bytes no host may hold in any form. '%' is not among them, so an opaque host can carry
// escapes.
bool is_forbidden_host_code_point(unsigned char b) {
  switch (b) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char b) {
  // A converted domain is held to more than an opaque host: it also rejects every C0 control, '%'
  // and DEL.
  return is_forbidden_host_code_point(b) || b <= 0x1F || b == '%' || b == 0x7F;
}

// ---------------------------------------------------------------------------------------------
// Schemes

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};
constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// Linear search with exact comparison, so the scheme must already be lowercase; the parser
// lowercases it while scanning.
bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme)
      return true;
  }
  return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme)
      return s.default_port;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Hosts

tl::unexpected<ParseError> failure(std::string_view name) {
  return tl::unexpected<ParseError>(ParseError{std::string(name)});
}

// A host kind plus its serialized text, ready to store in the Url: IPv6 text includes the brackets
// and IPv4 text is dotted decimal.
struct ParsedHost {
  HostKind kind;
  std::string text;  // serialized
};

// Writes the four bytes, most significant first; 0x7F000001 gives 127.0.0.1.
std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0)
      out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The longest run of two or more zero pieces (the first one on a tie) is compressed to "::".
  std::optional<std::size_t> compress;
  // longest starts at 1, so a lone zero piece is never compressed.
  std::size_t longest = 1;
  // Trace for pieces 1,0,0,2,0,0,0,3: the run at 1..2 (length 2) is taken first, then the run at
  // 4..6 (length 3) replaces it, so compress becomes 4.
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0)
      ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // ignore0 skips the zero pieces that follow the compressed position and is cleared by the first
  // non-zero piece.
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0)
      continue;
    ignore0 = false;
    // The previous piece already wrote its ':', so one more is enough except at index 0. The
    // pieces above serialize as 1:0:0:2::3, and all zeros followed by 1 as ::1.
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const std::uint16_t v = pieces[i];
    bool started = false;
    // Lowercase hex without leading zeros; shift == 0 forces a digit, so a zero piece prints as 0.
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7)
      out.push_back(':');
  }
  return out;
}

// input is the text between the brackets. Pieces are filled left to right; when '::' appears,
// compress marks where the zeros belong, and at the end the pieces after it are moved to the back
// of the address.
Result<ParsedHost> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // c returns the byte at a position, or -1 past the end, so every lookahead stays in range.
  const auto c = [&](std::size_t at) -> int { return at < input.size() ? byte(input[at]) : -1; };

  // A leading '::' counts as the compression; a single leading ':' fails.
  if (c(p) == ':') {
    if (c(p + 1) != ':')
      return failure("IPv6-invalid-compression");
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c(p) != -1) {
    if (piece_index == 8)
      return failure("IPv6-too-many-pieces");
    if (c(p) == ':') {
      // A second compression fails, as in 1::2::3.
      if (compress)
        return failure("IPv6-multiple-compression");
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece. A fifth digit is left unread and fails below as an
    // invalid code point, so 12345 is rejected.
    while (length < 4 && c(p) != -1 && is_ascii_hex(static_cast<char>(c(p)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(c(p))));
      ++p;
      ++length;
    }
    // A '.' means the digits just read begin an embedded IPv4 address. The pointer goes back to
    // reread them as decimal, and that address must fit in the last two pieces.
    if (c(p) == '.') {
      if (length == 0)
        return failure("IPv4-in-IPv6-invalid-code-point");
      p -= length;
      if (piece_index > 6)
        return failure("IPv4-in-IPv6-too-many-pieces");
      int numbers_seen = 0;
      while (c(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return failure("IPv4-in-IPv6-invalid-code-point");
          }
        }
        if (c(p) == -1 || !is_ascii_digit(static_cast<char>(c(p)))) {
          return failure("IPv4-in-IPv6-invalid-code-point");
        }
        while (c(p) != -1 && is_ascii_digit(static_cast<char>(c(p)))) {
          const unsigned number = static_cast<unsigned>(c(p) - '0');
          // A part may not have a leading zero: after a first digit 0 any further digit fails, so
          // 01 is rejected but 0 is accepted.
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return failure("IPv4-in-IPv6-invalid-code-point");
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255)
            return failure("IPv4-in-IPv6-out-of-range-part");
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
          ++piece_index;
      }
      if (numbers_seen != 4)
        return failure("IPv4-in-IPv6-too-few-parts");
      // The inner loop has read the rest of the input, so the outer loop ends here.
      break;
    }
    // A ':' must be followed by more input, so a trailing single ':' fails.
    if (c(p) == ':') {
      ++p;
      if (c(p) == -1)
        return failure("IPv6-invalid-code-point");
    } else if (c(p) != -1) {
      return failure("IPv6-invalid-code-point");
    }
    // value is at most 0xFFFF because of the four-digit limit.
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Trace for ::1: compress is 1 and piece_index is 2, so swaps is 1 and address[1] (the 1) is
  // swapped into address[7], leaving seven zeros and then 1.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return failure("IPv6-too-few-pieces");
  }
  return ParsedHost{HostKind::Ipv6, "[" + serialize_ipv6(address) + "]"};
}

// One part of a dotted IPv4 address in decimal, octal ("0" prefix) or hexadecimal ("0x").
// Values are capped just above 2^32, which is enough to tell every out-of-range part.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // Empty text is not a number, and parse_ipv4 reports it as a non-numeric part.
  if (input.empty())
    return std::nullopt;
  unsigned radix = 10;
  // Examples: 0x1F gives 31, 010 gives 8 as octal, a lone 0 stays decimal 0, and 09 fails because
  // 9 is not an octal digit.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare prefix such as 0x counts as zero.
  if (input.empty())
    return 0;
  // Clamping keeps value * 16 inside 64 bits while leaving any too-large value above every limit
  // in parse_ipv4, so it is still rejected there.
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char ch : input) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex(ch)) {
      digit = static_cast<unsigned>(hex_value(ch));
    } else if (radix == 10 && is_ascii_digit(ch)) {
      digit = static_cast<unsigned>(ch - '0');
    } else if (radix == 8 && ch >= '0' && ch <= '7') {
      digit = static_cast<unsigned>(ch - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kCap)
      value = kCap;
  }
  return value;
}

// Always returns at least one part and keeps empty parts: a..b gives a, empty, b, and a trailing
// dot gives a final empty part.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1)
      return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last)
      all_digits = all_digits && is_ascii_digit(ch);
    if (all_digits)
      return true;
  }
  // Reached for labels such as 0x1f, which are not all digits but still parse as a number.
  return parse_ipv4_number(last).has_value();
}

// Called only after ends_in_a_number, so foo.0x10 fails here on its non-numeric first part instead
// of becoming a domain.
Result<ParsedHost> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1)
    parts.pop_back();
  if (parts.size() > 4)
    return failure("IPv4-too-many-parts");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n)
      return failure("IPv4-non-numeric-part");
    numbers.push_back(*n);
  }
  // Each part except the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255)
      return failure("IPv4-out-of-range-part");
  }
  // With n parts the last part gets 5 - n bytes: four parts allow values below 256, one part
  // allows values below 2^32. Trace for 192.168.1: the limit is 2^16, and 192<<24 + 168<<16 + 1
  // serializes as 192.168.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit)
    return failure("IPv4-out-of-range-part");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    ipv4 += numbers[i] << (8 * (3 - i));
  }
  return ParsedHost{HostKind::Ipv4, serialize_ipv4(static_cast<std::uint32_t>(ipv4))};
}

// Used for non-special schemes. The host stays text, with only C0 controls, DEL and non-ASCII
// bytes percent-encoded, and an empty result becomes an empty host rather than an error.
Result<ParsedHost> parse_opaque_host(std::string_view input) {
  for (char ch : input) {
    if (is_forbidden_host_code_point(byte(ch)))
      return failure("host-invalid-code-point");
  }
  std::string out;
  percent_encode(out, input, in_c0_control_set);
  return ParsedHost{out.empty() ? HostKind::Empty : HostKind::Opaque, std::move(out)};
}

// The UTS #46 processor the host parser uses. ICU's UTS46 object is immutable after creation and
// documented as safe to share between threads.
const UIDNA* uts46() {
  // Created on the first call only. A failed creation is kept as nullptr, so every later non-ASCII
  // domain fails as well.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors that UTS #46 records only for checks a URL host does not make: hyphen placement and
// the DNS length limits.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Converts a non-ASCII UTF-8 domain through ICU. Any ICU failure, or any label error outside the
// ignored set, fails the host.
Result<std::string> unicode_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr)
    return failure("domain-to-ASCII");
  // ICU takes 32-bit lengths; no host comes near that size.
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 8)) {
    return failure("domain-to-ASCII");
  }
  // The first guess allows four output bytes per input byte plus slack; the size limit above keeps
  // this inside the int32 range passed to ICU.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU reports the length it needs, so the buffer is resized with one spare byte
    // and the call is repeated once. A second overflow counts as failure.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status))
      return failure("domain-to-ASCII");
    if ((info.errors & ~kIgnoredIdnaErrors) != 0)
      return failure("domain-to-ASCII");
    // n is the written length, and the unused capacity is dropped.
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return failure("domain-to-ASCII");
}

// is_opaque is set for non-special schemes. Bracketed text is always parsed as IPv6. Other text in
// a special URL goes through percent-decoding and IDNA conversion, then the IPv4 check.
Result<ParsedHost> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A leading '[' needs a final ']', and both brackets are removed before IPv6 parsing.
    if (input.back() != ']' || input.size() < 2)
      return failure("IPv6-unclosed");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque)
    return parse_opaque_host(input);
  // Decoding comes before conversion, so %41.com becomes A.com and then a.com.
  const std::string domain = percent_decode(input);
  // Bytes that are not UTF-8 would decode to U+FFFD, which no domain may hold.
  if (!is_valid_utf8(domain))
    return failure("domain-to-ASCII");
  auto ascii = domain_to_ascii(domain);
  if (!ascii)
    return tl::unexpected(std::move(ascii).error());
  // A domain that ends in a number must be a valid IPv4 address, or the whole host fails.
  if (ends_in_a_number(*ascii))
    return parse_ipv4(*ascii);
  return ParsedHost{HostKind::Domain, std::move(*ascii)};
}

// ---------------------------------------------------------------------------------------------
// Paths

bool is_windows_drive_letter(std::string_view s) {
  // A letter followed by ':' or '|': C| and c: qualify, while C:/ does not because its length is
  // 3.
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
// Examples: c:/x, c|?q and a bare c: are true; c:x is false because its third byte is not a
// separator.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot_segment(std::string_view s) {
  // The escape matches in either case, so %2E and %2e both count as a dot.
  return s == "." || ascii::iequals(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii::iequals(s, ".%2e") || ascii::iequals(s, "%2e.") ||
         ascii::iequals(s, "%2e%2e");
}

}  // namespace

std::string percent_decode(std::string_view s) {
  // decode_escapes returns nullopt only in strict mode, so this dereference never meets an empty
  // optional.
  return *decode_escapes(s, false);
}

std::optional<std::string> percent_decode_strict(std::string_view s) {
  // Returns nullopt as soon as any '%' does not start a valid escape.
  return decode_escapes(s, true);
}

// Pure ASCII skips ICU and is only lowercased, so ExAmple.COM becomes example.com. Either way the
// result must be non-empty and free of forbidden domain code points.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    result = ascii::lowercase(domain);
  } else {
    auto converted = unicode_to_ascii(domain);
    if (!converted)
      return converted;
    result = std::move(*converted);
  }
  if (result.empty())
    return failure("domain-to-ASCII");
  for (char ch : result) {
    if (is_forbidden_domain_code_point(byte(ch)))
      return failure("domain-to-ASCII");
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// The state machine: the basic URL parser of the URL Standard, section 4.4 "URL parsing"
// (https://url.spec.whatwg.org/#concept-basic-url-parser), without encoding or state overrides.
// Each case of Parser::parse is one state of the algorithm and names its anchor in the Standard,
// so a reader can hold the case against the state's steps. The pointer moves over the bytes of
// the UTF-8 input rather than over code points; see c().

class Parser {
 public:
  // Cleans the raw input and runs one parser over it; base may be null for an absolute parse.
  static Result<Url> run(std::string_view raw, const Url* base);

 private:
  // One value per parser state; state_ holds the current one between iterations of parse.
  enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
  };

  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}
  Result<Url> parse();

  // The code point at the pointer (here: the byte), or -1 at the end of the input.
  int c() const { return at(pointer_); }
  // A signed index lets a state step the pointer back to -1, before the first byte, and read -1
  // there instead of indexing out of range.
  int at(std::ptrdiff_t i) const {
    const auto index = static_cast<std::size_t>(i);
    return i >= 0 && index < input_.size() ? byte(input_[index]) : -1;
  }
  // The input after the current byte; empty at or past the end.
  std::string_view remaining() const {
    const std::size_t next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // The input from the current byte onward, used for the drive-letter lookahead.
  std::string_view from_pointer() const {
    const std::size_t here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  bool remaining_starts_with_two_hex() const {
    const auto r = remaining();
    return r.size() >= 2 && is_ascii_hex(r[0]) && is_ascii_hex(r[1]);
  }

  void shorten_path() {
    auto& path = url_.path_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty())
      path.pop_back();
  }
  void set_host(ParsedHost host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.text);
  }
  void set_empty_host() {
    url_.host_kind_ = HostKind::Empty;
    url_.host_.clear();
  }
  // Requires a non-null base_; each state that calls this or copy_authority_from_base has already
  // checked for a base or is reached only after such a check.
  void copy_host_from_base() {
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
  }
  // Used when a relative reference brings no authority of its own: credentials, host and port all
  // come from the base.
  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    copy_host_from_base();
    url_.port_ = base_->port_;
  }

  // The cleaned input; pointer_ indexes its bytes.
  std::string input_;
  // Read-only base for relative references, or null; the parser does not own it.
  const Url* base_;
  // The result under construction, moved out when parsing ends.
  Url url_;
  State state_ = State::SchemeStart;
  // Text gathered by the current state: the scheme, authority, host, port digits, a path segment
  // or the query. Each state clears it when it hands the text on.
  std::string buffer_;
  // at_sign_seen_ records an earlier '@' in the authority, inside_brackets_ an open '[' whose
  // colons must not end the host, and password_token_seen_ the ':' that switches from username to
  // password.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // Signed so that states can step back to -1; the loop's increment then lands on byte 0.
  std::ptrdiff_t pointer_ = 0;
};

Result<Url> Parser::run(std::string_view raw, const Url* base) {
  // Invalid UTF-8 is replaced first, so every later step sees valid UTF-8 bytes.
  std::string input = to_scalar_values(raw);
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  std::size_t begin = 0, end = input.size();
  // Any byte up to 0x20 counts, so trimming removes C0 controls and the space but never touches a
  // non-ASCII byte.
  while (begin < end && byte(input[begin]) <= 0x20)
    ++begin;
  while (end > begin && byte(input[end - 1]) <= 0x20)
    --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char ch = input[i];
    if (ch != '\t' && ch != '\n' && ch != '\r')
      cleaned.push_back(ch);
  }
  Parser parser(std::move(cleaned), base);
  return parser.parse();
}

Result<Url> Parser::parse() {
  // Each iteration handles one byte, or the end as -1, in the current state and then advances. A
  // state that wants the next state to see the same byte decrements pointer_ first.
  for (;; ++pointer_) {
    const int ch = c();
    switch (state_) {
      // Scheme start state (#scheme-start-state).
      case State::SchemeStart:
        // Input that does not begin with a letter is reparsed from its first byte as a reference
        // without a scheme.
        if (ch != -1 && is_ascii_alpha(static_cast<char>(ch))) {
          buffer_.push_back(ascii::lower(static_cast<char>(ch)));
          state_ = State::Scheme;
        } else {
          state_ = State::NoScheme;
          --pointer_;
        }
        break;

      // Scheme state (#scheme-state).
      case State::Scheme:
        if (ch != -1 &&
            (is_ascii_alnum(static_cast<char>(ch)) || ch == '+' || ch == '-' || ch == '.')) {
          buffer_.push_back(ascii::lower(static_cast<char>(ch)));
        } else if (ch == ':') {
          // The scheme is fixed once ':' arrives, and is_special below depends on it.
          url_.scheme_ = std::move(buffer_);
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::File;
          } else if (url_.is_special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state_ = State::SpecialRelativeOrAuthority;
          } else if (url_.is_special()) {
            state_ = State::SpecialAuthoritySlashes;
          } else if (!remaining().empty() && remaining().front() == '/') {
            state_ = State::PathOrAuthority;
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            url_.opaque_.clear();
            state_ = State::OpaquePath;
          }
        } else {
          // Not a scheme after all, as in a/b:c reaching '/', or the input ended without ':'. The
          // buffer is dropped and parsing starts over at byte 0 in NoScheme, since the loop
          // increments -1 to 0.
          buffer_.clear();
          state_ = State::NoScheme;
          pointer_ = -1;
        }
        break;

      // No scheme state (#no-scheme-state).
      case State::NoScheme:
        // With no base, or with an opaque-path base and anything but a fragment, there is nothing
        // to resolve against.
        if (base_ == nullptr || (base_->opaque_path_ && ch != '#')) {
          return failure("missing-scheme-non-relative-URL");
        } else if (base_->opaque_path_ && ch == '#') {
          // #x against an opaque-path base keeps the base's scheme, opaque path and query and
          // replaces only the fragment.
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.opaque_ = base_->opaque_;
          url_.query_ = base_->query_;
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (base_->scheme_ != "file") {
          state_ = State::Relative;
          --pointer_;
        } else {
          state_ = State::File;
          --pointer_;
        }
        break;

      // Special relative or authority state (#special-relative-or-authority-state).
      case State::SpecialRelativeOrAuthority:
        // Two slashes start a new authority; anything else is resolved against the base. For
        // example http:/x with an http base keeps the base host and gets the path /x.
        if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::Relative;
          --pointer_;
        }
        break;

      // Path or authority state (#path-or-authority-state).
      case State::PathOrAuthority:
        if (ch == '/') {
          state_ = State::Authority;
        } else {
          state_ = State::Path;
          --pointer_;
        }
        break;

      // Relative state (#relative-state).
      case State::Relative:
        url_.scheme_ = base_->scheme_;
        if (ch == '/') {
          state_ = State::RelativeSlash;
        } else if (url_.is_special() && ch == '\\') {
          state_ = State::RelativeSlash;
        } else {
          // Anything else keeps the base's authority, path and query. At the end of input nothing
          // more changes, so an empty reference resolves to the base without its fragment.
          copy_authority_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = std::string();
            state_ = State::Query;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          } else if (ch != -1) {
            // A path segment replaces the base's last one: base /a/b with input c shortens to /a,
            // the path state then appends c to give /a/c, and the base query is dropped.
            url_.query_.reset();
            shorten_path();
            state_ = State::Path;
            --pointer_;
          }
        }
        break;

      // Relative slash state (#relative-slash-state).
      case State::RelativeSlash:
        // For special schemes a second '/' or backslash starts an authority, for others only '/'.
        // Otherwise the base authority is kept and the path is absolute.
        if (url_.is_special() && (ch == '/' || ch == '\\')) {
          state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (ch == '/') {
          state_ = State::Authority;
        } else {
          copy_authority_from_base();
          state_ = State::Path;
          --pointer_;
        }
        break;

      // Special authority slashes state (#special-authority-slashes-state).
      case State::SpecialAuthoritySlashes:
        // Both outcomes reach the ignore-slashes state. Exactly two slashes are skipped here;
        // otherwise the current byte is re-read there, so http:example.com still finds its host.
        if (ch == '/' && !remaining().empty() && remaining().front() == '/') {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state_ = State::SpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      // Special authority ignore slashes state (#special-authority-ignore-slashes-state).
      case State::SpecialAuthorityIgnoreSlashes:
        if (ch != '/' && ch != '\\') {
          state_ = State::Authority;
          --pointer_;
        }
        break;

      // Authority state (#authority-state).
      case State::Authority:
        if (ch == '@') {
          // Everything before the last '@' is userinfo. An earlier '@' is restored as %40 at the
          // front of the new chunk, so a@b@host gives the username a%40b.
          if (at_sign_seen_)
            buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            // Only the first ':' across all chunks splits username from password; later colons are
            // encoded, so u:p:q@h gives the password p%3Aq.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode(password_token_seen_ ? url_.password_ : url_.username_,
                           std::string_view(&b, 1), in_userinfo_set);
          }
          buffer_.clear();
        } else if (ch == -1 || ch == '/' || ch == '?' || ch == '#' ||
                   (url_.is_special() && ch == '\\')) {
          if (at_sign_seen_ && buffer_.empty())
            return failure("host-missing");
          // Rewinds to just before the buffered text, so the host state re-reads what follows the
          // last '@', or the whole authority when there was none. For user@host/ the pointer moves
          // back five bytes onto '@', and the loop's increment resumes at h.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::Host;
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // Host state and hostname state (#host-state), one state here: without a state override
      // the two run the same steps.
      case State::Host:
        // Inside brackets a ':' belongs to the IPv6 address, not to the port.
        if (ch == ':' && !inside_brackets_) {
          if (buffer_.empty())
            return failure("host-missing");
          auto host = parse_host(buffer_, !url_.is_special());
          if (!host)
            return tl::unexpected(std::move(host).error());
          set_host(std::move(*host));
          buffer_.clear();
          state_ = State::Port;
        } else if (ch == -1 || ch == '/' || ch == '?' || ch == '#' ||
                   (url_.is_special() && ch == '\\')) {
          // Stepped back so that the path start state sees the terminator.
          --pointer_;
          // Only special schemes require a host; a non-special empty host parses as an empty
          // opaque host.
          if (url_.is_special() && buffer_.empty())
            return failure("host-missing");
          auto host = parse_host(buffer_, !url_.is_special());
          if (!host)
            return tl::unexpected(std::move(host).error());
          set_host(std::move(*host));
          buffer_.clear();
          state_ = State::PathStart;
        } else {
          if (ch == '[')
            inside_brackets_ = true;
          if (ch == ']')
            inside_brackets_ = false;
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // Port state (#port-state).
      case State::Port:
        if (ch != -1 && is_ascii_digit(static_cast<char>(ch))) {
          buffer_.push_back(static_cast<char>(ch));
        } else if (ch == -1 || ch == '/' || ch == '?' || ch == '#' ||
                   (url_.is_special() && ch == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer_) {
              // The check after every digit means long digit strings cannot overflow: 65536 fails,
              // while 0080 reads as 80.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535)
                return failure("port-out-of-range");
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::PathStart;
          --pointer_;
        } else {
          // Any other byte, such as the letter in :8a, makes the URL invalid.
          return failure("port-invalid");
        }
        break;

      // File state (#file-state).
      case State::File:
        // The host is reset to empty here; the branches below may replace it with the base's host.
        url_.scheme_ = "file";
        set_empty_host();
        if (ch == '/' || ch == '\\') {
          state_ = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          copy_host_from_base();
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          if (ch == '?') {
            url_.query_ = std::string();
            state_ = State::Query;
          } else if (ch == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          } else if (ch != -1) {
            url_.query_.reset();
            // A drive letter at the start of the reference replaces the base path entirely;
            // otherwise the base's last segment is dropped, as for other relative references.
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.path_.clear();
            }
            state_ = State::Path;
            --pointer_;
          }
        } else {
          state_ = State::Path;
          --pointer_;
        }
        break;

      // File slash state (#file-slash-state).
      case State::FileSlash:
        if (ch == '/' || ch == '\\') {
          state_ = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            copy_host_from_base();
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                is_normalized_windows_drive_letter(base_->path_[0])) {
              url_.path_.push_back(base_->path_[0]);
            }
          }
          state_ = State::Path;
          --pointer_;
        }
        break;

      // File host state (#file-host-state).
      case State::FileHost:
        if (ch == -1 || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
          // The terminator is re-read by the next state.
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state_ = State::Path;
          } else if (buffer_.empty()) {
            set_empty_host();
            state_ = State::PathStart;
          } else {
            // file is a special scheme, so the host is never parsed as opaque here.
            auto host = parse_host(buffer_, !url_.is_special());
            if (!host)
              return tl::unexpected(std::move(host).error());
            if (host->kind == HostKind::Domain && host->text == "localhost") {
              set_empty_host();
            } else {
              set_host(std::move(*host));
            }
            buffer_.clear();
            state_ = State::PathStart;
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // Path start state (#path-start-state).
      case State::PathStart:
        // Special schemes consume one leading '/' or backslash here; the path state then starts
        // the first segment.
        if (url_.is_special()) {
          state_ = State::Path;
          if (ch != '/' && ch != '\\')
            --pointer_;
        } else if (ch == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (ch == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (ch != -1) {
          state_ = State::Path;
          if (ch != '/')
            --pointer_;
        }
        break;

      // Path state (#path-state).
      case State::Path:
        // A segment ends at a slash, '?', '#' or the end; a backslash counts as a slash only for
        // special schemes.
        if (ch == -1 || ch == '/' || (url_.is_special() && ch == '\\') || ch == '?' || ch == '#') {
          const bool slash = ch == '/' || (url_.is_special() && ch == '\\');
          // '..' removes the last segment. When no slash follows, an empty segment is added so the
          // path keeps a trailing slash: /a/b/.. gives /a/.
          if (is_double_dot_segment(buffer_)) {
            shorten_path();
            if (!slash)
              url_.path_.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            // '.' adds nothing unless it ends the path, where it leaves an empty segment: /a/.
            // gives /a/.
            if (!slash)
              url_.path_.emplace_back();
          } else {
            // Only the first segment of a file path can be a drive letter, and C| is normalized to
            // C:.
            if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path_.push_back(buffer_);
          }
          buffer_.clear();
          if (ch == '?') {
            url_.query_ = std::string();
            state_ = State::Query;
          }
          if (ch == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          }
        } else {
          const char b = static_cast<char>(ch);
          // Bytes are encoded as they arrive, so buffer_ holds the encoded segment. Since '%' and
          // '.' pass through unencoded, the dot-segment checks above still match %2e written in
          // the input.
          percent_encode(buffer_, std::string_view(&b, 1), in_path_set);
        }
        break;

      // Opaque path state (#cannot-be-a-base-url-path-state: the anchor keeps its former name).
      case State::OpaquePath:
        if (ch == '?') {
          url_.query_ = std::string();
          state_ = State::Query;
        } else if (ch == '#') {
          url_.fragment_ = std::string();
          state_ = State::Fragment;
        } else if (ch == ' ') {
          // A space right before the query or fragment is encoded so that it survives a
          // round trip through the serializer (which would otherwise end the path with it).
          const auto r = remaining();
          if (!r.empty() && (r.front() == '?' || r.front() == '#')) {
            url_.opaque_ += "%20";
          } else {
            url_.opaque_.push_back(' ');
          }
        } else if (ch != -1) {
          const char b = static_cast<char>(ch);
          // An opaque path encodes only C0 controls, DEL and non-ASCII bytes.
          percent_encode(url_.opaque_, std::string_view(&b, 1), in_c0_control_set);
        }
        break;

      // Query state (#query-state).
      case State::Query:
        // The whole query is buffered and encoded at once when it ends; special schemes also
        // encode the apostrophe.
        if (ch == '#' || ch == -1) {
          percent_encode(*url_.query_, buffer_,
                         url_.is_special() ? in_special_query_set : in_query_set);
          buffer_.clear();
          if (ch == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
          }
        } else {
          buffer_.push_back(static_cast<char>(ch));
        }
        break;

      // Fragment state (#fragment-state).
      case State::Fragment:
        // The fragment runs to the end of input, and a later '#' is kept as it is, since '#' is
        // not in the fragment set.
        if (ch != -1) {
          const char b = static_cast<char>(ch);
          percent_encode(*url_.fragment_, std::string_view(&b, 1), in_fragment_set);
        }
        break;
    }
    // Stops only once the end has been handled at a non-negative pointer. A state that stepped
    // back to -1, or to before the last byte, keeps the loop going.
    if (c() == -1 && pointer_ >= 0)
      break;
  }
  // Moves the finished Url out; the parser is not used again.
  return std::move(url_);
}

// ---------------------------------------------------------------------------------------------
// Url

Result<Url> Url::parse(std::string_view input) {
  // With no base, a reference without a scheme fails.
  return Parser::run(input, nullptr);
}

Result<Url> Url::parse(std::string_view input, const Url& base) {
  // base is only read during the call; parts taken from it are assigned into the new Url.
  return Parser::run(input, &base);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

// Serializes scheme, authority, path and query in that order. The authority appears only when a
// host is set, and credentials only when at least one of them is non-empty.
std::string Url::href_without_fragment() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_kind_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_;
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without this, a path that starts with an empty segment would read back as a host.
    out += "/.";
  }
  // pathname gives the opaque text for an opaque path, or each segment with a leading '/'.
  out += pathname();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const {
  return scheme_ + ":";
}

// The port is appended only when stored, which means only when it differs from the scheme's
// default.
std::string Url::host() const {
  if (!host_kind_)
    return std::string();
  if (!port_)
    return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_kind_ ? host_ : std::string();
}

std::string Url::port_text() const {
  return port_ ? std::to_string(*port_) : std::string();
}

// Each segment gets a leading '/': segments a and empty give /a/, and an empty path gives an empty
// string.
std::string Url::pathname() const {
  if (opaque_path_)
    return opaque_;
  std::string out;
  for (const auto& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const {
  if (!query_ || query_->empty())
    return std::string();
  return "?" + *query_;
}

std::string Url::hash() const {
  // Same rule as search: an empty fragment yields an empty string, while href still writes the
  // '#'.
  if (!fragment_ || fragment_->empty())
    return std::string();
  return "#" + *fragment_;
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
      return inner->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    return scheme_ + "://" + host();
  }
  return "null";
}

}  // namespace url
