// The GitHub route of the launcher's GET: which asset a release-download URL names, asked of
// GitHub's releases API with the configured token, so that release assets of private
// repositories can be downloaded.
//
// Pure functions and blocking calls; any thread may call them. Nothing is cached: each lookup
// asks the API again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "lib/url/url.hpp"

namespace zarn {

// The releases API version the launcher speaks, sent as X-GitHub-Api-Version.
inline constexpr std::string_view kGitHubApiVersion = "2022-11-28";

// The most a release reply may hold. Each asset takes some 2 KiB of the reply (its uploader's
// record included) and the release notes are limited to 125,000 characters, so even a release
// with a thousand assets stays well under 4 MiB; the launcher's own releases hold a handful.
// The limit bounds what a broken or hostile API host can make the launcher hold.
inline constexpr std::size_t kMaxReleaseReplyBytes = 8 * 1024 * 1024;

// The parts of a GitHub release-download URL:
//   https://github.com/{owner}/{repo}/releases/download/{tag}/{asset}
//   https://github.com/{owner}/{repo}/releases/latest/download/{asset}
// (also on www.github.com; scheme and port are not looked at, query and fragment do not matter).
struct GitHubReleaseDownload {
  std::string owner;               // exactly as written, escapes kept
  std::string repo;                // exactly as written, escapes kept
  std::optional<std::string> tag;  // decoded; absent for the "latest" form
  std::string asset;               // decoded

  // Nothing when the URL is no release download.
  static std::optional<GitHubReleaseDownload> parse(const url::Url& u);

  friend bool operator==(const GitHubReleaseDownload&, const GitHubReleaseDownload&) = default;
};

// GitHub's web host name, which release downloads are recognised on (bare or with "www.").
inline constexpr std::string_view kGitHubWebHost = "github.com";

// Decodes one URL path segment: each "%" with two hex digits becomes its byte (a "%" without
// them stays), and the bytes are read as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string decode_path_segment(std::string_view segment);

// A release download on `hosts.web_host` (bare or with "www."), by the shapes that
// GitHubReleaseDownload::parse knows; nothing for any other URL.
std::optional<GitHubReleaseDownload> recognise_release_download(const url::Url& u,
                                                                const GitHubHosts& hosts);

// One asset of a release as the releases API describes it.
struct ReleaseAsset {
  std::string name;
  std::string url;
};

// The "assets" of a release reply, in reply order. Other members are ignored; a missing
// "assets", "name" or "url", or one given twice, fails with the JSON reader's error.
json::Expected<std::vector<ReleaseAsset>> read_release_assets(std::string_view text);

// The API URL text of the release a download names:
// "{api_origin}/repos/{owner}/{repo}/releases/latest" or ".../releases/tags/{tag}" (owner and
// repo as written in the download URL, the tag decoded).
std::string release_api_url(const GitHubReleaseDownload& download, const GitHubHosts& hosts);

// Looks the download's asset up and returns the asset's API URL. Sends the token; no Range, no
// time limit beyond the connect timeout and `lookup_idle_timeout` of the client's GitHub
// settings, for the whole head and for each piece of the body. Network errors:
//   "GitHub API {}: {}", "GitHub API {}: HTTP {}{}" (hints for 401 and 404),
//   "GitHub API {}: invalid JSON: {}" (also for a reply longer than kMaxReleaseReplyBytes,
//   "…: body is larger than {} bytes", refused unread when its length is announced),
//   "release has no asset named {} (available: {})", "bad asset URL from GitHub: {}".
// Logs "resolved GitHub asset {} -> {}" at Debug (target zarn_core::source) on success.
// `requested` is the download URL, named in the log line.
Result<url::Url> resolve_release_asset(const HttpClient& client, const url::Url& requested,
                                       const GitHubReleaseDownload& download);

// True when the token may travel with a request to `target`: only to the API origin itself
// (https://api.github.com in the shipped program).
bool is_github_api_url(const url::Url& target, const GitHubHosts& hosts);

}  // namespace zarn
