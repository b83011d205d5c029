/*
 * Turns OS error codes into OsError records and renders a LauncherError in three forms: a short
 * kind name, a sentence for people, and a debug text naming the variant and its fields. kind_name
 * reads a name table by the variant's index, so the table must follow the order of the Variant
 * alternatives. display and debug each dispatch with std::visit over an Overload of lambdas, one
 * per alternative. serialize joins kind_name and display into a JSON object.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "core/text.hpp"

namespace zarn {

// Keeps the code, its category's name and its message, so an error from any category records where
// it came from.
OsError OsError::from(const std::error_code& ec) {
  return OsError{ec.value(), ec.category().name(), ec.message()};
}

// An errno value goes through generic_category, so its category name is that category's, not the
// system one.
OsError OsError::from_errno(int err) {
  return from(std::error_code(err, std::generic_category()));
}

// Code 0 and the category "invalid data" mark a failure that carries no errno.
OsError OsError::invalid_data(std::string text) {
  return OsError{0, "invalid data", std::move(text)};
}

namespace {

// Merges lambdas into one callable holding all their operator() overloads, so std::visit picks the
// lambda whose parameter matches the held alternative.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
// Lets Overload{...} be built from lambdas without naming their types.
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace

std::string_view LauncherError::kind_name() const {
  static constexpr std::string_view kNames[] = {"config",   "io",         "network",
                                                "manifest", "checksum",   "archive",
                                                "launch",   "selfUpdate", "updateInProgress"};
  // Breaks the build when an alternative is added without a name; the order itself is not checked
  // here.
  static_assert(std::size(kNames) == std::variant_size_v<Variant>);
  return kNames[value_.index()];
}

std::string LauncherError::display() const {
  return std::visit(
      Overload{
          [](const Config& e) { return "configuration error: " + e.message; },
          [](const Io& e) {
            return fmt::format("{} ({}): {}", e.context, text::display_path(e.path), e.source.text);
          },
          [](const Network& e) { return "network error: " + e.message; },
          [](const Manifest& e) { return "manifest error: " + e.message; },
          [](const Checksum& e) {
            return fmt::format("checksum mismatch: expected {}, got {}", e.expected, e.actual);
          },
          [](const Archive& e) { return "archive error: " + e.message; },
          [](const Launch& e) { return "launch error: " + e.message; },
          [](const SelfUpdate& e) { return "launcher update error: " + e.message; },
          [](const UpdateInProgress&) { return std::string("another update is already running"); },
      },
      value_);
}

nlohmann::ordered_json LauncherError::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = std::string(kind_name());
  j["message"] = display();
  return j;
}

std::string LauncherError::debug() const {
  auto text = [](std::string_view name, const std::string& message) {
    return fmt::format("{}({})", name, text::debug_quoted(message));
  };
  return std::visit(
      Overload{
          [&](const Config& e) { return text("Config", e.message); },
          [](const Io& e) {
            // The doubled braces are fmt's escape for literal braces in the output.
            return fmt::format(
                "Io {{ context: {}, path: {}, source: OsError {{ code: {}, category: {}, text: {} "
                "}} }}",
                text::debug_quoted(e.context), text::debug_quoted(text::display_path(e.path)),
                e.source.code, text::debug_quoted(e.source.category),
                text::debug_quoted(e.source.text));
          },
          [&](const Network& e) { return text("Network", e.message); },
          [&](const Manifest& e) { return text("Manifest", e.message); },
          [](const Checksum& e) {
            return fmt::format("Checksum {{ expected: {}, actual: {} }}",
                               text::debug_quoted(e.expected), text::debug_quoted(e.actual));
          },
          [&](const Archive& e) { return text("Archive", e.message); },
          [&](const Launch& e) { return text("Launch", e.message); },
          [&](const SelfUpdate& e) { return text("SelfUpdate", e.message); },
          [](const UpdateInProgress&) { return std::string("UpdateInProgress"); },
      },
      value_);
}

}  // namespace zarn
