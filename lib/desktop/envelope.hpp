// The JSON texts exchanged with the page's bridge object.
//
// A request from the page is {"command": NAME, "args": OBJECT} (other members are ignored; a
// missing "args" counts as {}). Every answer is an envelope, {"ok":true,"value":V} or
// {"ok":false,"error":E}; the page's bridge resolves with V or rejects with E.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/desktop/error.hpp"

namespace desktop {

struct Request {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Reads a request text. Fails with a message fit to send back as a plain-string error when the
// text is not JSON, not an object, has no string "command", or has "args" that is not an object.
Result<Request> parse_request(std::string_view text);

// Compact envelope texts. A value that cannot be written as JSON (invalid UTF-8 in a string)
// turns into an error envelope carrying the writer's message, so the page always gets an answer.
std::string ok_envelope(const nlohmann::ordered_json& value);
std::string error_envelope(const nlohmann::ordered_json& error);

}  // namespace desktop
