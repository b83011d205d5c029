// The Secret Service back end of the credential store.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <utility>

#include "lib/platform/credentials.hpp"

namespace platform {
namespace {

// The one attribute that tells our items apart.
constexpr const char* kNameAttribute = "name";
constexpr const char* kContentType = "text/plain";

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct SecretValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Value = std::unique_ptr<SecretValue, SecretValueUnref>;

struct SchemaUnref {
  void operator()(SecretSchema* s) const { secret_schema_unref(s); }
};

// True when the failure means that no Secret Service could be reached: no session bus, or no
// process owning the service's bus name and none that D-Bus could start.
bool is_unreachable(const GError* e) {
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return false;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string schema_name) : schema_name_(std::move(schema_name)) {
    schema_.reset(secret_schema_new(schema_name_.c_str(), SECRET_SCHEMA_NONE, kNameAttribute,
                                    SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
  }

  CredentialResult<void> store(std::string_view name, std::string_view secret) override {
    if (auto e = connect_session_bus())
      return tl::unexpected(std::move(*e));
    std::string key(name);
    Attributes attributes = attributes_for(key);
    Value value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kContentType));
    GError* error = nullptr;
    secret_password_storev_binary_sync(schema_.get(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       key.c_str(), value.get(), nullptr, &error);
    if (error)
      return tl::unexpected(take(error));
    return {};
  }

  CredentialResult<std::optional<std::string>> lookup(std::string_view name) override {
    if (auto e = connect_session_bus())
      return tl::unexpected(std::move(*e));
    std::string key(name);
    Attributes attributes = attributes_for(key);
    GError* error = nullptr;
    Value value(
        secret_password_lookupv_binary_sync(schema_.get(), attributes.get(), nullptr, &error));
    if (error)
      return tl::unexpected(take(error));
    if (!value)
      return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }

  CredentialResult<void> remove(std::string_view name) override {
    if (auto e = connect_session_bus())
      return tl::unexpected(std::move(*e));
    std::string key(name);
    Attributes attributes = attributes_for(key);
    GError* error = nullptr;
    // FALSE without an error only means that nothing matched.
    secret_password_clearv_sync(schema_.get(), attributes.get(), nullptr, &error);
    if (error)
      return tl::unexpected(take(error));
    return {};
  }

 private:
  static Attributes attributes_for(const std::string& name) {
    // The table borrows both strings; they outlive every call that uses it.
    Attributes t(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(t.get(), const_cast<char*>(kNameAttribute),
                        const_cast<char*>(name.c_str()));
    return t;
  }

  static CredentialError take(GError* error) {
    CredentialError out{
        is_unreachable(error) ? CredentialError::Kind::Unavailable : CredentialError::Kind::Failed,
        error->message ? error->message : "unknown Secret Service error"};
    g_error_free(error);
    return out;
  }

  // libsecret reports a missing session bus as a generic I/O error, which cannot be told apart
  // from other failures; asking for the bus first (GIO keeps it as a process-wide singleton
  // that libsecret then reuses) tells "nothing to talk to" from "the service failed".
  static std::optional<CredentialError> connect_session_bus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      CredentialError out{CredentialError::Kind::Unavailable,
                          error && error->message ? error->message : "no D-Bus session bus"};
      if (error)
        g_error_free(error);
      return out;
    }
    g_object_unref(bus);
    return std::nullopt;
  }

  std::string schema_name_;
  std::unique_ptr<SecretSchema, SchemaUnref> schema_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string schema_name) {
  return std::make_unique<SecretServiceStore>(std::move(schema_name));
}

}  // namespace platform
