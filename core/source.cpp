#include "core/source.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace zarn {

namespace {

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A segment of a file URL as a piece of a local path: decoded, and refused when the bytes are
// no UTF-8 text or hold a NUL.
std::optional<std::string> local_segment(std::string_view segment) {
  std::string decoded = url::percent_decode(segment);
  if (!text::is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return decoded;
}

bool host_is_local(const url::Url& u) {
  return !u.has_host() || u.host_kind() == url::HostKind::Empty || u.hostname() == "localhost";
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The system cuts a path at its first NUL, so a path text holding one would name another file
// than the one written ("games\0/../../etc" becomes "games").
Result<void> check_path_text(std::string_view path_text) {
  if (path_text.find('\0') != std::string_view::npos) {
    return fail(LauncherError::config(
        fmt::format("path {} contains a NUL character", text::debug_quoted(path_text))));
  }
  return {};
}

}  // namespace

std::optional<std::string> file_url_to_windows_path(const url::Url& file_url) {
  const auto& segments = file_url.path_segments();
  std::string out;
  std::size_t next = 0;
  if (!host_is_local(file_url)) {
    out = "\\\\" + file_url.hostname();
  } else {
    if (segments.empty())
      return std::nullopt;
    const std::string& drive = segments[0];
    if (drive.size() == 2 && is_ascii_letter(drive[0]) && drive[1] == ':') {
      out = drive;
    } else if (drive.size() == 4 && is_ascii_letter(drive[0]) && drive[1] == '%' &&
               drive[2] == '3' && (drive[3] == 'A' || drive[3] == 'a')) {
      out = {drive[0], ':'};
    } else {
      return std::nullopt;
    }
    next = 1;
  }
  for (; next < segments.size(); ++next) {
    const auto piece = local_segment(segments[next]);
    if (!piece)
      return std::nullopt;
    out.push_back('\\');
    out += *piece;
  }
  return out;
}

std::optional<std::string> file_url_to_posix_path(const url::Url& file_url) {
  if (!host_is_local(file_url) || file_url.has_opaque_path())
    return std::nullopt;
  std::string out;
  for (const auto& segment : file_url.path_segments()) {
    const auto piece = local_segment(segment);
    if (!piece)
      return std::nullopt;
    out.push_back('/');
    out += *piece;
  }
  // The root: push_back rather than assigning "/", which g++ 12's -Wrestrict misreads at -O2.
  if (out.empty())
    out.push_back('/');
  return out;
}

std::optional<std::string> file_url_to_local_path(const url::Url& file_url) {
#ifdef _WIN32
  return file_url_to_windows_path(file_url);
#else
  return file_url_to_posix_path(file_url);
#endif
}

Result<SourceLocation> SourceLocation::parse(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty())
    return fail(LauncherError::config("source location is empty"));
  // The lowercased copy serves the prefix tests alone; the URL parser sees the text as written.
  const std::string lower = text::ascii_lowercase(trimmed);
  if (starts_with(lower, "http://") || starts_with(lower, "https://")) {
    auto parsed = url::Url::parse(trimmed);
    if (!parsed) {
      return fail(
          LauncherError::config(fmt::format("invalid URL {}: {}", trimmed, parsed.error().text)));
    }
    return SourceLocation(std::move(*parsed));
  }
  if (starts_with(lower, "file://")) {
    auto parsed = url::Url::parse(trimmed);
    if (!parsed) {
      return fail(LauncherError::config(
          fmt::format("invalid file URL {}: {}", trimmed, parsed.error().text)));
    }
    const auto local = file_url_to_local_path(*parsed);
    if (!local) {
      return fail(LauncherError::config(fmt::format("file URL {} is not a local path", trimmed)));
    }
    return SourceLocation(text::path_from_utf8(*local));
  }
  ZARN_TRY(check_path_text(trimmed));
  return SourceLocation(text::path_from_utf8(trimmed));
}

Result<SourceLocation> SourceLocation::resolve(const SourceLocation& base, std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  const std::string lower = text::ascii_lowercase(trimmed);
  if (starts_with(lower, "http://") || starts_with(lower, "https://") ||
      starts_with(lower, "file://")) {
    return parse(text);
  }
  if (const auto* base_path = base.path()) {
    ZARN_TRY(check_path_text(trimmed));
    const std::filesystem::path relative = text::path_from_utf8(trimmed);
    if (relative.is_absolute())
      return SourceLocation(relative);
    // A bare root or a bare drive has no parent folder: the text is then taken relative to ".".
    // A single file name has an empty parent, which leaves the text as it is.
    const std::filesystem::path folder =
        base_path->has_relative_path() ? base_path->parent_path() : std::filesystem::path(".");
    return SourceLocation(folder / relative);
  }
  auto joined = url::Url::parse(trimmed, *base.url());
  if (!joined) {
    return fail(
        LauncherError::manifest(fmt::format("cannot resolve {}: {}", text, joined.error().text)));
  }
  return SourceLocation(std::move(*joined));
}

std::string SourceLocation::text() const {
  if (const auto* u = url())
    return u->href();
  // Only a path made from something other than UTF-8 text has no UTF-8 form; it is shown the
  // way a path is displayed.
  if (auto utf8 = text::path_to_utf8(*path()))
    return std::move(*utf8);
  return text::display_path(*path());
}

}  // namespace zarn
