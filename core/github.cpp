/*
 * Turns a GitHub release-download URL into the URL of the named asset by asking the releases API.
 * A URL is first split into owner, repo, optional tag and decoded asset name. From those parts,
 * release_api_url builds the lookup address. resolve_release_asset sends that lookup with the
 * client's token when it has one, reads a bounded reply and returns the URL of the asset whose
 * name matches. recognise_release_download lets a test web host stand in by moving the path onto
 * GitHub's host before the same parse.
 */
#include "core/github.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"

namespace zarn {

namespace {

// Appends one record per array item, in array order; the first item lacking "name" or "url" ends
// the read with that error.
json::Expected<void> read_assets(json::Value value, std::vector<ReleaseAsset>& out) {
  if (!value.is_array())
    return json::failure(json::invalid_type(value, "a sequence"));
  for (json::Value item : value.items()) {
    ReleaseAsset asset;
    json::RecordReader reader("struct Asset");
    reader.required("name", json::into(asset.name)).required("url", json::into(asset.url));
    ZARN_TRY(reader.read(item));
    out.push_back(std::move(asset));
  }
  return {};
}

}  // namespace

std::optional<GitHubReleaseDownload> GitHubReleaseDownload::parse(const url::Url& u) {
  if (!u.has_host())
    return std::nullopt;
  const std::string host = u.hostname();
  if (host != kGitHubWebHost && host != fmt::format("www.{}", kGitHubWebHost)) {
    return std::nullopt;
  }
  if (u.has_opaque_path())
    return std::nullopt;
  const std::string path = u.pathname();
  if (path.empty() || path.front() != '/')
    return std::nullopt;

  // Empty segments are kept, so "/o/r/releases/download/v1/a.zip" gives six pieces, while a
  // trailing slash or a doubled slash adds one.
  std::vector<std::string_view> pieces;
  std::string_view rest = std::string_view(path).substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    pieces.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos)
      break;
    rest.remove_prefix(slash + 1);
  }
  if (pieces.size() != 6 || pieces[2] != "releases")
    return std::nullopt;

  GitHubReleaseDownload out;
  // "/o/r/releases/latest/download/a.zip" passes only the else-if test and leaves `tag` empty,
  // which release_api_url reads as the latest release.
  if (pieces[3] == "download") {
    out.tag = decode_path_segment(pieces[4]);
  } else if (pieces[3] != "latest" || pieces[4] != "download") {
    return std::nullopt;
  }
  out.owner = std::string(pieces[0]);
  out.repo = std::string(pieces[1]);
  out.asset = decode_path_segment(pieces[5]);
  return out;
}

std::string decode_path_segment(std::string_view segment) {
  return text::lossy_utf8(url::percent_decode(segment));
}

std::optional<GitHubReleaseDownload> recognise_release_download(const url::Url& u,
                                                                const GitHubHosts& hosts) {
  if (hosts.web_host == kGitHubWebHost)
    return GitHubReleaseDownload::parse(u);
  // Tests serve the web host on loopback; the path rules are the same, so the URL is checked as
  // if it were on GitHub's own host.
  const std::string host = u.hostname();
  if (host != hosts.web_host && host != "www." + hosts.web_host)
    return std::nullopt;
  // Only the path is carried over, so the scheme, port, query and fragment of the test URL play no
  // part, just as parse ignores them.
  auto moved = url::Url::parse(fmt::format("https://{}{}", kGitHubWebHost, u.pathname()));
  if (!moved)
    return std::nullopt;
  return GitHubReleaseDownload::parse(*moved);
}

json::Expected<std::vector<ReleaseAsset>> read_release_assets(std::string_view text) {
  const json::Document doc = ZARN_TRY(json::parse(text));
  std::vector<ReleaseAsset> assets;
  json::RecordReader reader("struct Release");
  // The callback empties the vector before filling it, so each call starts from nothing.
  reader.required("assets", [&assets](json::Value v) {
    assets.clear();
    return read_assets(v, assets);
  });
  ZARN_TRY(reader.read(doc.root()));
  return assets;
}

std::string release_api_url(const GitHubReleaseDownload& download, const GitHubHosts& hosts) {
  if (!download.tag) {
    return fmt::format("{}/repos/{}/{}/releases/latest", hosts.api_origin, download.owner,
                       download.repo);
  }
  return fmt::format("{}/repos/{}/{}/releases/tags/{}", hosts.api_origin, download.owner,
                     download.repo, *download.tag);
}

bool is_github_api_url(const url::Url& target, const GitHubHosts& hosts) {
  auto api = url::Url::parse(hosts.api_origin);
  // Opaque origins all serialise as "null", so equal text alone would let any such URL match an
  // API origin that also parses to one.
  return api && target.origin() == api->origin() && target.origin() != "null";
}

Result<url::Url> resolve_release_asset(const HttpClient& client, const url::Url& requested,
                                       const GitHubReleaseDownload& download) {
  const std::string api_text = release_api_url(download, client.github());
  auto api_url = url::Url::parse(api_text);
  if (!api_url) {
    return fail(
        LauncherError::network(fmt::format("GitHub API {}: {}", api_text, api_url.error().text)));
  }
  HttpRequest lookup{.url = api_url->href_without_fragment(),
                     .headers = {{"Accept", "application/vnd.github+json"},
                                 {"X-GitHub-Api-Version", std::string(kGitHubApiVersion)}},
                     .with_token = true,
                     .idle = client.github().lookup_idle_timeout};
  auto reply = client.send(lookup);
  if (!reply) {
    return fail(LauncherError::network(fmt::format("GitHub API {}: {}", api_text, reply.error())));
  }
  const long status = reply->status();
  // A status outside 200–299 fails with the status kept on the error; 401 and 404 also get a hint
  // about the token or the release.
  if (status < 200 || status > 299) {
    std::string_view hint;
    if (status == 401)
      hint = " (token rejected; check github_token / ZARN_GITHUB_TOKEN)";
    if (status == 404)
      hint = " (release or repo not found, or the token lacks access)";
    return fail(LauncherError::network_status(
        fmt::format("GitHub API {}: HTTP {}{}", api_text, status_text(status), hint), status));
  }
  // The same idle limit that bounded the head now bounds each body piece, and a reply over
  // kMaxReleaseReplyBytes fails as invalid JSON.
  auto body = reply->read_to_end(kMaxReleaseReplyBytes, client.github().lookup_idle_timeout);
  if (!body) {
    return fail(LauncherError::network(
        fmt::format("GitHub API {}: invalid JSON: {}", api_text, body.error().text)));
  }
  auto assets = read_release_assets(*body);
  if (!assets) {
    return fail(LauncherError::network(
        fmt::format("GitHub API {}: invalid JSON: {}", api_text, assets.error().text())));
  }
  // The first asset whose name equals the decoded asset name exactly wins; its URL must parse, or
  // the lookup fails without trying later assets.
  for (const auto& asset : *assets) {
    if (asset.name != download.asset)
      continue;
    auto asset_url = url::Url::parse(asset.url);
    if (!asset_url) {
      return fail(LauncherError::network(
          fmt::format("bad asset URL from GitHub: {}", asset_url.error().text)));
    }
    log::debug("zarn_core::source", "resolved GitHub asset {} -> {}", requested.href(),
               asset_url->href());
    return *asset_url;
  }
  // The names are listed in reply order, joined by ", ", and an empty release shows "none".
  std::string names;
  for (const auto& asset : *assets) {
    if (!names.empty())
      names += ", ";
    names += asset.name;
  }
  return fail(LauncherError::network(fmt::format("release has no asset named {} (available: {})",
                                                 download.asset, names.empty() ? "none" : names)));
}

}  // namespace zarn
