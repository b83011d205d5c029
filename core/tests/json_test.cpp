/*
 * Checks the JSON layer. parse turns text into a document or an error, and that error's text names
 * the fault with a one-based line and column. Value exposes describe, dump, position, find,
 * members and items over the parsed tree. The typed readers, RecordReader and Version::from_json
 * turn values into C++ data and report errors that name what was expected and where the offending
 * value starts. Every test parses first and then reads from the root, so all the position checks
 * rely on the parser recording where each value begins.
 */
#include "core/json.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/version.hpp"

namespace zarn::json {
namespace {

using namespace std::string_literals;

// Reduces a parse result to one string so a table can compare failures. A successful parse gives
// the marker "(parsed)", which matches no expected error, so that case fails visibly.
std::string parse_error(std::string_view text) {
  auto doc = parse(text);
  if (doc)
    return "(parsed)";
  return doc.error().text();
}

TEST(JsonParse, RejectsWhatIsNotExactlyOneValue) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Worked columns: in "{\"a\":1} x" the object fills columns 1 to 7 and the space is column 8, so
  // the trailing x is reported at column 9. In "01" the number ends after its leading zero, so the
  // 1 is trailing at column 2. The s suffix keeps the embedded NULs, which the const char*
  // constructor would cut off. In the last case the two two-byte sequences each count as one
  // column, so x is at column 8, not at byte 10.
  const std::vector<Case> cases = {
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
       "literal at line 1 column 1"},
      {" \n ",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', "
       "or a literal at line 2 column 2"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"{\"a\":1}{}", "trailing characters at line 1 column 8"},
      {"[1]\n\n  2", "trailing characters at line 3 column 3"},
      {"01", "trailing characters at line 1 column 2"},
      {"-1.5e+3-2", "trailing characters at line 1 column 8"},
      {"{\"a\":1}\0junk"s, "NUL byte in JSON text at line 1 column 8"},
      {"{\"a\":\0}"s, "NUL byte in JSON text at line 1 column 6"},
      {"\"a\0b\""s, "NUL byte in JSON text at line 1 column 3"},
      // A fault before the NUL byte is reported first.
      {"{\"a\" 1}\0"s,
       "syntax error while parsing object separator - unexpected number literal; "
       "expected ':' at line 1 column 6"},
      {"\xEF\xBB\xBF{}", "byte-order mark before the JSON value at line 1 column 1"},
      {"{\"a\":\n  tru}", "syntax error while parsing value - invalid literal at line 2 column 6"},
      {"{\"a\":1,}",
       "syntax error while parsing object key - unexpected '}'; expected string "
       "literal at line 1 column 8"},
      {"[1,2",
       "syntax error while parsing array - unexpected end of input; expected ']' at line "
       "1 column 5"},
      // Columns count characters, not bytes.
      {"[\"\xC3\xA9\xC3\xA9\", x]",
       "syntax error while parsing value - invalid literal at line "
       "1 column 8"},
  };
  // Streaming the input names the failing case in the test output.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  }
}

// A number beyond the range of a double is well-formed JSON. The lexer refused it, which failed
// whole documents over a member no reader looks at; it is now kept as written, and a reader that
// looks at it meets a value of the wrong type.
TEST(JsonParse, NumbersBeyondTheRangeOfADoubleAreKeptAsWritten) {
  // A 401-digit integer, far past both the uint64 and the double range.
  const std::string huge_integer = "1" + std::string(400, '0');
  // 1e-400 underflows rather than overflows, yet it is also kept as written. The quoted "1e400"
  // stays a string.
  const std::string text = "{\"a\": [1e400, -2.5E+999, \"1e400\", 1e-400, " + huge_integer +
                           "],\n \"b\": 1.5, \"c\": 1e999}";
  auto doc = parse(text);
  ASSERT_TRUE(doc) << doc.error().text();
  std::vector<std::string> described;
  for (Value v : doc->root().find("a")->items())
    described.push_back(v.describe());
  EXPECT_EQ(described,
            (std::vector<std::string>{"floating point `1e400`", "floating point `-2.5E+999`",
                                      "string \"1e400\"", "floating point `1e-400`",
                                      "floating point `" + huge_integer + "`"}));
  const Value first = *doc->root().find("a")->items().begin();
  EXPECT_TRUE(first.is_float());
  // Reading the overflowed value as a double gives HUGE_VAL from cmath, not an error.
  EXPECT_EQ(first.as_double(), HUGE_VAL);
  EXPECT_EQ(doc->root().find("b")->as_double(), 1.5);
  EXPECT_EQ(doc->root().find("c")->position(), (Position{2, 17}));
  // dump gives back the written text for an out-of-range number, where an in-range float is
  // reformatted (see DescribesAndDumpsValues).
  EXPECT_EQ(doc->root().find("c")->dump(), "1e999");

  // Faults around such numbers are still found where they stand.
  auto bad = parse("[1e400, 1e400 x]");
  // Columns: 1e400 fills 9 to 13 and a space is 14, so the stray x is reported at column 15.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "syntax error while parsing array - invalid literal; expected ']' at line 1 column 15");
}

TEST(JsonParse, InvalidUtf8InAStringFailsWithACleanMessage) {
  // Bytes [ " a b take columns 1 to 4, so the error points at the bad byte itself, column 5.
  auto doc = parse("[\"ab\xFF\"]");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().text(),
            "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 "
            "column 5");
}

TEST(JsonParse, KeepsMemberOrderRepeatsAndPositions) {
  // Each value sits at column 8 of its line: two spaces, the quoted key, the colon and a space
  // come before it.
  auto doc = parse("{\n  \"b\": 1,\n  \"a\": [true, null],\n  \"b\": \"x\"\n}");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  std::vector<std::string> names;
  std::vector<Position> positions;
  for (const Member& m : doc->root().members()) {
    names.emplace_back(m.name);
    positions.push_back(m.value.position());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(positions, (std::vector<Position>{{2, 8}, {3, 8}, {4, 8}}));
  // size counts every member, repeats included.
  EXPECT_EQ(doc->root().size(), 3u);
  ASSERT_TRUE(doc->root().find("b").has_value());
  // With a repeated name, find yields the later member, and find matches case-sensitively.
  EXPECT_EQ(doc->root().find("b")->as_string(), "x");
  EXPECT_FALSE(doc->root().find("B").has_value());
  EXPECT_EQ(doc->root().position(), (Position{1, 1}));
}

TEST(JsonParse, DeepNestingNeitherFailsNorOverflowsTheStack) {
  // 200000 nested arrays inside one member. The parse must succeed and dump must return the
  // nesting unchanged, so neither step may cap the depth.
  const std::size_t depth = 200000;
  std::string text = "{\"skip\":" + std::string(depth, '[') + std::string(depth, ']') + ",\"a\":1}";
  auto doc = parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  EXPECT_EQ(doc->root().size(), 2u);
  // The first member in document order is "skip". Its value is taken out of the iterator.
  auto skip = (*doc->root().members().begin()).value;
  EXPECT_EQ(skip.dump(), std::string(depth, '[') + std::string(depth, ']'));
}

TEST(JsonValue, DescribesAndDumpsValues) {
  struct Case {
    std::string text;
    std::string described;
    std::string dumped;
  };
  const std::vector<Case> cases = {
      {"null", "null", "null"},
      {"true", "boolean `true`", "true"},
      {"5", "integer `5`", "5"},
      {"-7", "integer `-7`", "-7"},
      {"18446744073709551615", "integer `18446744073709551615`", "18446744073709551615"},
      {"18446744073709551616", "floating point `18446744073709551616`", "1.8446744073709552e+19"},
      {"1.50", "floating point `1.50`", "1.5"},
      {"\"a\\\"b\\n\\u0001\"", "string \"a\\\"b\\n\\u{1}\"", "\"a\\\"b\\n\\u0001\""},
      {" [ 1 , [ ] , { } ] ", "sequence", "[1,[],{}]"},
      {"{ \"k\" : { \"x\" : [ \"/\u00e9\" ] }, \"k\": 2 }", "map",
       "{\"k\":{\"x\":[\"/\u00e9\"]},\"k\":2}"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text << ": " << doc.error().text();
    EXPECT_EQ(doc->root().describe(), c.described) << c.text;
    EXPECT_EQ(doc->root().dump(), c.dumped) << c.text;
  }
  // describe also works on plain nlohmann values that never went through parse, with the same
  // wording.
  EXPECT_EQ(describe(nlohmann::json(5)), "integer `5`");
  EXPECT_EQ(describe(nlohmann::ordered_json::array()), "sequence");
}

TEST(JsonRead, TypedReadersNameWhatWasExpected) {
  // Returns "ok", the reader's error text, or the parse error with a "parse: " prefix, so a parse
  // failure can't pass for a reader message.
  auto read = [](std::string_view text, auto reader) -> std::string {
    auto doc = parse(text);
    if (!doc)
      return "parse: " + doc.error().text();
    auto r = reader(doc->root());
    return r ? "ok" : r.error().text();
  };
  EXPECT_EQ(read(" 5", read_string),
            "invalid type: integer `5`, expected a string at line 1 column 2");
  EXPECT_EQ(read("null", read_string), "invalid type: null, expected a string at line 1 column 1");
  EXPECT_EQ(read("null", read_optional_string), "ok");
  EXPECT_EQ(read("\"x\"", read_boolean),
            "invalid type: string \"x\", expected a boolean at line 1 column 1");
  // The error points at the failing element, the 2 at column 7, not at the array.
  EXPECT_EQ(read("[\"a\", 2]", read_string_list),
            "invalid type: integer `2`, expected a string at line 1 column 7");
  EXPECT_EQ(read("{}", read_string_list),
            "invalid type: map, expected a sequence at line 1 column 1");

  // Out-of-range integers are an "invalid value" and non-integers an "invalid type". 1e2 counts as
  // floating point although it is whole.
  auto u8 = [](Value v) { return read_integer<std::uint8_t>(v); };
  auto i32 = [](Value v) { return read_integer<std::int32_t>(v); };
  auto u64 = [](Value v) { return read_integer<std::uint64_t>(v); };
  EXPECT_EQ(read("255", u8), "ok");
  EXPECT_EQ(read("256", u8), "invalid value: integer `256`, expected u8 at line 1 column 1");
  EXPECT_EQ(read("-1", u8), "invalid value: integer `-1`, expected u8 at line 1 column 1");
  EXPECT_EQ(read("1.0", u8), "invalid type: floating point `1.0`, expected u8 at line 1 column 1");
  EXPECT_EQ(read("1e2", i32),
            "invalid type: floating point `1e2`, expected i32 at line 1 column 1");
  EXPECT_EQ(read("-2147483648", i32), "ok");
  EXPECT_EQ(read("-2147483649", i32),
            "invalid value: integer `-2147483649`, expected i32 at line 1 column 1");
  EXPECT_EQ(read("18446744073709551615", u64), "ok");
  // This number parses as floating point, so it fails on type rather than on range.
  EXPECT_EQ(read("18446744073709551616", u64),
            "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 1");
}

struct Sample {
  std::string name;
  std::optional<std::string> note;
  std::uint32_t count = 7;
};

// Parses, then declares the fields. Declaration order fixes the array positions: name, note,
// count. The first failure from either step is returned unchanged.
Expected<Sample> read_sample(std::string_view text) {
  auto doc = parse(text);
  if (!doc)
    return failure(doc.error());
  Sample s;
  RecordReader r("struct Sample");
  r.required("name", into(s.name)).optional("note", into(s.note)).required("count", into(s.count));
  // Without this call an array is refused outright (see ArrayFormIsRefusedUnlessAllowed).
  r.allow_array();
  if (auto ok = r.read(doc->root()); !ok)
    return failure(ok.error());
  return s;
}

TEST(JsonRecord, ReadsObjectsAndArraysWithTheReaderRules) {
  struct Case {
    std::string text;
    std::string outcome;  // "name/note/count" or the error text
  };
  const std::vector<Case> cases = {
      {R"({"count":1,"name":"n"})", "n/-/1"},
      {R"({"name":"n","other":{"name":5,"x":[1,{}]},"count":2,"note":null})", "n/-/2"},
      {R"({"name":"n","count":3,"note":"t"})", "n/t/3"},
      {R"(["n", "t", 4])", "n/t/4"},
      {R"(["n", null, 4])", "n/-/4"},
      {R"({"Name":"n","count":1})", "missing field `name` at line 1 column 1"},
      {R"({})", "missing field `name` at line 1 column 1"},
      {R"({"name":"n"})", "missing field `count` at line 1 column 1"},
      {"{\"name\":\"n\",\n \"name\":\"m\",\"count\":1}",
       "duplicate field `name` at line 2 column 2"},
      // The first failure in document order wins over a later repeat or a missing member.
      {R"({"note":5,"note":"a"})",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"other":1,"other":2,"name":"n","count":1})", "n/-/1"},
      {R"(["n"])", "invalid length 1, expected struct Sample with 3 elements at line 1 column 1"},
      {R"(["n","t",1,2])",
       "invalid length 4, expected struct Sample with 3 elements at line 1 column 1"},
      {R"([5])", "invalid type: integer `5`, expected a string at line 1 column 2"},
      {R"("n")", "invalid type: string \"n\", expected struct Sample at line 1 column 1"},
      {R"({"name":"n","count":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 21"},
  };
  for (const auto& c : cases) {
    auto s = read_sample(c.text);
    std::string got = s ? s->name + "/" + s->note.value_or("-") + "/" + std::to_string(s->count)
                        : s.error().text();
    EXPECT_EQ(got, c.outcome) << c.text;
  }
}

TEST(JsonRecord, ArrayFormIsRefusedUnlessAllowed) {
  auto doc = parse("[]");
  ASSERT_TRUE(doc.has_value());
  // The type check comes before any length check, so even an empty array is refused as a sequence.
  RecordReader r("InstalledBuild");
  auto ok = r.read(doc->root());
  ASSERT_FALSE(ok.has_value());
  EXPECT_EQ(ok.error().text(),
            "invalid type: sequence, expected InstalledBuild at line 1 column 1");
}

TEST(JsonRecord, UnknownVariantText) {
  auto doc = parse("\"Beta\"");
  ASSERT_TRUE(doc.has_value());
  // Matching is case-sensitive. Candidates are listed in the given order, and text() appends the
  // position.
  EXPECT_EQ(unknown_variant(doc->root(), "Beta", {"dev", "beta", "release"}).text(),
            "unknown variant `Beta`, expected one of `dev`, `beta`, `release` at line 1 column 1");
  // Exactly two candidates are joined by "or". message carries no position.
  EXPECT_EQ(unknown_variant(doc->root(), "x", {"a", "b"}).message,
            "unknown variant `x`, expected `a` or `b`");
}

TEST(JsonVersion, VersionErrorsCarryTheDisplayTextAndThePosition) {
  // Columns: the 5 is at 9, and the quote opening " 1.x" is at 12.
  auto doc = parse("[\"1.2\", 5, \" 1.x\"]");
  ASSERT_TRUE(doc.has_value());
  std::vector<Value> items(doc->root().items().begin(), doc->root().items().end());
  ASSERT_EQ(items.size(), 3u);
  auto good = Version::from_json(items[0]);
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->raw, "1.2");
  EXPECT_EQ(Version::from_json(items[1]).error().text(),
            "invalid type: integer `5`, expected a string at line 1 column 9");
  // The message shows the text without its leading space, yet the position is that of the string's
  // opening quote.
  EXPECT_EQ(Version::from_json(items[2]).error().text(),
            "manifest error: invalid version component x in 1.x at line 1 column 12");
  // A plain nlohmann value has no position, so display ends after the expectation.
  EXPECT_EQ(Version::from_json(nlohmann::json(5)).error().display(),
            "manifest error: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace zarn::json
