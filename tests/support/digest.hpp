// The SHA-256 of a test's bytes, computed as the download engine computes it, so a fixture's
// digest and the engine's compare as the same text (lower-case hexadecimal).
#pragma once

#include <string>
#include <string_view>

#include "core/download_internal.hpp"

namespace test_support {

inline std::string sha256_of(std::string_view bytes) {
  zarn::Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

}  // namespace test_support
