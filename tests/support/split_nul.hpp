// Reading back a list that a test program wrote as NUL-ended texts (its arguments, say).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// The texts of `s`, each ended by a NUL byte. Bytes after the last NUL belong to no text and
// are dropped, so a list that was cut short shows as shorter rather than with a damaged last
// entry.
inline std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\0') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace test_support
