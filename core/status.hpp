// The status report the page shows: the configured channel and client folder, whether the game
// executable is there, the build version.json records, the channel's release manifest, whether
// an update is offered and whether the manifest offers a newer launcher.
//
// Nothing is cached: every report reads version.json, looks for the executable and fetches the
// manifest anew.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/installed.hpp"
#include "core/manifest.hpp"
#include "core/version.hpp"

namespace zarn {

struct LauncherStatus {
  Channel channel;
  std::filesystem::path client_dir;
  // The client folder joined with exe_name is a regular file (links followed).
  bool exe_present = false;
  // At most one of `installed` and `installed_error` is set; neither when there is no build.
  std::optional<InstalledBuild> installed;
  std::optional<std::string> installed_error;
  // Exactly one of `manifest` and `manifest_error` is set.
  std::optional<Manifest> manifest;
  std::optional<std::string> manifest_error;
  // The configured manifest URL with the channel put in, also when the fetch failed.
  std::string manifest_url;
  // False whenever there is no manifest.
  bool update_available = false;
  Version launcher_version;
  // The manifest's launcher block when it is newer than this launcher; never without a manifest.
  std::optional<LauncherRelease> launcher_update;

  // The reply: exactly the members channel, clientDir, exePresent, installed, manifest,
  // manifestUrl, manifestError, installedError, updateAvailable, launcherVersion and
  // launcherUpdate, in this order, an absent value as null. Cannot fail; a path or text that is
  // not valid UTF-8 fails only when the reply is dumped.
  nlohmann::ordered_json serialize() const;
};

// Gathers the report for `config`, whose relative client_path resolves against `config_dir`
// (the folder of launcher.toml). Never fails: a version.json that cannot be read becomes
// `installed_error`, and a manifest that cannot be fetched (or an HTTP client that cannot be
// built) becomes `manifest_error` together with the Warn line "manifest unavailable ({}): {}"
// (target "zarn_core"), the URL and the error's display text. Compares versions only, never
// channels.
//
// Blocks the calling thread for the file work and the fetch (up to the fetch's own limits): run
// it on a worker thread. Writes nothing.
LauncherStatus collect_status(LauncherConfig config, const std::filesystem::path& config_dir);

}  // namespace zarn
