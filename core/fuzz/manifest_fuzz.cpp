// Feeds arbitrary bytes to the manifest reader. Besides the sanitizers, it checks two
// properties: the compact text of any parsed JSON value parses back to the same text, and a
// manifest that loads writes out as a manifest that loads and writes out identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "core/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto doc = zarn::json::parse(text)) {
    std::string compact = doc->root().dump();
    auto again = zarn::json::parse(compact);
    if (!again || again->root().dump() != compact)
      std::abort();
  }

  auto manifest = zarn::parse_manifest(text);
  if (!manifest)
    return 0;
  nlohmann::ordered_json first = nlohmann::ordered_json::object();
  zarn::write_manifest_field(first, *manifest);
  auto reread = zarn::parse_manifest(first["manifest"].dump());
  if (!reread)
    std::abort();
  nlohmann::ordered_json second = nlohmann::ordered_json::object();
  zarn::write_manifest_field(second, *reread);
  if (first.dump() != second.dump())
    std::abort();
  return 0;
}
