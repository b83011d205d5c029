#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/text.hpp"

namespace zarn::json {

namespace detail {

enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, String, Array, Object, Key };

// The document is a flat list of nodes in document order: a container is followed by its
// subtree, and `next` is the index one past that subtree (for a scalar or a key, its own index
// plus one). An object's subtree alternates key nodes and value subtrees. Keeping the tree flat
// means no operation, destruction included, recurses over nesting depth.
//
// A node is 32 bytes and holds no allocation of its own: texts live in the document's one text
// store, which is reserved at the size of the input (no text read from JSON is longer than its
// source), so it never moves while the nodes point into it. A hostile document of empty arrays
// or open brackets costs some 32 bytes per byte of input, not the 100 it did with a string and
// a double in every node.
struct Node {
  Kind kind = Kind::Null;
  bool flag = false;  // Boolean: its value; Integer: negative; Float: too large for a double
  std::uint32_t next = 0;
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  // Integer: the value (two's complement when negative); String, Key and Float: the length of
  // `text`.
  std::uint64_t bits = 0;
  // String and Key: the content; Float: the number as written.
  const char* text = nullptr;

  std::string_view text_view() const { return {text, static_cast<std::size_t>(bits)}; }
};
static_assert(sizeof(Node) <= 32);

}  // namespace detail

using detail::Kind;
using detail::Node;

namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Follows the lexer through the text to give every token its position. nlohmann's SAX events
// carry no positions, so the builder walks the same bytes itself: by the time an event arrives
// the lexer has already validated the token, so this walk only has to skip white space and
// separators and step over the token.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  std::size_t offset() const { return offset_; }
  Position position() const { return {line_, column_}; }
  bool at_end() const { return offset_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[offset_]; }

  void step() {
    if (at_end())
      return;
    char c = text_[offset_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else if (at_end() || !is_continuation(text_[offset_])) {
      ++column_;
    }
  }
  void skip_space() {
    while (!at_end() && is_json_space(peek()))
      step();
  }
  // To the first byte of the next token: white space, at most one ':' or ',', white space.
  void to_token() {
    skip_space();
    if (peek() == ':' || peek() == ',') {
      step();
      skip_space();
    }
  }
  void step_over_string() {
    step();  // opening quote
    while (!at_end()) {
      char c = peek();
      step();
      if (c == '\\') {
        step();
      } else if (c == '"') {
        return;
      }
    }
  }
  // Follows the JSON number grammar, so that a token such as "0" in "01" or "1" in "1-2" ends
  // where the lexer ended it.
  void step_over_number() {
    auto digits = [this] {
      while (peek() >= '0' && peek() <= '9')
        step();
    };
    if (peek() == '-')
      step();
    if (peek() == '0') {
      step();
    } else {
      digits();
    }
    if (peek() == '.') {
      step();
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      step();
      if (peek() == '+' || peek() == '-')
        step();
      digits();
    }
  }
  void step_over(std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i)
      step();
  }
  void move_to(std::size_t offset) {
    while (offset_ < offset && !at_end())
      step();
  }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
};

Position position_at(std::string_view text, std::size_t offset) {
  Cursor c(text);
  c.move_to(offset);
  return c.position();
}

// nlohmann's what() reads "[json.exception.parse_error.101] parse error at line 1, column 5:
// syntax error while parsing value - invalid literal; last read: 'tru'". Keep the description
// only: the position is added in our own form, and the last-read token can be long and can hold
// bytes that are not valid UTF-8.
std::string syntax_message(const nlohmann::detail::exception& ex, const std::string& last_token) {
  std::string what = ex.what();
  std::string_view description = what;
  if (description.starts_with("[json.exception.")) {
    if (auto close = description.find("] "); close != std::string_view::npos) {
      description.remove_prefix(close + 2);
    }
  }
  if (auto column = description.find(", column "); column != std::string_view::npos) {
    if (auto colon = description.find(": ", column); colon != std::string_view::npos) {
      description.remove_prefix(colon + 2);
    }
  }
  std::string out(description);
  std::string last = "; last read: '" + last_token + "'";
  if (auto at = out.find(last); at != std::string::npos)
    out.erase(at, last.size());
  return out;
}

// A number token of the text, by byte offset and length.
struct Span {
  std::size_t offset;
  std::size_t length;
};

class Builder {
 public:
  // `overflows` are the numbers of `text` too large for a double, in document order; the text
  // that the parser reads has "0" and blanks in their place.
  Builder(std::string_view text, std::vector<Node>& nodes, std::vector<char>& texts,
          const std::vector<Span>& overflows)
      : text_(text), cursor_(text), nodes_(nodes), texts_(texts), overflows_(overflows) {
    texts_.clear();
    texts_.reserve(text.size());
  }

  bool null() { return scalar(Kind::Null, 4); }
  bool boolean(bool b) {
    Node& n = begin(Kind::Boolean);
    n.flag = b;
    cursor_.step_over(b ? 4 : 5);
    return end_value();
  }
  bool number_integer(std::int64_t v) {
    Node& n = begin(Kind::Integer);
    n.flag = v < 0;
    n.bits = static_cast<std::uint64_t>(v);
    cursor_.step_over_number();
    return end_value();
  }
  bool number_unsigned(std::uint64_t v) {
    Node& n = begin(Kind::Integer);
    if (next_overflow_ < overflows_.size() &&
        overflows_[next_overflow_].offset == cursor_.offset()) {
      // A number beyond the range of a double: kept as written, its value infinite.
      const Span span = overflows_[next_overflow_++];
      n.kind = Kind::Float;
      n.flag = true;
      keep_text(n, text_.substr(span.offset, span.length));
    } else {
      n.bits = v;
    }
    cursor_.step_over_number();
    return end_value();
  }
  bool number_float(double, const std::string& written) {
    Node& n = begin(Kind::Float);
    keep_text(n, written);
    cursor_.step_over_number();
    return end_value();
  }
  bool string(std::string& s) {
    Node& n = begin(Kind::String);
    keep_text(n, s);
    cursor_.step_over_string();
    return end_value();
  }
  bool binary(nlohmann::json::binary_t&) { return false; }  // never produced by JSON text
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool key(std::string& s) {
    Node& n = begin(Kind::Key);
    keep_text(n, s);
    cursor_.step_over_string();
    n.next = static_cast<std::uint32_t>(nodes_.size());
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (root_done_) {
      cursor_.skip_space();
      error_ = Error{"trailing characters", cursor_.position()};
      error_offset_ = cursor_.offset();
    } else if (ex.id == 406) {
      // A number too large for a double: the lexer has already read past it, so point at the
      // number itself.
      overflowed_ = true;
      cursor_.to_token();
      error_ = Error{syntax_message(ex, last_token), cursor_.position()};
      error_offset_ = cursor_.offset();
    } else {
      // `position` counts the characters read, the offending one included.
      std::size_t offset = std::min(position > 0 ? position - 1 : 0, text_.size());
      Cursor c = cursor_;
      if (c.offset() > offset)
        c = Cursor(text_);
      c.move_to(offset);
      error_ = Error{syntax_message(ex, last_token), c.position()};
      error_offset_ = offset;
    }
    return false;
  }

  const std::optional<Error>& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }
  // Whether the parser stopped at a number too large for a double.
  bool overflowed() const { return overflowed_; }

 private:
  Node& begin(Kind kind) {
    cursor_.to_token();
    if (nodes_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
      throw std::length_error("JSON document too large");
    }
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    const Position at = cursor_.position();
    n.line = saturated(at.line);
    n.column = saturated(at.column);
    return n;
  }
  static std::uint32_t saturated(std::size_t v) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>(v, std::numeric_limits<std::uint32_t>::max()));
  }
  // Copies a text into the store. The store was reserved at the input's size and every text
  // comes from a distinct part of the input, at most as long as that part, so it never grows
  // past its capacity and the pointers stay valid.
  void keep_text(Node& n, std::string_view s) {
    if (texts_.size() + s.size() > texts_.capacity())
      throw std::length_error("JSON text store overflow");
    n.text = texts_.data() + texts_.size();
    n.bits = s.size();
    texts_.insert(texts_.end(), s.begin(), s.end());
  }
  bool scalar(Kind kind, std::size_t length) {
    begin(kind);
    cursor_.step_over(length);
    return end_value();
  }
  // The containers still open form a stack through their own `next`, which holds the index of
  // the enclosing open container until the container closes: no memory beyond the nodes.
  bool open(Kind kind) {
    Node& n = begin(kind);
    cursor_.step();
    n.next = innermost_open_;
    innermost_open_ = static_cast<std::uint32_t>(nodes_.size() - 1);
    return true;
  }
  bool close() {
    cursor_.to_token();
    cursor_.step();
    Node& n = nodes_[innermost_open_];
    innermost_open_ = n.next;
    n.next = static_cast<std::uint32_t>(nodes_.size());
    return done();
  }
  bool end_value() {
    nodes_.back().next = static_cast<std::uint32_t>(nodes_.size());
    return done();
  }
  bool done() {
    if (innermost_open_ == kNoneOpen)
      root_done_ = true;
    return true;
  }

  std::string_view text_;
  Cursor cursor_;
  std::vector<Node>& nodes_;
  std::vector<char>& texts_;
  static constexpr std::uint32_t kNoneOpen = std::numeric_limits<std::uint32_t>::max();
  std::uint32_t innermost_open_ = kNoneOpen;
  bool root_done_ = false;
  std::optional<Error> error_;
  std::size_t error_offset_ = 0;
  const std::vector<Span>& overflows_;
  std::size_t next_overflow_ = 0;
  bool overflowed_ = false;
};

// The numbers of a JSON text whose value is beyond the range of a double (1e400, or an integer
// of 400 digits), outside strings, in document order. The lexer refuses such a number even
// where no reader would look at it; knowing them, the parse can read the document around them.
std::vector<Span> overflowing_numbers(std::string_view text) {
  std::vector<Span> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\')
          ++i;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      Cursor number(text.substr(i));
      number.step_over_number();
      const std::size_t length = std::max<std::size_t>(number.offset(), 1);
      double value = 0;
      const char* first = text.data() + i;
      const auto [end, ec] = std::from_chars(first, first + length, value);
      // Out of range either way: a magnitude that overflows has more digits before its point
      // than after, or a positive exponent; one that underflows (1e-400) reads as zero.
      if (ec == std::errc::result_out_of_range && end == first + length) {
        const std::string_view token = text.substr(i, length);
        const auto e = token.find_first_of("eE");
        const bool positive_exponent =
            e != std::string_view::npos && (e + 1 >= token.size() || token[e + 1] != '-');
        const bool no_exponent = e == std::string_view::npos;
        if (positive_exponent || no_exponent)
          out.push_back({i, length});
      }
      i += length;
    } else {
      ++i;
    }
  }
  return out;
}

template <typename Json>
std::string describe_dom(const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", v.template get<bool>());
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", v.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case nlohmann::json::value_t::string:
      return "string " + text::debug_quoted(v.template get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The value of a Float node, read again from the number as written (locale-independent, and
// rounded as the parser rounded it).
double float_value(const Node& n) {
  if (n.flag)
    return n.text_view().starts_with('-') ? -HUGE_VAL : HUGE_VAL;
  double v = 0;
  std::from_chars(n.text, n.text + n.bits, v);
  return v;
}

std::string dump_scalar(const Node& n) {
  switch (n.kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return n.flag ? "true" : "false";
    case Kind::Integer:
      return n.flag ? std::to_string(static_cast<std::int64_t>(n.bits)) : std::to_string(n.bits);
    case Kind::Float:
      return n.flag ? std::string(n.text_view()) : nlohmann::ordered_json(float_value(n)).dump();
    case Kind::String:
    case Kind::Key:
      return nlohmann::ordered_json(std::string(n.text_view())).dump();
    default:
      return {};
  }
}

}  // namespace

std::string Error::text() const {
  if (!position)
    return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// ---- Value ----

const Node& Value::node() const {
  return nodes_[index_];
}

Type Value::type() const {
  switch (node().kind) {
    case Kind::Null:
      return Type::Null;
    case Kind::Boolean:
      return Type::Boolean;
    case Kind::Integer:
      return Type::Integer;
    case Kind::Float:
      return Type::Float;
    case Kind::String:
      return Type::String;
    case Kind::Array:
      return Type::Array;
    case Kind::Object:
      return Type::Object;
    case Kind::Key:
      break;
  }
  return Type::String;
}

Position Value::position() const {
  return {node().line, node().column};
}
bool Value::as_boolean() const {
  return node().flag;
}
std::string_view Value::as_string() const {
  return node().text_view();
}
bool Value::is_negative() const {
  return node().kind == Kind::Integer && node().flag;
}
std::uint64_t Value::as_unsigned() const {
  return node().bits;
}
std::int64_t Value::as_signed() const {
  return static_cast<std::int64_t>(node().bits);
}
double Value::as_double() const {
  const Node& n = node();
  if (n.kind == Kind::Float)
    return float_value(n);
  return n.flag ? static_cast<double>(static_cast<std::int64_t>(n.bits))
                : static_cast<double>(n.bits);
}
std::string_view Value::number_text() const {
  return node().text_view();
}

ItemRange Value::items() const {
  if (node().kind != Kind::Array)
    return {{nodes_, index_}, {nodes_, index_}};
  return {{nodes_, index_ + 1}, {nodes_, node().next}};
}

MemberRange Value::members() const {
  if (node().kind != Kind::Object)
    return {{nodes_, index_}, {nodes_, index_}};
  return {{nodes_, index_ + 1}, {nodes_, node().next}};
}

std::optional<Value> Value::find(std::string_view name) const {
  std::optional<Value> found;
  for (const Member& m : members()) {
    if (m.name == name)
      found = m.value;
  }
  return found;
}

std::size_t Value::size() const {
  std::size_t n = 0;
  if (is_array()) {
    for ([[maybe_unused]] Value v : items())
      ++n;
  } else if (is_object()) {
    for ([[maybe_unused]] const Member& m : members())
      ++n;
  }
  return n;
}

std::string Value::describe() const {
  const Node& n = node();
  switch (n.kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return fmt::format("boolean `{}`", n.flag);
    case Kind::Integer:
      return fmt::format("integer `{}`", dump_scalar(n));
    case Kind::Float:
      return fmt::format("floating point `{}`", n.text_view());
    case Kind::String:
    case Kind::Key:
      return "string " + text::debug_quoted(n.text_view());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

std::string Value::dump() const {
  std::string out;
  // Containers still open, innermost last, with whether a member or item was written yet.
  struct Open {
    std::uint32_t end;
    char close;
    bool first;
  };
  std::vector<Open> open;
  std::uint32_t i = index_;
  const std::uint32_t stop = node().next;
  while (i < stop) {
    while (!open.empty() && i == open.back().end) {
      out += open.back().close;
      open.pop_back();
    }
    if (i == stop)
      break;
    const Node& n = nodes_[i];
    // A key or an array item is preceded by a comma unless it is the first.
    if (!open.empty() && (n.kind == Kind::Key || open.back().close == ']')) {
      if (!open.back().first)
        out += ',';
      open.back().first = false;
    }
    if (n.kind == Kind::Object || n.kind == Kind::Array) {
      bool object = n.kind == Kind::Object;
      out += object ? '{' : '[';
      open.push_back({n.next, object ? '}' : ']', true});
    } else {
      out += dump_scalar(n);
      if (n.kind == Kind::Key)
        out += ':';
    }
    ++i;
  }
  while (!open.empty()) {
    out += open.back().close;
    open.pop_back();
  }
  return out;
}

template <>
Value ItemRange::iterator::operator*() const {
  return Value(nodes_, index_);
}
template <>
ItemRange::iterator& ItemRange::iterator::operator++() {
  index_ = nodes_[index_].next;
  return *this;
}

template <>
Member MemberRange::iterator::operator*() const {
  const Node& key = nodes_[index_];
  return Member{key.text_view(), Position{key.line, key.column}, Value(nodes_, index_ + 1)};
}
template <>
MemberRange::iterator& MemberRange::iterator::operator++() {
  index_ = nodes_[index_ + 1].next;
  return *this;
}

// ---- Document and parse ----

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Value Document::root() const {
  return Value(nodes_.data(), 0);
}

Expected<Document> parse(std::string_view text) {
  // nlohmann skips a byte-order mark; a document that starts with one is not JSON text here.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return failure(Error{"byte-order mark before the JSON value", Position{1, 1}});
  }
  std::vector<Span> overflows;
  std::string patched;
  std::string_view input = text;
  Document doc;
  for (;;) {
    Builder builder(text, doc.nodes_, doc.texts_, overflows);
    bool ok = false;
    try {
      ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder,
                                     nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
      return failure(Error{e.what(), std::nullopt});
    }
    // A number too large for a double is well-formed JSON: read the text again with such
    // numbers masked, so that a member nobody reads cannot fail the document. A member that is
    // read still fails, on the type of its value. Same length, so every position stays.
    if (!ok && builder.overflowed() && overflows.empty()) {
      overflows = overflowing_numbers(text);
      if (!overflows.empty()) {
        patched = std::string(text);
        for (const Span& span : overflows) {
          patched.replace(span.offset, span.length, span.length, ' ');
          patched[span.offset] = '0';
        }
        input = patched;
        doc.nodes_.clear();
        continue;
      }
    }
    // nlohmann's lexer takes a NUL byte for the end of the input, so a NUL after a complete
    // value would pass. Any fault found before the NUL still comes first.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
      if (ok || builder.error_offset() >= nul) {
        return failure(Error{"NUL byte in JSON text", position_at(text, nul)});
      }
    }
    if (!ok) {
      if (builder.error())
        return failure(*builder.error());
      return failure(Error{"malformed JSON", std::nullopt});
    }
    if (doc.nodes_.empty())
      return failure(Error{"empty JSON text", Position{1, 1}});
    return doc;
  }
}

// ---- errors ----

Error invalid_type(Value value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", value.describe(), expected),
          value.position()};
}

Error invalid_value(Value value, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", value.describe(), expected),
          value.position()};
}

Error invalid_length(Value value, std::size_t length, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", length, expected), value.position()};
}

std::string unknown_variant_text(std::string_view name,
                                 std::span<const std::string_view> variants) {
  std::string expected;
  std::size_t i = 0;
  for (std::string_view v : variants) {
    if (i > 0)
      expected += variants.size() == 2 ? " or " : ", ";
    expected += fmt::format("`{}`", v);
    ++i;
  }
  if (variants.size() > 2)
    expected = "one of " + expected;
  if (variants.size() == 0)
    expected = "no variant";
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

Error unknown_variant(Value value, std::string_view name,
                      std::span<const std::string_view> variants) {
  return {unknown_variant_text(name, variants), value.position()};
}

Error unknown_variant(Value value, std::string_view name,
                      std::initializer_list<std::string_view> variants) {
  return unknown_variant(value, name, std::span(variants.begin(), variants.size()));
}

std::optional<std::size_t> variant_index(std::span<const std::string_view> names,
                                         std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name)
      return i;
  }
  return std::nullopt;
}

Error custom(Value value, std::string message) {
  return {std::move(message), value.position()};
}

std::string describe(const nlohmann::json& value) {
  return describe_dom(value);
}
std::string describe(const nlohmann::ordered_json& value) {
  return describe_dom(value);
}

// ---- typed readers ----

Expected<std::string> read_string(Value value) {
  if (!value.is_string())
    return failure(invalid_type(value, "a string"));
  return std::string(value.as_string());
}

Expected<bool> read_boolean(Value value) {
  if (!value.is_boolean())
    return failure(invalid_type(value, "a boolean"));
  return value.as_boolean();
}

Expected<std::optional<std::string>> read_optional_string(Value value) {
  if (value.is_null())
    return std::optional<std::string>();
  return std::optional<std::string>(ZARN_TRY(read_string(value)));
}

Expected<std::vector<std::string>> read_string_list(Value value) {
  if (!value.is_array())
    return failure(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  for (Value item : value.items()) {
    out.push_back(ZARN_TRY(read_string(item)));
  }
  return out;
}

template <typename T, typename R>
Expected<void> store(R&& result, T& out) {
  out = ZARN_TRY(std::forward<R>(result));
  return {};
}

Expected<void> read_field(Value value, std::string& out) {
  return store(read_string(value), out);
}
Expected<void> read_field(Value value, std::optional<std::string>& out) {
  return store(read_optional_string(value), out);
}
Expected<void> read_field(Value value, bool& out) {
  return store(read_boolean(value), out);
}
Expected<void> read_field(Value value, std::vector<std::string>& out) {
  return store(read_string_list(value), out);
}

// ---- records ----

RecordReader& RecordReader::required(std::string_view name, Handler read) {
  fields_.push_back({std::string(name), true, std::move(read)});
  return *this;
}

RecordReader& RecordReader::optional(std::string_view name, Handler read) {
  fields_.push_back({std::string(name), false, std::move(read)});
  return *this;
}

Expected<void> RecordReader::read(Value value) const {
  if (value.is_object())
    return read_object(value);
  if (allow_array_ && value.is_array())
    return read_array(value);
  return failure(invalid_type(value, record_));
}

Expected<void> RecordReader::read_object(Value value) const {
  std::vector<bool> seen(fields_.size(), false);
  for (const Member& m : value.members()) {
    auto field = std::find_if(fields_.begin(), fields_.end(),
                              [&](const Field& f) { return f.name == m.name; });
    if (field == fields_.end())
      continue;
    auto index = static_cast<std::size_t>(field - fields_.begin());
    if (seen[index]) {
      return failure(Error{fmt::format("duplicate field `{}`", field->name), m.name_position});
    }
    seen[index] = true;
    if (auto ok = field->read(m.value); !ok)
      return ok;
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].required && !seen[i]) {
      return failure(Error{fmt::format("missing field `{}`", fields_[i].name), value.position()});
    }
  }
  return {};
}

Expected<void> RecordReader::read_array(Value value) const {
  const std::string expected = fmt::format("{} with {} elements", record_, fields_.size());
  std::size_t i = 0;
  for (Value item : value.items()) {
    if (i == fields_.size())
      return failure(invalid_length(value, value.size(), expected));
    if (auto ok = fields_[i].read(item); !ok)
      return ok;
    ++i;
  }
  for (std::size_t j = i; j < fields_.size(); ++j) {
    if (fields_[j].required)
      return failure(invalid_length(value, i, expected));
  }
  return {};
}

}  // namespace zarn::json
