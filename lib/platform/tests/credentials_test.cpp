/*
 * Checks the two credential stores: an in-memory one that keeps values by name and can be told to
 * fail, and the secret service store, which must report itself unavailable when no session bus
 * answers.
 */
#include "lib/platform/credentials.hpp"

#include <gtest/gtest.h>

#include "tests/support/env_guard.hpp"

namespace platform {
namespace {

TEST(MemoryCredentialStore, StoresReplacesAndRemovesByName) {
  MemoryCredentialStore store;
  EXPECT_EQ(*store.lookup("a"), std::nullopt);
  ASSERT_TRUE(store.store("a", "one"));
  // An empty value is stored and read back as a present empty string, distinct from an absent
  // name.
  ASSERT_TRUE(store.store("b", ""));
  ASSERT_TRUE(store.store("a", "two"));
  EXPECT_EQ(*store.lookup("a"), "two");
  EXPECT_EQ(*store.lookup("b"), "");
  ASSERT_TRUE(store.remove("a"));
  // Removing a name that is already gone still succeeds.
  ASSERT_TRUE(store.remove("a"));
  EXPECT_EQ(*store.lookup("a"), std::nullopt);
  EXPECT_EQ(*store.lookup("b"), "");

  // While a failure is set, every call reports it; clearing it shows the stored values were kept.
  store.fail_with({CredentialError::Kind::Failed, "locked"});
  EXPECT_EQ(store.lookup("b").error().message, "locked");
  EXPECT_FALSE(store.store("b", "x"));
  store.clear_failure();
  EXPECT_EQ(*store.lookup("b"), "");
}

// With no session bus to talk to, every operation reports the service as unreachable (quickly,
// without trying to start a bus).
TEST(SecretServiceStore, NoSessionBusIsUnavailable) {
  test_support::EnvGuard env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarn-test-bus");
  auto store = make_secret_service_store("duv.zarn.test");
  auto stored = store->store("token", "secret-value");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind, CredentialError::Kind::Unavailable);
  // The error message must never carry the value being stored.
  EXPECT_EQ(stored.error().message.find("secret-value"), std::string::npos);
  ASSERT_FALSE(store->lookup("token"));
  EXPECT_EQ(store->lookup("token").error().kind, CredentialError::Kind::Unavailable);
  EXPECT_EQ(store->remove("token").error().kind, CredentialError::Kind::Unavailable);
}

}  // namespace
}  // namespace platform
