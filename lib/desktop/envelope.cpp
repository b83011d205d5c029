/*
 * Parses a page request into a command name and an arguments object, and writes results as compact
 * envelopes whose "ok" member comes first, since ordered_json keeps insertion order.
 */
#include "lib/desktop/envelope.hpp"

namespace desktop {

Result<Request> parse_request(std::string_view text) {
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return fail("invalid request: not a JSON object");
  }
  auto command = doc.find("command");
  if (command == doc.end() || !command->is_string()) {
    return fail("invalid request: missing command name");
  }
  Request request;
  request.command = command->get<std::string>();
  // A null "args" is treated like a missing one and keeps the default empty object.
  if (auto args = doc.find("args"); args != doc.end() && !args->is_null()) {
    if (!args->is_object()) {
      return fail("invalid arguments for command " + request.command + ": expected an object");
    }
    request.args = std::move(*args);
  }
  return request;
}

namespace {

std::string envelope(bool ok, const nlohmann::ordered_json& body) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ok"] = ok;
  out[ok ? "value" : "error"] = body;
  try {
    return out.dump();
  } catch (const nlohmann::json::exception& e) {
    nlohmann::ordered_json failure = nlohmann::ordered_json::object();
    failure["ok"] = false;
    failure["error"] = std::string("reply cannot be written as JSON: ") + e.what();
    // dump throws on invalid UTF-8 by default; the fallback uses the replace handler so the error
    // text itself cannot throw.
    return failure.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace

std::string ok_envelope(const nlohmann::ordered_json& value) {
  return envelope(true, value);
}

std::string error_envelope(const nlohmann::ordered_json& error) {
  return envelope(false, error);
}

}  // namespace desktop
