/*
 * Reads a manifest's text from a local file or an http(s) URL, then hands it to parse_manifest.
 * fetch_channel_manifest builds the HTTP client from the configuration and keeps that client, the
 * channel's address and the fetch result together for its caller.
 */
#include "core/manifest_fetch.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/http_get.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "lib/url/url.hpp"

namespace zarn {

namespace {

constexpr std::chrono::milliseconds kManifestTimeout{15'000};

}  // namespace

Result<std::string> read_source_text(const HttpClient& client, const SourceLocation& location) {
  // Without a path, the location is taken to hold a URL.
  if (const std::filesystem::path* path = location.path())
    return read_utf8_file(*path, "read manifest", kMaxManifestBytes);
  const url::Url& url = *location.url();
  auto response =
      ZARN_TRY(http_get(client, url, {.timeout = kManifestTimeout, .require_success = true}));
  auto body = response.read_to_end(kMaxManifestBytes);
  if (!body) {
    // A body past the limit names the URL; any other reading failure is the library's text.
    const HttpResponse::BodyError& e = body.error();
    return fail(LauncherError::network(e.too_large ? fmt::format("GET {}: {}", url.href(), e.text)
                                                   : e.text));
  }
  // Invalid UTF-8 in a response body is replaced rather than refused, unlike a local file.
  return text::lossy_utf8(*body);
}

Result<Manifest> fetch_manifest(const HttpClient& client, std::string_view location) {
  auto parsed = ZARN_TRY(SourceLocation::parse(location));
  auto text = ZARN_TRY(read_source_text(client, parsed));
  return parse_manifest(text);
}

Result<ChannelManifest> fetch_channel_manifest(const LauncherConfig& config) {
  HttpClient client = ZARN_TRY(HttpClient::create(config.github_token));
  std::string manifest_url = config.manifest_url_for_channel();
  // A fetch failure is stored rather than returned, so callers still get the client and URL.
  Result<Manifest> manifest = fetch_manifest(client, manifest_url);
  return ChannelManifest{std::move(client), std::move(manifest_url), std::move(manifest)};
}

}  // namespace zarn
