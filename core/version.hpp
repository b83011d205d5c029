// Version numbers: any number of dot-separated unsigned components, an optional leading "v",
// an optional pre-release after "-" and build metadata after "+" that never takes part in
// comparisons. A version always travels as the text it was read from (`raw`).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json.hpp"

namespace zarn {

// The launcher's own version: the build constant behind the user agent, the application info,
// the status report, feedback posts and the self-update comparison. Always a valid version text.
inline constexpr std::string_view kLauncherVersion = ZARN_LAUNCHER_VERSION;

struct Version {
  std::vector<std::uint64_t> components;   // at least one
  std::optional<std::string> pre_release;  // never empty, never contains '+'
  std::string raw;                         // the input, trimmed of white space

  // Fails with a Manifest error: "version string is empty" or
  // "invalid version component {piece} in {raw}".
  static Result<Version> parse(std::string_view text);

  // The launcher's order: components with missing ones as zero, then a release above any of
  // its pre-releases, then pre-release identifiers. `raw` and build metadata never count.
  static std::strong_ordering cmp(const Version& a, const Version& b);

  // Reads a JSON string through parse(). A value that is not a string fails with the reader's
  // type error ("invalid type: integer `5`, expected a string"); a text that does not parse fails
  // with the parse error's display text ("manifest error: invalid version component x in 1.x"),
  // placed at the value.
  static json::Expected<Version> from_json(json::Value value);
  // The same for a value held by nlohmann's DOM, which has no positions: a type error becomes a
  // Manifest error with the reader's text, a parse error stays the parse error.
  static Result<Version> from_json(const nlohmann::json& value);
  static Result<Version> from_json(const nlohmann::ordered_json& value);

  const std::string& display() const { return raw; }
  Version clone() const { return *this; }

  friend std::strong_ordering operator<=>(const Version& a, const Version& b) { return cmp(a, b); }
  friend bool operator==(const Version& a, const Version& b) {
    return cmp(a, b) == std::strong_ordering::equal;
  }
};

// Versions are written to JSON as their raw text.
void to_json(nlohmann::json& j, const Version& v);
void to_json(nlohmann::ordered_json& j, const Version& v);

// A version text made fit to stand inside a file name: every character other than an ASCII
// letter, an ASCII digit, '.', '-', '+' and '_' becomes '_' (byte by byte, so a multi-byte
// character gives several), so that "ProjectZarn-{}.zip" is always one plain name in its folder.
std::string file_name_version(std::string_view version_text);

}  // namespace zarn
