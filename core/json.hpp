// Strict JSON reading for every document the launcher takes in: release manifests, version.json,
// the GitHub releases reply and command arguments.
//
// nlohmann/json does the lexing and validation; on top of it this module keeps what its DOM
// loses: member order with repeated names kept, and the line and column of every value, so that
// record readers can reject a repeated known member and say where a value of the wrong type
// stands. The reader is strict: exactly one value with optional JSON white space (blank, tab,
// line feed, carriage return) around it; trailing characters, a NUL byte anywhere and a leading
// byte-order mark all fail.
//
// Error texts follow one style, e.g.
//   invalid type: integer `5`, expected a string at line 3 column 14
//   missing field `sha256` at line 1 column 1
//   duplicate field `version` at line 4 column 3
//
// Writing is not done here: writers build nlohmann::ordered_json and call dump(), which gives
// compact text in insertion order with standard escaping.
//
// Everything here is a pure function of its input and may run on any thread.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/try.hpp"

namespace zarn::json {

// Where a value starts in the text: 1-based line, and 1-based column counted in characters.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// A reading error. `message` says what is wrong ("missing field `version`"); `position` is where,
// when the value was read from text.
struct Error {
  std::string message;
  std::optional<Position> position;

  // The message followed by " at line L column C" when there is a position.
  std::string text() const;
};

template <typename T>
using Expected = tl::expected<T, Error>;

inline tl::unexpected<Error> failure(Error e) {
  return tl::unexpected<Error>(std::move(e));
}

enum class Type { Null, Boolean, Integer, Float, String, Array, Object };

namespace detail {
struct Node;
}

class Value;
struct Member;

// The items of an array (NodeRange<Value>) or the members of an object (NodeRange<Member>), in
// document order; a member name that occurs twice is seen twice.
template <typename Item>
class NodeRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const detail::Node* nodes, std::uint32_t index) : nodes_(nodes), index_(index) {}
    Item operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

   private:
    const detail::Node* nodes_ = nullptr;
    std::uint32_t index_ = 0;
  };
  NodeRange(iterator b, iterator e) : begin_(b), end_(e) {}
  iterator begin() const { return begin_; }
  iterator end() const { return end_; }

 private:
  iterator begin_, end_;
};

using ItemRange = NodeRange<Value>;
using MemberRange = NodeRange<Member>;

// A view of one value of a Document. Cheap to copy; valid as long as the Document it came from
// lives (moving the Document keeps it valid).
class Value {
 public:
  Type type() const;
  bool is_null() const { return type() == Type::Null; }
  bool is_boolean() const { return type() == Type::Boolean; }
  bool is_integer() const { return type() == Type::Integer; }
  bool is_float() const { return type() == Type::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  Position position() const;

  // Each accessor requires the matching type.
  bool as_boolean() const;
  std::string_view as_string() const;  // always valid UTF-8
  // An integer that fits std::int64_t, or a non-negative one that fits std::uint64_t. A number
  // written with a fraction or exponent, or too large for 64 bits, is a Float instead.
  bool is_negative() const;              // Integer only
  std::uint64_t as_unsigned() const;     // Integer, !is_negative()
  std::int64_t as_signed() const;        // Integer, is_negative()
  double as_double() const;              // Integer or Float
  std::string_view number_text() const;  // Float: the number as written

  // Empty ranges for values of another type.
  ItemRange items() const;
  MemberRange members() const;
  // The value of the member named `name` (exact bytes); the last one when the name is repeated,
  // as most readers of a JSON object see it. None for a missing name or a value of another type.
  std::optional<Value> find(std::string_view name) const;
  // Number of items or members (repeated names counted); 0 for other types.
  std::size_t size() const;

  // How type errors name the value: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"abc\"", "sequence", "map".
  std::string describe() const;

  // The value as compact JSON (no white space between tokens), written the way
  // nlohmann::ordered_json::dump() writes; repeated member names are all written.
  std::string dump() const;

 private:
  friend class Document;
  friend class ItemRange::iterator;
  friend class MemberRange::iterator;
  Value(const detail::Node* nodes, std::uint32_t index) : nodes_(nodes), index_(index) {}
  const detail::Node& node() const;

  const detail::Node* nodes_;
  std::uint32_t index_;
};

struct Member {
  std::string_view name;
  Position name_position;
  Value value;
};

// Defined in json.cpp, where the layout of the nodes is known.
template <>
Value ItemRange::iterator::operator*() const;
template <>
ItemRange::iterator& ItemRange::iterator::operator++();
template <>
Member MemberRange::iterator::operator*() const;
template <>
MemberRange::iterator& MemberRange::iterator::operator++();

// One parsed JSON text.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Value root() const;

 private:
  friend Expected<Document> parse(std::string_view text);
  std::vector<detail::Node> nodes_;
  std::vector<char> texts_;  // the texts the nodes point into; moves with the document
};

// Parses exactly one JSON value. Fails on malformed JSON, trailing characters, a NUL byte
// anywhere and a leading UTF-8 byte-order mark; the error carries the position of the fault.
// Nesting depth is not limited: nothing here recurses over the document.
Expected<Document> parse(std::string_view text);

// ---- error texts ----

// "invalid type: {describe}, expected {expected}", at the value.
Error invalid_type(Value value, std::string_view expected);
// "invalid value: {describe}, expected {expected}", at the value.
Error invalid_value(Value value, std::string_view expected);
// "invalid length {n}, expected {expected}", at the value.
Error invalid_length(Value value, std::size_t length, std::string_view expected);
// "unknown variant `{name}`, expected one of `a`, `b`, `c`" (or "expected `a` or `b`", or
// "expected `a`"), at the value.
Error unknown_variant(Value value, std::string_view name,
                      std::initializer_list<std::string_view> variants);
Error unknown_variant(Value value, std::string_view name,
                      std::span<const std::string_view> variants);
// The message of unknown_variant alone, for readers that place it themselves.
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> variants);
// Any other message, at the value.
Error custom(Value value, std::string message);

// How type errors name a value held by nlohmann's DOM, in the same style as Value::describe.
std::string describe(const nlohmann::json& value);
std::string describe(const nlohmann::ordered_json& value);

// ---- enumerations by name ----

// The position of `name` in an enumeration's table of variant names (exact match, letter case
// included), which is also the variant's value; none for any other name. One table then gives
// both the text form and the reading.
std::optional<std::size_t> variant_index(std::span<const std::string_view> names,
                                         std::string_view name);

// ---- typed readers of single values ----

// A JSON string; otherwise "invalid type: …, expected a string".
Expected<std::string> read_string(Value value);
// A JSON boolean; otherwise "…, expected a boolean".
Expected<bool> read_boolean(Value value);
// Null gives no value; otherwise as read_string.
Expected<std::optional<std::string>> read_optional_string(Value value);
// An array of strings; otherwise "…, expected a sequence", or the item's own type error.
Expected<std::vector<std::string>> read_string_list(Value value);

// Name of an integer type in errors: "u8", "u16", "u32", "u64", "i8", …, "i64".
template <std::integral T>
std::string integer_type_name() {
  return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
}

// An integer that fits T. A fraction, an exponent form or a value out of range fails:
// "invalid type: floating point `1.5`, expected u32", "invalid value: integer `-1`, expected u32".
template <std::integral T>
requires(!std::same_as<T, bool>) Expected<T> read_integer(Value value) {
  const std::string expected = integer_type_name<T>();
  if (!value.is_integer())
    return failure(invalid_type(value, expected));
  if (value.is_negative()) {
    std::int64_t n = value.as_signed();
    if constexpr (std::is_signed_v<T>) {
      if (n >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
        return static_cast<T>(n);
    }
    return failure(invalid_value(value, expected));
  }
  std::uint64_t n = value.as_unsigned();
  if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
    return failure(invalid_value(value, expected));
  }
  return static_cast<T>(n);
}

// read_field stores what it reads into the target; used with RecordReader::into.
Expected<void> read_field(Value value, std::string& out);
Expected<void> read_field(Value value, std::optional<std::string>& out);
Expected<void> read_field(Value value, bool& out);
Expected<void> read_field(Value value, std::vector<std::string>& out);
template <std::integral T>
requires(!std::same_as<T, bool>) Expected<void> read_field(Value value, T& out) {
  out = ZARN_TRY(read_integer<T>(value));
  return {};
}

// ---- records ----

// Reads a record (a fixed set of named members) from a JSON object, or, when allowed, from an
// array of its values in member order. Each member is bound to a handler that reads its value.
//
// Object form: members are read in document order and the first failing handler ends the
// reading. A member whose name is not bound is skipped whatever it holds; a bound name that
// occurs a second time fails with "duplicate field `name`". After the object, the first required
// member that did not occur, in binding order, fails with "missing field `name`".
// Array form: item i goes to the i-th bound member; a required member beyond the end of the
// array, or more items than members, fails with
// "invalid length {n}, expected {record} with {count} elements".
// Any other value fails with "invalid type: …, expected {record}".
//
// Handlers of members that do not occur are not called: the caller's defaults stand.
//
//   Manifest m;
//   json::RecordReader r("struct Manifest");
//   r.required("downloadUrl", json::into(m.download_url)).optional("notes", json::into(m.notes));
//   ZARN_TRY(r.read(value));
class RecordReader {
 public:
  using Handler = std::function<Expected<void>(Value)>;

  // `record` names the record in errors: "struct Manifest", "InstalledBuild".
  explicit RecordReader(std::string record) : record_(std::move(record)) {}

  RecordReader& required(std::string_view name, Handler read);
  RecordReader& optional(std::string_view name, Handler read);
  // Also accept the array form.
  RecordReader& allow_array() {
    allow_array_ = true;
    return *this;
  }

  Expected<void> read(Value value) const;

 private:
  struct Field {
    std::string name;
    bool required;
    Handler read;
  };
  Expected<void> read_object(Value value) const;
  Expected<void> read_array(Value value) const;

  std::string record_;
  std::vector<Field> fields_;
  bool allow_array_ = false;
};

// A handler that stores the value into `target` with read_field. `target` must outlive the
// reading.
template <typename T>
RecordReader::Handler into(T& target) {
  return [&target](Value v) { return read_field(v, target); };
}

}  // namespace zarn::json
