// Event names shared by the page and native code.
#pragma once

#include <string_view>

#include "lib/desktop/error.hpp"

namespace desktop {

// True when `name` is non-empty and made only of ASCII letters, ASCII digits, '-', '/', ':' and
// '_'. Every event that crosses the bridge, in either direction, must pass this rule.
bool is_valid_event_name(std::string_view name);

// Ok for a valid name; otherwise the error "invalid event name: NAME" (the name as given).
Result<void> check_event_name(std::string_view name);

}  // namespace desktop
