/*
 * In-memory CredentialStore for tests: every operation first counts the call, then fails with the
 * armed error if fail_with set one, and otherwise works on a map keyed by name.
 */
#include "lib/platform/credentials.hpp"

namespace platform {

CredentialResult<void> MemoryCredentialStore::store(std::string_view name,
                                                    std::string_view secret) {
  ++calls_;
  if (failure_)
    return tl::unexpected(*failure_);
  entries_.insert_or_assign(std::string(name), std::string(secret));
  return {};
}

CredentialResult<std::optional<std::string>> MemoryCredentialStore::lookup(std::string_view name) {
  ++calls_;
  if (failure_)
    return tl::unexpected(*failure_);
  // std::less<> lets the map compare the string_view key directly, with no temporary string.
  auto it = entries_.find(name);
  if (it == entries_.end())
    return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

CredentialResult<void> MemoryCredentialStore::remove(std::string_view name) {
  ++calls_;
  if (failure_)
    return tl::unexpected(*failure_);
  if (auto it = entries_.find(name); it != entries_.end())
    entries_.erase(it);
  return {};
}

}  // namespace platform
