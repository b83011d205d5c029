/*
 * Turns version texts into numeric components and an optional pre-release, and orders them.
 * Version::parse trims the text, drops one leading 'v' and everything from the first '+', splits
 * off the pre-release at the first '-', and requires every dot-separated piece to be a number. cmp
 * compares components first, then pre-releases through compare_identifiers. The JSON readers all
 * go through parse, and to_json writes back only `raw`.
 */
#include "core/version.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"

namespace zarn {
namespace {

// One or more ASCII digits whose value fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty())
    return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
  }
  // After the digit check, from_chars can only fail by overflow: twenty nines exceed 64 bits and
  // give nullopt.
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return value;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and "" gives one empty piece. parse_number
// rejects those, so a doubled, leading or trailing dot fails the parse.
std::vector<std::string_view> split_keep_empty(std::string_view s, char sep) {
  std::vector<std::string_view> pieces;
  while (true) {
    auto pos = s.find(sep);
    pieces.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos)
      break;
    s.remove_prefix(pos + 1);
  }
  return pieces;
}

// Numeric identifiers compare by value and sort below any other identifier: "2" < "10" < "alpha".
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  auto na = parse_number(a);
  auto nb = parse_number(b);
  if (na && nb)
    return *na <=> *nb;
  if (na)
    return std::strong_ordering::less;
  if (nb)
    return std::strong_ordering::greater;
  // Bytewise over UTF-8; a prefix sorts first.
  int c = a.compare(b);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

template <typename Json>
Result<Version> version_from_json(const Json& value) {
  if (!value.is_string()) {
    return fail(LauncherError::manifest(
        fmt::format("invalid type: {}, expected a string", json::describe(value))));
  }
  return Version::parse(value.template get_ref<const std::string&>());
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  std::string_view raw = text::trim(text);
  if (raw.empty())
    return fail(LauncherError::manifest("version string is empty"));
  std::string_view rest = raw;
  if (rest.front() == 'v' || rest.front() == 'V')
    rest.remove_prefix(1);
  // "1.2.3-rc.1+build.5" leaves "1.2.3-rc.1" here.
  rest = rest.substr(0, rest.find('+'));
  std::optional<std::string> pre_release;
  // Only the first '-' splits, so "1-a-b" has the pre-release "a-b".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    // A trailing '-' gives no pre-release: "1.2-" parses as 1.2.
    if (dash + 1 < rest.size())
      pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  Version v;
  // "v" alone leaves an empty rest, which is one empty piece and fails.
  for (std::string_view piece : split_keep_empty(rest, '.')) {
    auto n = parse_number(piece);
    if (!n) {
      return fail(
          LauncherError::manifest(fmt::format("invalid version component {} in {}", piece, raw)));
    }
    v.components.push_back(*n);
  }
  v.pre_release = std::move(pre_release);
  v.raw = std::string(raw);
  return v;
}

std::strong_ordering Version::cmp(const Version& a, const Version& b) {
  // Missing components count as zero, so "1.2" equals "1.2.0" even though their `raw` texts
  // differ.
  std::size_t n = std::max(a.components.size(), b.components.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t x = i < a.components.size() ? a.components[i] : 0;
    std::uint64_t y = i < b.components.size() ? b.components[i] : 0;
    if (x != y)
      return x <=> y;
  }
  if (!a.pre_release && !b.pre_release)
    return std::strong_ordering::equal;
  if (!a.pre_release)
    return std::strong_ordering::greater;
  if (!b.pre_release)
    return std::strong_ordering::less;
  auto ia = split_keep_empty(*a.pre_release, '.');
  auto ib = split_keep_empty(*b.pre_release, '.');
  for (std::size_t i = 0; i < std::min(ia.size(), ib.size()); ++i) {
    if (auto c = compare_identifiers(ia[i], ib[i]); c != std::strong_ordering::equal)
      return c;
  }
  // When all shared identifiers are equal, the longer list is greater: "rc" < "rc.1".
  return ia.size() <=> ib.size();
}

json::Expected<Version> Version::from_json(json::Value value) {
  if (!value.is_string())
    return json::failure(json::invalid_type(value, "a string"));
  // A text that fails to parse keeps the parse error's display text, attached to this JSON value.
  auto parsed = parse(value.as_string());
  if (!parsed)
    return json::failure(json::custom(value, parsed.error().display()));
  return std::move(*parsed);
}

Result<Version> Version::from_json(const nlohmann::json& value) {
  return version_from_json(value);
}

Result<Version> Version::from_json(const nlohmann::ordered_json& value) {
  return version_from_json(value);
}

void to_json(nlohmann::json& j, const Version& v) {
  j = v.raw;
}
void to_json(nlohmann::ordered_json& j, const Version& v) {
  j = v.raw;
}

std::string file_name_version(std::string_view version_text) {
  std::string out(version_text);
  for (char& c : out) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '+' || c == '_';
    if (!keep)
      c = '_';
  }
  return out;
}

}  // namespace zarn
