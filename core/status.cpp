#include "core/status.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/log.hpp"
#include "core/manifest_fetch.hpp"
#include "lib/platform/file.hpp"

namespace zarn {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "zarn_core";

Version own_version() {
  Result<Version> v = Version::parse(ZARN_LAUNCHER_VERSION);
  // The build's own version text is fixed at build time; one that does not parse is a fault of
  // the build itself, which no player could work around.
  if (!v)
    std::abort();
  return std::move(*v);
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

// Sets the member "manifestUrl" to the URL as a JSON string.
void write_manifest_url_field(nlohmann::ordered_json& object, std::string_view manifest_url) {
  object["manifestUrl"] = std::string(manifest_url);
}

// Sets the member "launcherVersion" to the version's text.
void write_launcher_version_field(nlohmann::ordered_json& object, const Version& version) {
  object["launcherVersion"] = version.raw;
}

}  // namespace

nlohmann::ordered_json LauncherStatus::serialize() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  write_channel_field(j, channel);
  j["clientDir"] = client_dir.string();
  j["exePresent"] = exe_present;
  j["installed"] = installed ? installed->serialize() : nlohmann::ordered_json(nullptr);
  write_manifest_field(j, manifest);
  write_manifest_url_field(j, manifest_url);
  j["manifestError"] = text_or_null(manifest_error);
  j["installedError"] = text_or_null(installed_error);
  j["updateAvailable"] = update_available;
  write_launcher_version_field(j, launcher_version);
  write_launcher_release_field(j, "launcherUpdate", launcher_update);
  return j;
}

LauncherStatus collect_status(LauncherConfig config, const fs::path& config_dir) {
  LauncherStatus status;
  status.launcher_version = own_version();
  status.client_dir = config.client_dir(config_dir);
  {
    auto exe = platform::file_status(status.client_dir / config.exe_name);
    status.exe_present = exe && exe->regular;
  }
  status.manifest_url = config.manifest_url_for_channel();

  // The installed build is read before the fetch, so both are reported whatever the other's
  // outcome.
  Result<std::optional<InstalledBuild>> installed = read_installed_build(status.client_dir);
  if (installed) {
    status.installed = std::move(*installed);
  } else {
    status.installed_error = installed.error().display();
  }

  Result<Manifest> manifest = fetch_channel_manifest(config).and_then(
      [](ChannelManifest&& fetched) { return std::move(fetched.manifest); });
  if (!manifest) {
    const std::string shown = manifest.error().display();
    log::warn(kTarget, "manifest unavailable ({}): {}", status.manifest_url, shown);
    status.manifest_error = shown;
  } else {
    // A read failure counts as nothing installed: the player is offered an installation.
    status.update_available =
        !status.installed ||
        Version::cmp(manifest->version, status.installed->version) == std::strong_ordering::greater;
    if (manifest->launcher && Version::cmp(manifest->launcher->version, status.launcher_version) ==
                                  std::strong_ordering::greater) {
      status.launcher_update = manifest->launcher->clone();
    }
    status.manifest = std::move(*manifest);
  }
  status.channel = config.channel;
  return status;
}

}  // namespace zarn
