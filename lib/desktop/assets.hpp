// The embedded page: a table of files kept Brotli-compressed inside the executable.
//
// Tables are produced at build time by tools/embed-assets (CMake function
// zarn_embed_assets) and are sorted by path, which find_asset relies on.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lib/desktop/error.hpp"

namespace desktop {

struct EmbeddedFile {
  std::string_view path;                  // absolute within the page, e.g. "/assets/index-3f2a.js"
  std::string_view mime_type;             // e.g. "text/javascript"
  std::span<const unsigned char> brotli;  // the compressed bytes
  std::size_t size = 0;                   // length once decompressed
};

// A table sorted by path (byte order), each path once.
using AssetTable = std::span<const EmbeddedFile>;

// The file a request path names, or nullptr. The path is percent-decoded first; "/" names
// "/index.html". A path that does not start with '/', or whose decoding fails or yields a NUL
// or a "." / ".." segment, names nothing.
const EmbeddedFile* find_asset(AssetTable table, std::string_view request_path);

// The file's bytes. Fails when the compressed data is damaged or does not decode to exactly
// `size` bytes. Thread-safe; allocates only the result.
Result<std::string> decompress(const EmbeddedFile& file);

// The MIME type served for a file name, by its extension (case-insensitive). JavaScript is
// "text/javascript", since module scripts refuse other types; unknown extensions are
// "application/octet-stream".
std::string_view mime_type_for_path(std::string_view path);

// True for the types that get the content security policy header (HTML documents).
bool is_html(std::string_view mime_type);

}  // namespace desktop
