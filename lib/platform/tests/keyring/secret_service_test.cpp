// Runs against the Secret Service of the session it is started in; scripts/test provides a
// private one with an unlocked GNOME Keyring and sets ZARN_KEYRING_SESSION.
#include <cstdlib>

#include <gtest/gtest.h>

#include "lib/platform/credentials.hpp"

namespace platform {
namespace {

class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ZARN_KEYRING_SESSION")) {
      GTEST_SKIP() << "needs the private keyring session of scripts/test";
    }
    store_ = make_secret_service_store("duv.zarn.test.credentials");
  }
  std::unique_ptr<CredentialStore> store_;
};

TEST_F(SecretService, StoresLooksUpReplacesAndRemoves) {
  ASSERT_TRUE(store_->remove("first"));
  EXPECT_EQ(*store_->lookup("first"), std::nullopt);

  auto stored = store_->store("first", "ghp_one");
  ASSERT_TRUE(stored) << stored.error().message;
  ASSERT_TRUE(store_->store("second", "other"));
  ASSERT_TRUE(store_->store("first", "ghp_two"));
  EXPECT_EQ(*store_->lookup("first"), "ghp_two");
  EXPECT_EQ(*store_->lookup("second"), "other");

  ASSERT_TRUE(store_->remove("first"));
  EXPECT_EQ(*store_->lookup("first"), std::nullopt);
  EXPECT_EQ(*store_->lookup("second"), "other");
  ASSERT_TRUE(store_->remove("first"));  // nothing stored is no failure
  ASSERT_TRUE(store_->remove("second"));
}

TEST_F(SecretService, SecretsComeBackByteForByte) {
  for (std::string secret : {std::string(), std::string("with\0nul", 8),
                             std::string("\xC3\xA9t\xC3\xA9 \n\t\"'\\"), std::string(4096, 'x')}) {
    auto stored = store_->store("bytes", secret);
    ASSERT_TRUE(stored) << stored.error().message;
    auto found = store_->lookup("bytes");
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ(**found, secret);
  }
  ASSERT_TRUE(store_->remove("bytes"));
}

// Items of another schema are not ours, even under the same name.
TEST_F(SecretService, SchemasKeepItemsApart) {
  auto other = make_secret_service_store("duv.zarn.test.other");
  ASSERT_TRUE(store_->store("shared", "mine"));
  EXPECT_EQ(*other->lookup("shared"), std::nullopt);
  ASSERT_TRUE(other->remove("shared"));
  EXPECT_EQ(*store_->lookup("shared"), "mine");
  ASSERT_TRUE(store_->remove("shared"));
}

}  // namespace
}  // namespace platform
