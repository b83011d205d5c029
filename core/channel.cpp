/*
 * Turns the three channel names into Channel values and back, and reads a channel from JSON as a
 * bare string or as a one-member object whose value is null. from_name does the name lookup that
 * both JSON readers share, and write_channel_field writes the name back as a string member.
 */
#include "core/channel.hpp"

#include <utility>

#include <fmt/format.h>

namespace zarn {

namespace {

// Each name's index is its Value (dev 0, beta 1, release 2), so display and from_name depend on
// this order matching the enum.
constexpr std::string_view kChannelNames[] = {"dev", "beta", "release"};

}  // namespace

std::string_view Channel::display() const {
  return kChannelNames[value_];
}

tl::expected<Channel, std::string> Channel::from_name(std::string_view name) {
  // For example, "beta" is found at index 1 and becomes Channel::beta.
  if (std::optional<std::size_t> i = json::variant_index(kChannelNames, name))
    return Channel(static_cast<Value>(*i));
  return tl::unexpected(json::unknown_variant_text(name, kChannelNames));
}

json::Expected<Channel> Channel::from_json_value(json::Value value) {
  if (value.is_string()) {
    auto channel = from_name(value.as_string());
    if (!channel)
      return json::failure(json::Error{std::move(channel).error(), value.position()});
    return *channel;
  }
  if (value.is_object()) {
    // The externally tagged form of a unit variant: {"beta": null}.
    if (value.size() != 1) {
      return json::failure(
          json::invalid_length(value, value.size(), "enum Channel as an object with one member"));
    }
    // The size check above makes begin() the only member. Its name is checked before its value, so
    // {"x": 1} reports the unknown name at the name's position.
    const json::Member member = *value.members().begin();
    auto channel = from_name(member.name);
    if (!channel) {
      return json::failure(json::Error{std::move(channel).error(), member.name_position});
    }
    if (!member.value.is_null()) {
      return json::failure(json::invalid_type(member.value, "unit variant"));
    }
    return *channel;
  }
  return json::failure(json::invalid_type(value, "enum Channel"));
}

json::Expected<std::optional<Channel>> Channel::read_optional_json(json::Value value) {
  // Null means no channel, not an error.
  if (value.is_null())
    return std::optional<Channel>();
  return std::optional<Channel>(ZARN_TRY(from_json_value(value)));
}

void write_channel_field(nlohmann::ordered_json& object, Channel channel) {
  object["channel"] = std::string(channel.display());
}

}  // namespace zarn
