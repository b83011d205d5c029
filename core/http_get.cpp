/*
 * Issues the launcher's GET: builds a request from the URL and options, swaps in the resolved
 * GitHub asset URL and API headers when a token is available, sends it, and turns transport
 * failures and refused statuses into Network errors naming the original URL.
 */
#include "core/http_get.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/github.hpp"
#include "lib/url/url.hpp"

namespace zarn {

Result<HttpResponse> http_get(const HttpClient& client, const url::Url& url,
                              const GetOptions& options) {
  const auto download = recognise_release_download(url, client.github());
  HttpRequest request{.url = url.href_without_fragment()};
  // Without a token a release URL is fetched as given, on the plain route.
  if (client.has_token() && download) {
    auto asset = ZARN_TRY(resolve_release_asset(client, url, *download));
    request.url = asset.href_without_fragment();
    request.headers = {{"Accept", "application/octet-stream"},
                       {"X-GitHub-Api-Version", std::string(kGitHubApiVersion)}};
    // The token is attached only when the resolved asset URL is itself a GitHub API URL.
    request.with_token = is_github_api_url(asset, client.github());
  }
  if (options.range_start) {
    // An offset of 1024 gives "Range: bytes=1024-"; zero still sends "bytes=0-".
    request.headers.emplace_back("Range", fmt::format("bytes={}-", *options.range_start));
    if (options.if_range)
      request.headers.emplace_back("If-Range", *options.if_range);
  }
  request.timeout = options.timeout;
  request.idle = options.idle;

  auto response = client.send(request);
  if (!response) {
    return fail(LauncherError::network(fmt::format("GET {}: {}", url.href(), response.error())));
  }
  const long status = response->status();
  // 416 passes only when require_success is clear; any other status outside 200 to 299 fails.
  if ((status >= 200 && status <= 299) || (status == 416 && !options.require_success)) {
    return std::move(*response);
  }
  std::string_view hint;
  // The hint is added only when a missing token could explain a 404 on a release download.
  if (status == 404 && !client.has_token() && download) {
    hint = " (private GitHub repo? set github_token in launcher.toml or ZARN_GITHUB_TOKEN)";
  }
  return fail(LauncherError::network_status(
      fmt::format("GET {}: server returned HTTP {}{}", url.href(), status_text(status), hint),
      status));
}

}  // namespace zarn
