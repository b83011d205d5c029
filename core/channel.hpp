// The release channel whose manifest the launcher follows, with its readings from TOML and JSON.
//
// Pure values and functions; any thread may use them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/json.hpp"

namespace zarn {

// The release channel whose manifest the launcher follows. Its text form ("dev", "beta",
// "release") is the same in every file, message and URL.
class Channel {
 public:
  enum Value : unsigned char { dev, beta, release };

  constexpr Channel() = default;
  constexpr Channel(Value v) : value_(v) {}            // NOLINT: a channel is its value
  constexpr operator Value() const { return value_; }  // NOLINT: allows switch and ==

  // "dev", "beta" or "release".
  std::string_view display() const;

  // Exactly "dev", "beta" or "release" (case-sensitive, not trimmed). Any other name fails with
  // "unknown variant `{name}`, expected one of `dev`, `beta`, `release`".
  static tl::expected<Channel, std::string> from_name(std::string_view name);

  // A TOML string read with from_name, or a table with exactly one key (the name) whose value
  // is an empty table or an empty array. The error is a diagnostic that ends with the value's
  // position, " at line L column C". `TomlNode` is toml::node, the only type it is defined for
  // (in core/config.cpp, beside the rest of the TOML reading): the template keeps the TOML
  // library out of this header.
  template <typename TomlNode>
  static tl::expected<Channel, std::string> from_toml(const TomlNode& value);

  // A JSON string read with from_name, or an object with exactly one member (the name) whose
  // value is null, as in {"beta": null}.
  static json::Expected<Channel> from_json_value(json::Value value);

  // Null gives no channel; anything else is read as by from_json_value.
  static json::Expected<std::optional<Channel>> read_optional_json(json::Value value);

 private:
  Value value_ = release;
};

// Adds the member "channel" with the channel's name to a JSON object being built.
void write_channel_field(nlohmann::ordered_json& object, Channel channel);

}  // namespace zarn
