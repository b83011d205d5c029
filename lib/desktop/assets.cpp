/*
 * Serves the embedded page's files. find_asset maps a request path to an entry of a path-sorted
 * table, and decompress expands that entry's Brotli bytes to exactly its recorded size.
 * mime_type_for_path and is_html then choose the response type and whether it is an HTML document.
 */
#include "lib/desktop/assets.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <brotli/decode.h>

#include "lib/url/url.hpp"

namespace desktop {

namespace {

// Splits on '/' and tests each segment, including empty ones at either end. For "/a/../b" the
// segments are "", "a", ".." and "b", so it returns true; "/a..b" has no such segment.
bool has_dot_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..")
      return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

const EmbeddedFile* find_asset(AssetTable table, std::string_view request_path) {
  if (request_path.empty() || request_path.front() != '/') {
    return nullptr;
  }
  std::optional<std::string> path = url::percent_decode_strict(request_path);
  // The checks run on the decoded text, so an encoded "%2e%2e" segment is caught too.
  if (!path || path->find('\0') != std::string::npos || has_dot_segment(*path)) {
    return nullptr;
  }
  if (*path == "/") {
    *path = "/index.html";
  }
  // A binary search by byte-order comparison, valid only because the table is sorted. lower_bound
  // gives the first entry not less than the path, so an exact match is still checked.
  auto it = std::lower_bound(table.begin(), table.end(), std::string_view(*path),
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == table.end() || it->path != *path) {
    return nullptr;
  }
  return &*it;
}

Result<std::string> decompress(const EmbeddedFile& file) {
  // The buffer is sized to the recorded length; out_size carries that capacity in and the decoded
  // length out.
  std::string out(file.size, '\0');
  std::size_t out_size = out.size();
  // BrotliDecoderDecompress fails when the output would exceed the buffer, so a wrong size
  // record cannot overrun it; a shorter result is caught below.
  const BrotliDecoderResult rc =
      BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != file.size) {
    return fail("embedded file " + std::string(file.path) + " is damaged");
  }
  return out;
}

std::string_view mime_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"css", "text/css"},         {"gif", "image/gif"},         {"htm", "text/html"},
      {"html", "text/html"},       {"ico", "image/x-icon"},      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},       {"js", "text/javascript"},    {"json", "application/json"},
      {"map", "application/json"}, {"mjs", "text/javascript"},   {"otf", "font/otf"},
      {"png", "image/png"},        {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},
      {"txt", "text/plain"},       {"wasm", "application/wasm"}, {"webp", "image/webp"},
      {"woff", "font/woff"},       {"woff2", "font/woff2"},
  }};
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // dot == 0 is a name that only starts with a dot, such as ".profile", and counts as having no
  // extension.
  if (dot == std::string_view::npos || dot == 0) {
    return "application/octet-stream";
  }
  // Lowercasing is ASCII-only, so "/assets/App.JS" yields "js" and then "text/javascript" from the
  // in-order scan of the 20 entries.
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  for (const auto& [e, type] : kTypes) {
    if (e == ext)
      return type;
  }
  return "application/octet-stream";
}

bool is_html(std::string_view mime_type) {
  return mime_type == "text/html";
}

}  // namespace desktop
