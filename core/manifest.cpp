#include "core/manifest.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/source.hpp"
#include "core/text.hpp"

namespace zarn {

namespace {

constexpr std::string_view kLogTarget = "zarn_core::manifest";

// The words of ServerStatus, in the order of its values.
constexpr std::string_view kServerStatusNames[] = {"online", "offline", "maintenance"};

// Splits at every line feed, keeping empty pieces.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (true) {
    auto lf = s.find('\n');
    lines.push_back(s.substr(0, lf));
    if (lf == std::string_view::npos)
      break;
    s.remove_prefix(lf + 1);
  }
  return lines;
}

// Whether every element of an array is a string; an empty array holds only strings.
bool holds_only_strings(json::Value array) {
  for (json::Value item : array.items()) {
    if (!item.is_string())
      return false;
  }
  return true;
}

// Stores a reader's result into `out`, or passes its error on.
template <typename T, typename R>
json::Expected<void> store(R&& result, T& out) {
  out = ZARN_TRY(std::forward<R>(result));
  return {};
}

json::Expected<void> read_version(json::Value v, Version& out) {
  return store(Version::from_json(v), out);
}

// Whether the installer location names an .exe, looking at the path only.
bool names_exe(std::string_view url) {
  std::string_view path = text::trim(url);
  path = path.substr(0, path.find_first_of("?#"));
  return text::ascii_lowercase(path).ends_with(".exe");
}

// Passes when `value`, trimmed, is exactly 64 hexadecimal digits (either case); otherwise the
// Manifest error "{name} must be 64 hexadecimal characters".
Result<void> check_sha256(std::string_view value, std::string_view name) {
  std::string_view trimmed = text::trim(value);
  bool ok = trimmed.size() == 64;
  for (char c : trimmed) {
    ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  }
  if (!ok)
    return fail(LauncherError::manifest(fmt::format("{} must be 64 hexadecimal characters", name)));
  return {};
}

Result<void> check_launcher_release(const LauncherRelease& release) {
  if (text::is_blank(release.download_url)) {
    return fail(LauncherError::manifest("launcher.downloadUrl is empty"));
  }
  if (!names_exe(release.download_url)) {
    return fail(LauncherError::manifest(
        "launcher.downloadUrl must point at the NSIS *-setup.exe installer"));
  }
  return check_sha256(release.sha256, "launcher.sha256");
}

// The normalised text of the feedback URL written as `written`, or the error that keeps it from
// being one. Paths, file:// URLs included, never qualify.
Result<std::string> feedback_url_text(std::string_view written) {
  std::string_view trimmed = text::trim(written);
  if (trimmed.empty())
    return fail(LauncherError::manifest("pollFeedbackUrl is empty"));
  auto location = ZARN_TRY(SourceLocation::parse(trimmed));
  const url::Url* u = location.url();
  if (u == nullptr || (u->scheme() != "http" && u->scheme() != "https")) {
    return fail(LauncherError::manifest("pollFeedbackUrl must be an http(s) URL"));
  }
  return location.text();
}

nlohmann::ordered_json launcher_release_json(const LauncherRelease& release) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = release.version.raw;
  j["downloadUrl"] = release.download_url;
  j["sha256"] = release.sha256;
  if (release.notes)
    j["notes"] = *release.notes;
  return j;
}

nlohmann::ordered_json manifest_json(const Manifest& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = m.version.raw;
  j["downloadUrl"] = m.download_url;
  j["sha256"] = m.sha256;
  j["changelog"] = m.changelog;
  j["serverStatus"] = m.server_status.name();
  if (m.notes)
    j["notes"] = *m.notes;
  if (m.announcement) {
    nlohmann::ordered_json a = nlohmann::ordered_json::object();
    if (m.announcement->title)
      a["title"] = *m.announcement->title;
    a["body"] = m.announcement->body;
    j["announcement"] = std::move(a);
  }
  if (m.launcher)
    j["launcher"] = launcher_release_json(*m.launcher);
  if (m.poll_feedback_url)
    j["pollFeedbackUrl"] = *m.poll_feedback_url;
  return j;
}

}  // namespace

// ---- ServerStatus ----

std::string_view ServerStatus::name() const {
  return kServerStatusNames[value_];
}

json::Expected<ServerStatus> ServerStatus::from_json(json::Value value) {
  constexpr std::string_view kExpected = "enum ServerStatus";
  auto from_name = [](json::Value at, std::string_view name) -> json::Expected<ServerStatus> {
    if (std::optional<std::size_t> i = json::variant_index(kServerStatusNames, name))
      return ServerStatus(static_cast<Value>(*i));
    return json::failure(json::unknown_variant(at, name, kServerStatusNames));
  };
  if (value.is_string())
    return from_name(value, value.as_string());
  // The externally tagged form of a unit variant: {"online": null}.
  if (value.is_object() && value.size() == 1) {
    json::Member m = *value.members().begin();
    auto status = from_name(value, m.name);
    if (!status)
      return status;
    if (!m.value.is_null())
      return json::failure(json::invalid_type(m.value, "unit variant"));
    return status;
  }
  return json::failure(json::invalid_type(value, kExpected));
}

// ---- input forms ----

json::Expected<Lines> Lines::from_json(json::Value value) {
  Lines out;
  if (value.is_array()) {
    if (holds_only_strings(value)) {
      for (json::Value item : value.items())
        out.lines.emplace_back(item.as_string());
      return out;
    }
  } else if (value.is_string()) {
    for (std::string_view line : split_lines(value.as_string())) {
      std::string_view trimmed = text::trim(line);
      if (!trimmed.empty())
        out.lines.emplace_back(trimmed);
    }
    return out;
  }
  return json::failure(
      json::custom(value, "data did not match any variant of untagged enum Lines"));
}

namespace {

// The body of an announcement block: a list of strings (each trimmed, empty ones dropped) or one
// string split with split_paragraphs. Anything else, null included, fails with
// "data did not match any variant of untagged enum Body".
struct Body {
  std::vector<std::string> paragraphs;
  static json::Expected<Body> from_json(json::Value value);
};

json::Expected<Body> Body::from_json(json::Value value) {
  Body out;
  if (value.is_array()) {
    if (holds_only_strings(value)) {
      for (json::Value item : value.items()) {
        std::string_view trimmed = text::trim(item.as_string());
        if (!trimmed.empty())
          out.paragraphs.emplace_back(trimmed);
      }
      return out;
    }
  } else if (value.is_string()) {
    out.paragraphs = split_paragraphs(value.as_string());
    return out;
  }
  return json::failure(json::custom(value, "data did not match any variant of untagged enum Body"));
}

}  // namespace

json::Expected<AnnouncementInput> AnnouncementInput::from_json(json::Value value) {
  if (value.is_string())
    return AnnouncementInput{std::string(value.as_string())};
  if (value.is_object()) {
    Block block;
    json::RecordReader reader("struct Block");
    reader.optional("title", [&](json::Value v) -> json::Expected<void> {
      const std::optional<std::string> title = ZARN_TRY(json::read_optional_string(v));
      if (title) {
        std::string_view trimmed = text::trim(*title);
        if (!trimmed.empty())
          block.title = std::string(trimmed);
      }
      return {};
    });
    reader.optional("body", [&](json::Value v) -> json::Expected<void> {
      block.body = ZARN_TRY(Body::from_json(v)).paragraphs;
      return {};
    });
    if (reader.read(value))
      return AnnouncementInput{std::move(block)};
  }
  return json::failure(
      json::custom(value, "data did not match any variant of untagged enum AnnouncementInput"));
}

Announcement AnnouncementInput::to_announcement() const {
  if (const auto* s = std::get_if<std::string>(&input)) {
    return Announcement{std::nullopt, split_paragraphs(*s)};
  }
  const auto& block = std::get<Block>(input);
  return Announcement{block.title, block.body};
}

// ---- lenient members ----

namespace {

// The lenient members. Null gives absence without a warning; a value that cannot be used gives
// absence with a warning. (Malformed JSON inside them has already failed the whole text.)
std::optional<Announcement> lenient_announcement(json::Value value) {
  if (value.is_null())
    return std::nullopt;
  auto input = AnnouncementInput::from_json(value);
  if (!input) {
    log::warn(kLogTarget, "ignoring malformed `{}` block in manifest: {}", "announcement",
              input.error().message);
    return std::nullopt;
  }
  return input->to_announcement();
}

std::optional<LauncherRelease> lenient_launcher(json::Value value) {
  if (value.is_null())
    return std::nullopt;
  LauncherRelease release;
  json::RecordReader reader("struct LauncherRelease");
  reader.required("version", [&](json::Value v) { return read_version(v, release.version); })
      .required("downloadUrl", json::into(release.download_url))
      .required("sha256", json::into(release.sha256))
      .optional("notes", json::into(release.notes))
      .allow_array();
  if (auto shape = reader.read(value); !shape) {
    log::warn(kLogTarget, "ignoring malformed `{}` block in manifest: {}", "launcher",
              shape.error().message);
    return std::nullopt;
  }
  if (auto valid = check_launcher_release(release); !valid) {
    log::warn(kLogTarget, "ignoring invalid `{}` block in manifest: {}", "launcher",
              valid.error().display());
    return std::nullopt;
  }
  return release;
}

std::optional<std::string> lenient_poll_feedback_url(json::Value value) {
  if (value.is_null())
    return std::nullopt;
  if (!value.is_string()) {
    log::warn(kLogTarget,
              "ignoring malformed `pollFeedbackUrl` in manifest: expected a string, got {}",
              value.dump());
    return std::nullopt;
  }
  Result<std::string> url = feedback_url_text(value.as_string());
  if (!url) {
    log::warn(kLogTarget, "ignoring invalid `pollFeedbackUrl` in manifest: {}",
              url.error().display());
    return std::nullopt;
  }
  return std::move(*url);
}

}  // namespace

// ---- the strict reading ----

namespace {

// The strict reading of a manifest text: exactly one JSON object (or an array of the member
// values in member order), members read in document order, the first failure winning. The
// error is the JSON reader's, with its position. check_manifest is not applied.
json::Expected<Manifest> read_manifest(std::string_view text) {
  const json::Document doc = ZARN_TRY(json::parse(text));
  Manifest m;
  json::RecordReader reader("struct Manifest");
  reader.required("version", [&](json::Value v) { return read_version(v, m.version); })
      .required("downloadUrl", json::into(m.download_url))
      .required("sha256", json::into(m.sha256))
      .optional("changelog",
                [&](json::Value v) -> json::Expected<void> {
                  m.changelog = ZARN_TRY(Lines::from_json(v)).lines;
                  return {};
                })
      .required("serverStatus",
                [&](json::Value v) { return store(ServerStatus::from_json(v), m.server_status); })
      .optional("notes", json::into(m.notes))
      .optional("announcement",
                [&](json::Value v) -> json::Expected<void> {
                  m.announcement = lenient_announcement(v);
                  return {};
                })
      .optional("launcher",
                [&](json::Value v) -> json::Expected<void> {
                  m.launcher = lenient_launcher(v);
                  return {};
                })
      .optional("pollFeedbackUrl",
                [&](json::Value v) -> json::Expected<void> {
                  m.poll_feedback_url = lenient_poll_feedback_url(v);
                  return {};
                })
      .allow_array();
  ZARN_TRY(reader.read(doc.root()));
  return m;
}

// The checks after a successful reading, the first failure returned: a blank `downloadUrl`
// ("downloadUrl is empty"), then check_sha256(sha256, "sha256"). Values are never changed.
Result<void> check_manifest(const Manifest& manifest) {
  if (text::is_blank(manifest.download_url)) {
    return fail(LauncherError::manifest("downloadUrl is empty"));
  }
  return check_sha256(manifest.sha256, "sha256");
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto manifest = read_manifest(text);
  if (!manifest) {
    return fail(
        LauncherError::manifest(fmt::format("invalid manifest JSON: {}", manifest.error().text())));
  }
  ZARN_TRY(check_manifest(*manifest));
  return std::move(*manifest);
}

std::string normalized_digest(std::string_view sha256) {
  return text::ascii_lowercase(text::trim(sha256));
}

std::vector<std::string> split_paragraphs(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      continue;
    normalised += text[i];
  }
  std::vector<std::string> paragraphs;
  std::string_view rest = normalised;
  while (true) {
    auto gap = rest.find("\n\n");
    std::string paragraph;
    for (std::string_view line : split_lines(rest.substr(0, gap))) {
      std::string_view trimmed = text::trim(line);
      if (trimmed.empty())
        continue;
      if (!paragraph.empty())
        paragraph += ' ';
      paragraph += trimmed;
    }
    if (!paragraph.empty())
      paragraphs.push_back(std::move(paragraph));
    if (gap == std::string_view::npos)
      break;
    rest.remove_prefix(gap + 2);
  }
  return paragraphs;
}

// ---- writing ----

void write_manifest_field(nlohmann::ordered_json& object, const std::optional<Manifest>& manifest) {
  object["manifest"] = manifest ? manifest_json(*manifest) : nlohmann::ordered_json(nullptr);
}

void write_launcher_release_field(nlohmann::ordered_json& object, std::string_view name,
                                  const std::optional<LauncherRelease>& release) {
  object[std::string(name)] =
      release ? launcher_release_json(*release) : nlohmann::ordered_json(nullptr);
}

}  // namespace zarn
