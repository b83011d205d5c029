// Event names and the request and answer texts of the bridge.
#include <gtest/gtest.h>

#include "lib/desktop/envelope.hpp"
#include "lib/desktop/events.hpp"

namespace desktop {
namespace {

// Names made only of ASCII letters, digits and '-', '/', ':', '_' pass; an empty name, whitespace,
// '.', ';', '*' or non-ASCII bytes fail.
TEST(EventName, AllowsOnlyTheNamedCharacters) {
  for (const char* ok : {"update-progress", "launcher-update-progress", "game-exited", "a/b:c_d",
                         "X9", "-", "ns:event/sub_1"}) {
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  }
  for (const char* bad : {"", "with space", "dot.name", "émoji", "tab\t", "semi;colon", "a*"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
  // The explicit length keeps the NUL inside the view; built from a plain C string the check would
  // only see "a".
  EXPECT_FALSE(is_valid_event_name(std::string_view("a\0b", 3)));
  // check_event_name applies the same rule as a Result whose message quotes the rejected name.
  Result<void> r = check_event_name("bad name");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid event name: bad name");
}

TEST(Envelope, WritesCompactEnvelopesInOrder) {
  // ordered_json keeps insertion order, so "zeta" stays ahead of "alpha"; the expected text also
  // shows no spaces, raw UTF-8 for 'ü', an unescaped '/' and an escaped quote.
  nlohmann::ordered_json value;
  value["zeta"] = 1;
  value["alpha"] = "ü/\"";
  EXPECT_EQ(ok_envelope(value), R"({"ok":true,"value":{"zeta":1,"alpha":"ü/\""}})");
  EXPECT_EQ(ok_envelope(nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(error_envelope("command x is not allowed"),
            R"({"ok":false,"error":"command x is not allowed"})");
  nlohmann::ordered_json err;
  err["kind"] = "config";
  err["message"] = "configuration error: bad";
  EXPECT_EQ(error_envelope(err),
            R"({"ok":false,"error":{"kind":"config","message":"configuration error: bad"}})");
}

// Bytes that are not valid UTF-8 cannot be serialized, yet ok_envelope still returns parseable
// JSON: an error envelope whose string message says so.
TEST(Envelope, UnwritableValueBecomesAnError) {
  const std::string text = ok_envelope(std::string("\xff\xfe"));
  const nlohmann::json parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["ok"], false);
  EXPECT_TRUE(parsed["error"].is_string());
  EXPECT_NE(parsed["error"].get<std::string>().find("cannot be written as JSON"),
            std::string::npos);
}

// The "id" member is accepted and not part of Request; a missing "args" becomes an empty object,
// while text that is not an object, a missing or non-string command, and non-object args each give
// their own message.
TEST(Request, ParsesAndRejects) {
  Result<Request> r = parse_request(R"({"id":3,"command":"get_config","args":{"a":1}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->command, "get_config");
  EXPECT_EQ(r->args, nlohmann::json({{"a", 1}}));

  Result<Request> no_args = parse_request(R"({"command":"window.close"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_object() && no_args->args.empty());

  struct Case {
    const char* text;
    const char* message;
  };
  const Case bad[] = {
      {"", "invalid request: not a JSON object"},
      {"[1]", "invalid request: not a JSON object"},
      {R"({"command":1})", "invalid request: missing command name"},
      {R"({"args":{}})", "invalid request: missing command name"},
      {R"({"command":"save_config","args":[1]})",
       "invalid arguments for command save_config: expected an object"},
  };
  for (const Case& c : bad) {
    Result<Request> got = parse_request(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace desktop
