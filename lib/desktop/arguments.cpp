/*
 * Reads named members of a command's JSON arguments and keeps the first problem as a ready-to-send
 * message. Every reader starts with find, and each failure goes through wrong or missing into
 * record, so a later error never replaces an earlier one.
 */
#include "lib/desktop/arguments.hpp"

namespace desktop {

const nlohmann::json* Arguments::find(std::string_view key) const {
  // A non-object value, such as null, has no members, so every key reads as missing.
  if (!args_.is_object()) {
    return nullptr;
  }
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Arguments::record(std::string detail) {
  if (!error_) {
    error_ = "invalid arguments for command " + command_ + ": " + detail;
  }
}

void Arguments::wrong(std::string_view key, std::string_view what) {
  record(std::string(key) + " must be " + std::string(what));
}

void Arguments::missing(std::string_view key) {
  record("missing " + std::string(key));
}

std::optional<std::string> Arguments::string(std::string_view key) {
  return optional<std::string>(key, &nlohmann::json::is_string, "a string");
}

std::optional<bool> Arguments::boolean(std::string_view key) {
  return optional<bool>(key, &nlohmann::json::is_boolean, "a boolean");
}

std::optional<double> Arguments::number(std::string_view key) {
  return optional<double>(key, &nlohmann::json::is_number, "a number");
}

std::optional<std::uint64_t> Arguments::id(std::string_view key) {
  // nlohmann stores non-negative parsed integers as unsigned, so 7 passes while -7 and 7.0 record
  // "KEY must be a listener id".
  return optional<std::uint64_t>(key, &nlohmann::json::is_number_unsigned, "a listener id");
}

nlohmann::json Arguments::json(std::string_view key) const {
  const nlohmann::json* v = find(key);
  return v == nullptr ? nlohmann::json() : *v;
}

std::optional<std::string> Arguments::required_string(std::string_view key) {
  const nlohmann::json* v = find(key);
  if (v == nullptr) {
    missing(key);
    return std::nullopt;
  }
  if (!v->is_string())
    return wrong(key, "a string"), std::nullopt;
  return v->get<std::string>();
}

}  // namespace desktop
