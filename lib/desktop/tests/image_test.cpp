// check_png against a real icon, the same icon cut short or bent, and bytes that are no PNG.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "lib/desktop/image.hpp"

namespace desktop {
namespace {

TEST(CheckPng, AcceptsAnImageAndRefusesDamageOrOtherBytes) {
  std::ifstream in(ZARN_SOURCE_DIR "/lib/desktop/tests/app/page/icon.png", std::ios::binary);
  const std::vector<unsigned char> icon{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GT(icon.size(), 33u);
  EXPECT_TRUE(check_png(icon));

  std::vector<unsigned char> bent = icon;
  bent[20] ^= 0xff;  // the image height, which the header's checksum covers
  const std::pair<const char*, std::vector<unsigned char>> bad[] = {
      {"cut inside the header", {icon.begin(), icon.begin() + 24}},
      {"bent", bent},
      {"not an image", {'n', 'o', 't'}},
      {"empty", {}},
  };
  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    const Result<void> r = check_png(bytes);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().message.empty());
  }
}

}  // namespace
}  // namespace desktop
