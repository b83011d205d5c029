// What a page controls reaches three parsers: the request text of the bridge, the request path
// of the embedded page, and the URL that opener commands match against scope patterns.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/desktop/assets.hpp"
#include "lib/desktop/envelope.hpp"
#include "lib/desktop/events.hpp"
#include "lib/desktop/permissions.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)desktop::parse_request(text);
  (void)desktop::is_valid_event_name(text);
  static const unsigned char kByte[] = {0};
  static const desktop::EmbeddedFile kTable[] = {{"/assets/a b.js", "text/javascript", kByte, 0},
                                                 {"/index.html", "text/html", kByte, 0}};
  (void)desktop::find_asset(kTable, text);
  // Pattern and URL split at the first NUL byte.
  const std::size_t cut = text.find('\0');
  if (cut != std::string_view::npos) {
    (void)desktop::match_url_pattern(text.substr(0, cut), text.substr(cut + 1));
  }
  return 0;
}
