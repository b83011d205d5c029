// Fetching the release manifest of a channel: from an http(s) URL, a file:// URL or a local
// path, then the strict reading and the checks of core/manifest. There is no cache: every call
// reads the source again, so each caller sees the manifest as it is at that moment.
//
// Both functions block the calling thread (a command's worker thread) for the network or file
// work; nothing is shared between calls and nothing is written to disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/error.hpp"
#include "core/http.hpp"
#include "core/manifest.hpp"
#include "core/source.hpp"

namespace zarn {

// The most a manifest may hold: real ones hold a few KiB. Reading one costs up to some 40 times
// its size in memory (a text of open brackets), so neither a server nor a file can make the
// launcher hold much more than 80 MiB for it.
inline constexpr std::size_t kMaxManifestBytes = 2 * 1024 * 1024;

// The whole text behind a location.
// - URL: http_get with a 15 s limit over the whole exchange and only 2xx accepted; the body is
//   read into memory and decoded as UTF-8 with each invalid sequence replaced by U+FFFD. A
//   failure while reading the body is Network with the HTTP library's error text alone; a body
//   longer than kMaxManifestBytes is Network "GET {}: body is larger than {} bytes", refused on
//   its Content-Length before it is read, or as soon as it grows past the limit.
// - Path: the file read as UTF-8; any failure, invalid UTF-8 included, is Io "read manifest";
//   a file longer than kMaxManifestBytes fails so ("file is larger than {} bytes") unread.
Result<std::string> read_source_text(const HttpClient& client, const SourceLocation& location);

// SourceLocation::parse of `location` (its Config errors unchanged), read_source_text, then
// parse_manifest ("invalid manifest JSON: {}", "downloadUrl is empty",
// "sha256 must be 64 hexadecimal characters"). Writes no log line of its own.
Result<Manifest> fetch_manifest(const HttpClient& client, std::string_view location);

// The start every caller that needs its channel's release manifest shares: an HTTP client built
// from one copy of the configuration, the manifest address of its channel, and the manifest
// fetched from there through that client.
struct ChannelManifest {
  HttpClient client;
  // LauncherConfig::manifest_url_for_channel of the configuration.
  std::string manifest_url;
  // fetch_manifest's result, kept as it came: the update commands reply with its error, the
  // feedback command goes on without a manifest and the status report shows it.
  Result<Manifest> manifest;
};

// Builds the client from `config` (its token), then fetches the manifest of config's channel.
// Fails only when the client cannot be built, with HttpClient::create's error and before anything
// is fetched. Logs nothing: each caller decides what a failure costs. Blocks the calling thread
// on the network; any thread.
Result<ChannelManifest> fetch_channel_manifest(const LauncherConfig& config);

}  // namespace zarn
