#include "core/feedback.hpp"

#include "core/source.hpp"
#include "core/text.hpp"

namespace zarn {

std::optional<std::string> accept_feedback_url(std::optional<std::string_view> candidate) {
  if (!candidate) return std::nullopt;
  const std::string_view trimmed = text::trim(*candidate);
  if (trimmed.empty()) return std::nullopt;
  const auto location = SourceLocation::parse(trimmed);
  if (!location) return std::nullopt;
  const url::Url* u = location->url();
  if (u == nullptr || (u->scheme() != "http" && u->scheme() != "https")) return std::nullopt;
  return u->href();
}

}  // namespace zarn
