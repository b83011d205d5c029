// Keeping small secrets (access tokens) in the user's protected credential store.
//
// A secret is stored under a name chosen by the caller and found again by that name. The store
// holds one secret per name for the current user; storing again replaces it. Secrets are byte
// strings and are returned exactly as stored (an empty secret is a stored secret).
//
// Error messages describe what went wrong with the store; they never contain a secret.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

struct CredentialError {
  enum class Kind {
    // No credential service can be reached at all (no session bus, no Secret Service): nothing
    // can have been stored there either.
    Unavailable,
    // The service answered but refused or failed the operation (a locked collection, a
    // dismissed prompt, an I/O failure).
    Failed,
  };
  Kind kind = Kind::Failed;
  std::string message;
};

template <typename T>
using CredentialResult = tl::expected<T, CredentialError>;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Stores `secret` under `name`, replacing a secret stored there before.
  virtual CredentialResult<void> store(std::string_view name, std::string_view secret) = 0;
  // The secret stored under `name`, or nullopt when there is none.
  virtual CredentialResult<std::optional<std::string>> lookup(std::string_view name) = 0;
  // Removes the secret stored under `name`; a name with nothing stored is no failure.
  virtual CredentialResult<void> remove(std::string_view name) = 0;
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret. Items go into the
// default collection, under a schema named `schema_name` with one string attribute "name".
// Every call is synchronous: it talks to the service over the session bus and blocks until it
// answers, so it may run on any thread, the GUI thread included, for as long as that takes. A
// locked collection is not unlocked here (no prompt is shown); such calls fail.
std::unique_ptr<CredentialStore> make_secret_service_store(std::string schema_name);

// A store that lives in memory, for tests. `fail_with` makes every later operation fail with
// that error, to exercise callers' failure paths; `clear_failure` ends that.
class MemoryCredentialStore : public CredentialStore {
 public:
  CredentialResult<void> store(std::string_view name, std::string_view secret) override;
  CredentialResult<std::optional<std::string>> lookup(std::string_view name) override;
  CredentialResult<void> remove(std::string_view name) override;

  void fail_with(CredentialError error) { failure_ = std::move(error); }
  void clear_failure() { failure_.reset(); }

  // What is stored, for assertions.
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }
  // Number of store, lookup and remove calls made so far, failed ones included.
  int calls() const { return calls_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<CredentialError> failure_;
  int calls_ = 0;
};

}  // namespace platform
