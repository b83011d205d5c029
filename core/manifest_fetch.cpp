#include "core/manifest_fetch.hpp"

#include <chrono>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/http_get.hpp"
#include "core/text.hpp"
#include "lib/url/url.hpp"

namespace zarn {

namespace {

constexpr std::chrono::milliseconds kManifestTimeout{15'000};

}  // namespace

Result<std::string> read_source_text(const HttpClient& client, const SourceLocation& location) {
  if (const std::filesystem::path* path = location.path())
    return read_utf8_file(*path, "read manifest", kMaxManifestBytes);
  const url::Url& url = *location.url();
  auto response =
      ZARN_TRY(http_get(client, url, {.timeout = kManifestTimeout, .require_success = true}));
  auto too_large = [&] {
    return fail(LauncherError::network(
        fmt::format("GET {}: body is larger than {} bytes", url.href(), kMaxManifestBytes)));
  };
  // Refused by its announced length before any of it is read, or as soon as it grows past the
  // limit, so that a hostile server cannot make the launcher hold more.
  if (auto length = response.content_length(); length && *length > kMaxManifestBytes)
    return too_large();
  std::string body;
  for (;;) {
    auto chunk = response.next_chunk();
    if (!chunk)
      return fail(LauncherError::network(std::move(chunk).error().text));
    if (!*chunk)
      break;
    if (body.size() + (*chunk)->size() > kMaxManifestBytes)
      return too_large();
    body.append(**chunk);
  }
  return text::lossy_utf8(body);
}

Result<Manifest> fetch_manifest(const HttpClient& client, std::string_view location) {
  auto parsed = ZARN_TRY(SourceLocation::parse(location));
  auto text = ZARN_TRY(read_source_text(client, parsed));
  return parse_manifest(text);
}

}  // namespace zarn
