// Parses arbitrary bytes as a URL, on its own and against a fixed base, and checks that the
// serialization of every parsed URL parses again to the same serialization.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/url/url.hpp"

namespace {

void check_round_trip(const url::Url& u) {
  const std::string href = u.href();
  const auto again = url::Url::parse(href);
  if (!again) {
    std::fprintf(stderr, "serialization %s does not parse: %s\n", href.c_str(),
                 again.error().text.c_str());
    std::abort();
  }
  if (again->href() != href) {
    std::fprintf(stderr, "serialization %s parses to %s\n", href.c_str(), again->href().c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto u = url::Url::parse(input)) check_round_trip(*u);
  static const auto bases = [] {
    return std::array<url::Url, 3>{*url::Url::parse("https://user@example.org:8080/a/b/c?q#f"),
                                   *url::Url::parse("file:///C:/dir/file"),
                                   *url::Url::parse("web+demo:/p/q")};
  }();
  for (const auto& base : bases) {
    if (const auto u = url::Url::parse(input, base)) check_round_trip(*u);
  }
  return 0;
}
