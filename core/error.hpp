// The launcher's one error type and the result alias every fallible operation returns.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/try.hpp"

namespace zarn {

// An operating-system error as carried by an I/O failure: its code, the category the code
// belongs to, and the text shown to people. Some I/O failures are not errno-based (a file that
// is not valid UTF-8); they carry code 0 and a category of their own.
struct OsError {
  int code = 0;
  std::string category;
  std::string text;

  static OsError from(const std::error_code& ec);
  static OsError from_errno(int err);
  // A failure detected by our own code while doing I/O, e.g. "stream did not contain valid UTF-8".
  static OsError invalid_data(std::string text);
};

class LauncherError {
 public:
  // The variants, in the order of their kind names.
  struct Config {
    std::string message;
  };
  struct Io {
    std::string context;  // fixed operation label, e.g. "read config"
    std::filesystem::path path;
    OsError source;
  };
  // A failed exchange. The text is for people; code decides on the fields.
  struct Network {
    std::string message;
    // The status of the response that was refused; none when no such response came (the
    // connection failed, the body broke off, the reply was unusable).
    std::optional<long> status{};
    // False when the same request is bound to fail the same way again, whatever its status, so
    // that a retry cannot help (a server that answers a range request with other bytes).
    bool retryable = true;
  };
  struct Manifest {
    std::string message;
  };
  struct Checksum {
    std::string expected;
    std::string actual;
  };
  struct Archive {
    std::string message;
  };
  struct Launch {
    std::string message;
  };
  struct SelfUpdate {
    std::string message;
  };
  struct UpdateInProgress {};

  using Variant = std::variant<Config, Io, Network, Manifest, Checksum, Archive, Launch, SelfUpdate,
                               UpdateInProgress>;

  enum class Kind {
    Config,
    Io,
    Network,
    Manifest,
    Checksum,
    Archive,
    Launch,
    SelfUpdate,
    UpdateInProgress
  };

  template <typename V>
  requires std::is_constructible_v<Variant, V&&> LauncherError(V&& v)
      : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  static LauncherError config(std::string message) { return Config{std::move(message)}; }
  static LauncherError io(std::string context, std::filesystem::path path, OsError source) {
    return Io{std::move(context), std::move(path), std::move(source)};
  }
  static LauncherError io(std::string context, std::filesystem::path path,
                          const std::error_code& ec) {
    return io(std::move(context), std::move(path), OsError::from(ec));
  }
  static LauncherError network(std::string message) { return Network{std::move(message)}; }
  // A response refused for its status; `message` names the status for people.
  static LauncherError network_status(std::string message, long status) {
    return Network{std::move(message), status};
  }
  // A network failure that a retry of the same request would meet again.
  static LauncherError network_final(std::string message) {
    return Network{std::move(message), std::nullopt, false};
  }
  static LauncherError manifest(std::string message) { return Manifest{std::move(message)}; }
  static LauncherError checksum(std::string expected, std::string actual) {
    return Checksum{std::move(expected), std::move(actual)};
  }
  static LauncherError archive(std::string message) { return Archive{std::move(message)}; }
  static LauncherError launch(std::string message) { return Launch{std::move(message)}; }
  static LauncherError self_update(std::string message) { return SelfUpdate{std::move(message)}; }
  static LauncherError update_in_progress() { return UpdateInProgress{}; }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // "config", "io", …, "selfUpdate", "updateInProgress".
  std::string_view kind_name() const;
  const Variant& value() const { return value_; }
  template <typename V>
  const V* get() const {
    return std::get_if<V>(&value_);
  }

  // The sentence a player or a log reader sees, e.g. "configuration error: feedback is empty".
  std::string display() const;
  // {"kind": …, "message": display()}, exactly these members in this order.
  nlohmann::ordered_json serialize() const;
  // The variant and its payload, for internal failure reports only.
  std::string debug() const;

  friend bool operator==(const LauncherError& a, const LauncherError& b) {
    return a.display() == b.display() && a.kind() == b.kind();
  }

 private:
  Variant value_;
};

namespace detail {
template <LauncherError::Kind K, typename V>
inline constexpr bool kKindIs =
    std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(K), LauncherError::Variant>,
                   V>;
}  // namespace detail

// kind() is the variant's index, so each Kind must stand where its alternative stands.
static_assert(
    std::variant_size_v<LauncherError::Variant> ==
        static_cast<std::size_t>(LauncherError::Kind::UpdateInProgress) + 1 &&
    detail::kKindIs<LauncherError::Kind::Config, LauncherError::Config> &&
    detail::kKindIs<LauncherError::Kind::Io, LauncherError::Io> &&
    detail::kKindIs<LauncherError::Kind::Network, LauncherError::Network> &&
    detail::kKindIs<LauncherError::Kind::Manifest, LauncherError::Manifest> &&
    detail::kKindIs<LauncherError::Kind::Checksum, LauncherError::Checksum> &&
    detail::kKindIs<LauncherError::Kind::Archive, LauncherError::Archive> &&
    detail::kKindIs<LauncherError::Kind::Launch, LauncherError::Launch> &&
    detail::kKindIs<LauncherError::Kind::SelfUpdate, LauncherError::SelfUpdate> &&
    detail::kKindIs<LauncherError::Kind::UpdateInProgress, LauncherError::UpdateInProgress>);

template <typename T>
using Result = tl::expected<T, LauncherError>;

inline tl::unexpected<LauncherError> fail(LauncherError e) {
  return tl::unexpected<LauncherError>(std::move(e));
}

}  // namespace zarn
