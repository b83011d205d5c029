// Reads arbitrary text as launcher.toml and checks that whatever loads survives both of its
// writers: the TOML body reads back to the same configuration (the token aside, which the file
// never holds), and so does the JSON form the page receives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.hpp"
#include "core/text.hpp"

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zarn::LauncherConfig;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!zarn::text::is_valid_utf8(input))
    return 0;

  toml::table root;
  try {
    root = toml::parse(input, std::string_view{"fuzz.toml"});
  } catch (const toml::parse_error&) {
    return 0;
  }
  auto config = LauncherConfig::from_table(root);
  if (!config)
    return 0;

  auto body = config->to_toml_body();
  check(body.has_value());
  toml::table again;
  try {
    again = toml::parse(zarn::config_file_header() + "\n" + *body, std::string_view{"again.toml"});
  } catch (const toml::parse_error&) {
    std::abort();
  }
  auto reread = LauncherConfig::from_table(again);
  check(reread.has_value());
  LauncherConfig without_token = *config;
  without_token.github_token.reset();
  check(*reread == without_token);

  auto json = config->to_json();
  check(json.has_value());
  auto doc = zarn::json::parse(json->dump());
  check(doc.has_value());
  auto from_json = LauncherConfig::from_json(doc->root());
  check(from_json.has_value() && *from_json == *config);
  return 0;
}
