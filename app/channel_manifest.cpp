/*
 * Builds an HTTP client from the token, then fetches the channel's manifest through it into one
 * ChannelManifest.
 */
#include "app/channel_manifest.hpp"

#include <utility>

#include "core/manifest_fetch.hpp"

namespace zarn::app {

Result<ChannelManifest> fetch_channel_manifest(const LauncherConfig& config) {
  HttpClient client = ZARN_TRY(HttpClient::create(config.github_token));
  std::string manifest_url = config.manifest_url_for_channel();
  // Not unwrapped: a failed fetch rides along in the result.
  Result<Manifest> manifest = fetch_manifest(client, manifest_url);
  return ChannelManifest{std::move(client), std::move(manifest_url), std::move(manifest)};
}

}  // namespace zarn::app
