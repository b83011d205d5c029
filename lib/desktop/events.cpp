/*
 * Checks event names against a fixed ASCII character set, where an empty name fails, and turns a
 * failed check into an error that quotes the rejected text.
 */
#include "lib/desktop/events.hpp"

#include <string>

namespace desktop {

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

Result<void> check_event_name(std::string_view name) {
  if (!is_valid_event_name(name)) {
    return fail("invalid event name: " + std::string(name));
  }
  return {};
}

}  // namespace desktop
