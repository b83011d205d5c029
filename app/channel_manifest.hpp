// The start the commands that need the release manifest share: an HTTP client built from one
// copy of the configuration, the manifest address of its channel, and the manifest fetched from
// there through that client.
#pragma once

#include <string>

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/manifest.hpp"

namespace zarn::app {

struct ChannelManifest {
  HttpClient client;
  // LauncherConfig::manifest_url_for_channel of the configuration.
  std::string manifest_url;
  // fetch_manifest's result, kept as it came: the update commands reply with its error, the
  // feedback command goes on without a manifest.
  Result<Manifest> manifest;
};

// Builds the client from `config` (its token), then fetches the manifest of config's channel.
// Fails only when the client cannot be built, with HttpClient::create's error and before anything
// is fetched. Logs nothing: each command decides what a failure costs. Blocks the calling thread
// on the network; any thread.
Result<ChannelManifest> fetch_channel_manifest(const LauncherConfig& config);

}  // namespace zarn::app
