// Reading the arguments of a command, for the framework's commands and an application's alike,
// so that every argument error a page can get reads the same way:
//   "invalid arguments for command NAME: missing KEY"
//   "invalid arguments for command NAME: KEY must be a string"
//   "invalid arguments for command NAME: KEY: <what the value's own reader says>"
//
// An argument is a member of the arguments object, found by its exact name; members no argument
// names are ignored. Only the first problem is kept: once one is found, later reads still
// return nothing but do not replace it. Pure and single-threaded: one reader per invocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace desktop {

class Arguments {
 public:
  // `args` must outlive the reader.
  Arguments(std::string_view command, const nlohmann::json& args)
      : command_(command), args_(args) {}

  // Optional arguments: a missing member and null give nullopt; a value of another type gives
  // nullopt and records "KEY must be …".
  std::optional<std::string> string(std::string_view key);
  std::optional<bool> boolean(std::string_view key);
  std::optional<double> number(std::string_view key);
  std::optional<std::uint64_t> id(std::string_view key);  // a non-negative integer
  // The member as it is (null when missing); never an error.
  nlohmann::json json(std::string_view key) const;

  // A required string: a missing member records "missing KEY"; any other value than a string,
  // null included, records "KEY must be a string".
  std::optional<std::string> required_string(std::string_view key);

  // A required argument read by `reader`, a callable taking the member's value and returning
  // tl::expected<T, std::string>. A missing member records "missing KEY", a reader's failure
  // "KEY: MESSAGE".
  template <typename T, typename Reader>
  std::optional<T> required(std::string_view key, Reader&& reader) {
    const nlohmann::json* value = find(key);
    if (value == nullptr) {
      missing(key);
      return std::nullopt;
    }
    tl::expected<T, std::string> read = std::forward<Reader>(reader)(*value);
    if (!read) {
      record(std::string(key) + ": " + read.error());
      return std::nullopt;
    }
    return std::move(*read);
  }

  // Records "missing KEY" (for arguments that are required only in some combinations).
  void missing(std::string_view key);

  // The first recorded problem as the full text sent to the page, or nullopt.
  const std::optional<std::string>& error() const { return error_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  void wrong(std::string_view key, std::string_view what);
  void record(std::string detail);

  // The optional readers' common rule: nullopt for a missing member or null, "KEY must be WHAT"
  // for a value `is_type` rejects.
  template <typename T>
  std::optional<T> optional(std::string_view key, bool (nlohmann::json::*is_type)() const noexcept,
                            std::string_view what) {
    const nlohmann::json* v = find(key);
    if (v == nullptr || v->is_null())
      return std::nullopt;
    if (!(v->*is_type)()) {
      wrong(key, what);
      return std::nullopt;
    }
    return v->get<T>();
  }

  std::string command_;
  const nlohmann::json& args_;
  std::optional<std::string> error_;
};

}  // namespace desktop
