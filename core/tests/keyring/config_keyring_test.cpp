// The configuration's token round trip through the real Secret Service. scripts/test runs this
// inside a private D-Bus session with an unlocked GNOME Keyring and sets ZARN_KEYRING_SESSION.
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/config.hpp"
#include "tests/support/scratch_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConfigKeyring, TokenIsKeptInTheKeyringAndRemovedWithIt) {
  if (!std::getenv("ZARN_KEYRING_SESSION")) {
    GTEST_SKIP() << "needs the private keyring session of scripts/test";
  }
  test_support::ScratchDir dir("keyring");
  const fs::path path = dir / "launcher.toml";
  auto store = make_credential_store();

  LauncherConfig config;
  config.github_token = "ghp_keyring_round_trip";
  auto saved = config.save(path, *store);
  ASSERT_TRUE(saved) << saved.error().display();
  EXPECT_THAT(read_bytes(path), Not(HasSubstr("github_token =")));
  EXPECT_THAT(read_bytes(path), Not(HasSubstr("ghp_keyring_round_trip")));

  // A fresh store object: the token comes from the service, not from memory.
  auto loaded = LauncherConfig::load(path, *make_credential_store());
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->github_token, "ghp_keyring_round_trip");

  config.github_token.reset();
  ASSERT_TRUE(config.save(path, *store));
  auto without = LauncherConfig::load(path, *make_credential_store());
  ASSERT_TRUE(without) << without.error().display();
  EXPECT_EQ(without->github_token, std::nullopt);
  EXPECT_EQ(*store->lookup(kGithubTokenCredential), std::nullopt);
}

}  // namespace
}  // namespace zarn
