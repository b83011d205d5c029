/*
 * Provides byte-level UTF-8 helpers: a strict single code point decoder, an encoder, white-space
 * trimming, validation and lossy repair, plus quoting and path conversion. Most routines walk a
 * string_view by repeatedly calling decode_utf8 and removing the bytes it reports. A length of 0
 * from decode_utf8 marks an invalid or empty sequence, and each caller decides whether to stop,
 * skip one byte or substitute a replacement.
 */
#include "core/text.hpp"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "lib/ascii/ascii.hpp"

namespace zarn::text {

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // Besides the listed code points, the whole range 0x2000 to 0x200A counts as white space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Returns {0, 0} for empty input or an invalid sequence, and otherwise the code point and its byte
// length. For C3 A9 the lead gives 0x03, and (0x03 << 6) | 0x29 yields 0xE9 with length 2.
Decoded decode_utf8(std::string_view s) {
  if (s.empty())
    return {0, 0};
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80)
    return {b0, 1};
  std::size_t len;
  char32_t cp;
  // Narrowing the second-byte bounds rejects overlong forms after E0 and F0, and values above
  // 0x10FFFF after F4. Lead bytes C0, C1 and F5 and up fall to the else branch.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0)
      lo = 0xA0;
    if (b0 == 0xED)
      hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;
    if (b0 == 0xF4)
      hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (s.size() < 2 || byte(1) < lo || byte(1) > hi)
    return {0, 0};
  cp = (cp << 6) | (byte(1) & 0x3F);
  for (std::size_t i = 2; i < len; ++i) {
    if (s.size() <= i || (byte(i) & 0xC0) != 0x80)
      return {0, 0};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  return {cp, len};
}

// Performs no range check on cp; a value of 0x10000 or more always takes the four-byte form.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    Decoded d = decode_utf8(s);
    if (d.length == 0 || !is_white_space(d.cp))
      break;
    s.remove_prefix(d.length);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // A white-space code point is at most three bytes long; find the sequence that ends here.
    bool removed = false;
    // The shortest suffix that decodes to exactly its own length decides. For E3 80 80, lengths 1
    // and 2 fail, and length 3 yields 0x3000, which is removed.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      Decoded d = decode_utf8(s.substr(s.size() - len));
      if (d.length == len) {
        if (is_white_space(d.cp)) {
          s.remove_suffix(len);
          removed = true;
        }
        break;
      }
    }
    if (!removed)
      break;
  }
  return s;
}

std::string_view trim(std::string_view s) {
  return trim_end(trim_start(s));
}

// Only ASCII space and tab are stripped at the front, while CR and LF are also stripped at the
// end.
std::string_view trim_header_value(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::string ascii_lowercase(std::string_view s) {
  return ascii::lowercase(s);
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    Decoded d = decode_utf8(s);
    if (d.length == 0)
      return false;
    s.remove_prefix(d.length);
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Decoded d = decode_utf8(s);
    if (d.length > 0) {
      out.append(s.substr(0, d.length));
      s.remove_prefix(d.length);
      continue;
    }
    // Skip the maximal prefix of a valid sequence (at least one byte), then emit one U+FFFD.
    std::size_t skip = 1;
    for (std::size_t len = 2; len <= 4 && len <= s.size(); ++len) {
      std::string probe(s.substr(0, len));
      // Pad the probe with continuation bytes: if the bytes so far are a valid start of a
      // sequence, the padded probe decodes to a full sequence of the expected length.
      unsigned char b0 = static_cast<unsigned char>(s[0]);
      std::size_t need = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
      // A probe longer than the lead byte's sequence length cannot belong to that sequence.
      if (len > need)
        break;
      probe.append(need - len, static_cast<char>(0x80));
      Decoded pd = decode_utf8(probe);
      if (pd.length == need) {
        skip = len;
      } else {
        break;
      }
    }
    out += "\xEF\xBF\xBD";
    s.remove_prefix(skip);
  }
  return out;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    Decoded d = decode_utf8(s);
    // Each invalid byte counts as one code point.
    s.remove_prefix(d.length == 0 ? 1 : d.length);
    ++n;
  }
  return n;
}

bool has_control_character(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = decode_utf8(s);
    // Invalid bytes are passed over rather than treated as control characters.
    if (d.length == 0) {
      s.remove_prefix(1);
      continue;
    }
    if (is_control(d.cp))
      return true;
    s.remove_prefix(d.length);
  }
  return false;
}

void append_control_escape(std::string& out, char32_t cp, QuoteStyle style) {
  const bool toml = style == QuoteStyle::toml;
  switch (cp) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
    case '\f':
      if (toml) {
        out += cp == '\b' ? "\\b" : "\\f";
        return;
      }
      break;
    default:
      break;
  }
  const auto code = static_cast<std::uint32_t>(cp);
  if (toml) {
    fmt::format_to(std::back_inserter(out), "\\u{:04X}", code);
  } else {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", code);
  }
}

std::string double_quoted(std::string_view s, QuoteStyle style) {
  std::string out = "\"";
  // Works byte by byte, so non-ASCII bytes are copied unchanged.
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (is_ascii_control(c)) {
      append_control_escape(out, c, style);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string debug_quoted(std::string_view s) {
  return double_quoted(s, QuoteStyle::debug);
}

std::string display_path(const std::filesystem::path& p) {
  return lossy_utf8(p.native());
}

std::filesystem::path path_from_utf8(std::string_view s) {
  // Building from a u8string makes the path read the bytes as UTF-8 rather than in the native
  // narrow encoding.
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::optional<std::string> path_to_utf8(const std::filesystem::path& p) {
#ifdef _WIN32
  // A throwing conversion is reported as nullopt instead of escaping.
  try {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
#else
  // Native paths are byte strings here, so they are returned only if they are valid UTF-8.
  if (!is_valid_utf8(p.native()))
    return std::nullopt;
  return p.native();
#endif
}

}  // namespace zarn::text
