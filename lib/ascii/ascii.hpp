// ASCII-only letter case for protocol texts: header names, URL schemes and escapes, where the
// rules fold A-Z and nothing else. Bytes above 0x7F are compared as they are, so UTF-8 text is
// never folded by accident and the result does not depend on the process's locale.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ascii {

// The lower-case letter for A-Z; every other byte unchanged.
constexpr char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A-Z folded to a-z.
inline std::string lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = lower(c);
  return out;
}

// Whether the two texts are equal once A-Z are folded to a-z.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

}  // namespace ascii
