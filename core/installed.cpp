#include "core/installed.hpp"

#include <system_error>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "lib/platform/file.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "version.json";
constexpr const char* kTempName = "version.json.tmp";

json::Expected<InstalledBuild> parse_record(std::string_view bytes) {
  const json::Document doc = ZARN_TRY(json::parse(bytes));

  InstalledBuild build;
  json::RecordReader reader("struct InstalledBuild");
  reader
      .required("version",
                [&](json::Value v) -> json::Expected<void> {
                  build.version = ZARN_TRY(Version::from_json(v));
                  return {};
                })
      .optional("channel",
                [&](json::Value v) -> json::Expected<void> {
                  build.channel = ZARN_TRY(Channel::read_optional_json(v));
                  return {};
                })
      .optional("sha256", json::into(build.sha256))
      .optional("installedAt", json::into(build.installed_at));
  ZARN_TRY(reader.read(doc.root()));
  return build;
}

}  // namespace

nlohmann::ordered_json InstalledBuild::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = version.raw;
  if (channel)
    j["channel"] = std::string(channel->display());
  if (sha256)
    j["sha256"] = *sha256;
  if (installed_at)
    j["installedAt"] = *installed_at;
  return j;
}

Result<void> InstalledBuild::save(const fs::path& client_dir) const {
  std::error_code ec;
  fs::create_directories(client_dir, ec);
  if (ec)
    return fail(LauncherError::io("create client dir", client_dir, ec));

  const fs::path final_path = client_dir / kFileName;
  const fs::path temp_path = client_dir / kTempName;

  // nlohmann's indented layout is exactly the file's: `"key": value` members indented by two
  // spaces, braces on lines of their own, no final line feed, lowercase \u00xx escapes.
  std::string text;
  try {
    text = serialize().dump(2);
  } catch (const nlohmann::json::exception& e) {
    return fail(LauncherError::manifest(fmt::format("serialize version.json: {}", e.what())));
  }

  // The temporary file is flushed to disk before the rename: otherwise a power cut could keep
  // the rename but not the bytes, and leave an empty record.
  if (auto written = replace_file(final_path, temp_path, text); !written) {
    const ReplaceFileError& e = written.error();
    if (e.step == ReplaceFileError::Step::write)
      return fail(LauncherError::io("write version.json", temp_path, e.error));
    return fail(LauncherError::io("replace version.json", final_path, e.error));
  }
  return {};
}

Result<std::optional<InstalledBuild>> read_installed_build(const fs::path& client_dir) {
  const fs::path path = client_dir / kFileName;
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory)
      return std::nullopt;
    // Something that exists but cannot be read is an error; when even its metadata cannot be
    // looked up (a file where a folder should be, say) there is no build to speak of.
    if (!platform::file_status(path))
      return std::nullopt;
    return fail(LauncherError::io("read version.json", path, bytes.error()));
  }
  auto build = parse_record(**bytes);
  if (!build) {
    return fail(LauncherError::manifest(
        fmt::format("invalid {}: {}", text::display_path(path), build.error().text())));
  }
  return std::optional<InstalledBuild>(std::move(*build));
}

}  // namespace zarn
