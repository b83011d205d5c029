// Player feedback: the rule that decides which feedback URL the launcher posts to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// Accepts a feedback URL candidate: it must be present, not blank, parse as a source location
// (SourceLocation::parse) and be an http or https URL. Returns the URL's normalized text (its
// serialization: scheme and host lowercased, an empty path written "/"), or nothing. Never fails
// and logs nothing; a pure function that any thread may call.
std::optional<std::string> accept_feedback_url(std::optional<std::string_view> candidate);

}  // namespace zarn
