// Source locations: where the launcher reads something from (the release manifest, the game
// archive, the launcher installer) or posts something to (the feedback endpoint). A location is
// either a URL or a local file path; a file:// URL becomes a local path when it is parsed.
//
// Everything here is a pure function of its arguments: no network, no disk, no state. Any
// thread may call it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "lib/url/url.hpp"

namespace zarn {

class SourceLocation {
 public:
  // A URL in its parsed form, or a local path.
  using Value = std::variant<url::Url, std::filesystem::path>;

  // Reads a location from text (trimmed of Unicode white space first):
  // - "http://" or "https://" (any case) is parsed as a URL; the result has scheme http or https.
  // - "file://" (any case) is parsed as a URL and turned into a local path by the platform's
  //   rules (file_url_to_local_path).
  // - Anything else is a path of the trimmed text, unchanged (relative paths stay relative).
  // Fails with a Config error: "source location is empty", "invalid URL {text}: {why}",
  // "invalid file URL {text}: {why}", "file URL {text} is not a local path", or
  // "path {quoted text} contains a NUL character" (the system would cut the path there).
  static Result<SourceLocation> parse(std::string_view text);

  // The location that text names when it is written in the document found at base:
  // - text with its own http(s) or file scheme is parse(text), whatever the base;
  // - against a path base, an absolute path stands for itself and anything else is joined onto
  //   the base's folder by the platform's path rules;
  // - against a URL base, text is a URL reference joined onto it (any scheme may result).
  // Fails with parse's Config errors (a path text against a path base is refused for a NUL as
  // parse refuses it), or with Manifest "cannot resolve {text}: {why}" when the URL join fails
  // (text as given, untrimmed).
  static Result<SourceLocation> resolve(const SourceLocation& base, std::string_view text);

  explicit SourceLocation(url::Url u) : value_(std::move(u)) {}
  explicit SourceLocation(std::filesystem::path p) : value_(std::move(p)) {}

  const Value& value() const { return value_; }
  bool is_url() const { return std::holds_alternative<url::Url>(value_); }
  bool is_path() const { return !is_url(); }
  // The URL, or null for a path.
  const url::Url* url() const { return std::get_if<url::Url>(&value_); }
  // The path, or null for a URL.
  const std::filesystem::path* path() const { return std::get_if<std::filesystem::path>(&value_); }

  // The text form: a URL's serialization (scheme and host lowercased, default port dropped, an
  // empty path written "/"), or the path's text as UTF-8 (text::path_to_utf8; a path that is no
  // Unicode text as text::display_path shows it).
  std::string text() const;

  // The same URL serialization, or the same path by its native text.
  friend bool operator==(const SourceLocation& a, const SourceLocation& b) {
    if (a.is_url() != b.is_url())
      return false;
    return a.is_url() ? a.text() == b.text() : a.path()->native() == b.path()->native();
  }

 private:
  Value value_;
};

// The local path a file:// URL names, by Windows rules: a host other than "localhost" gives a
// UNC path (\\host\...); otherwise the first path segment must be a drive ("D:" or "D%3A"), and
// every further segment is appended after a backslash, percent-decoded. Returns nothing when the
// URL names no local path: no drive, or a segment that decodes to bytes that are not UTF-8 or
// that hold a NUL (which the system would silently cut the path at).
std::optional<std::string> file_url_to_windows_path(const url::Url& file_url);

// The same by POSIX rules: the host must be empty (the URL parser already turns "localhost"
// into an empty host), and the path is "/" and each percent-decoded segment joined by "/".
// Returns nothing for any other host, and for segments that decode to bytes that are not UTF-8
// or that hold a NUL.
std::optional<std::string> file_url_to_posix_path(const url::Url& file_url);

// The rule of the platform this build is for: Windows rules on Windows, POSIX rules elsewhere.
std::optional<std::string> file_url_to_local_path(const url::Url& file_url);

}  // namespace zarn
