#pragma once
// Strict streaming JSON reader with positions.
//
// Reads RFC 8259 JSON from a byte string: only space, tab, LF and CR count as
// white space (a byte-order mark is an error), arrays and objects may nest 127
// levels (the 128th fails with "recursion limit exceeded"), and every error is a
// message plus the line and column where reading stopped. Lines count from 1;
// the column is the number of bytes read on the current line, so an error at the
// very start of a text reports column 0.
//
// A Reader is a cursor over text it does not own; it is not safe to share
// between threads.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/int128.hpp"

namespace ovra::json {

// One reading failure. `text()` is the form every caller shows:
// "{message} at line {line} column {column}".
struct ReadError {
  std::string message;
  uint64_t line = 0;
  uint64_t column = 0;

  std::string text() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Default nesting limit: values nested this deep fail, one level less is read.
inline constexpr unsigned kDefaultDepthLimit = 128;

class Reader {
 public:
  explicit Reader(std::string_view text, unsigned depth_limit = kDefaultDepthLimit);
  // Reads from byte `start` of `text` as if a text began there (outside any container),
  // positions still counted from the beginning of `text`: for reading one value of a
  // text again under other rules.
  Reader(std::string_view text, unsigned depth_limit, std::size_t start);

  // ---- Cursor -------------------------------------------------------------

  // Skips white space and returns the next byte without consuming it; absent at the end.
  std::optional<char> peek_ws();
  // Consumes one byte (call only after a peek that returned a byte).
  void eat() { ++index_; }
  std::size_t offset() const { return index_; }
  std::string_view text() const { return text_; }

  // Error positioned after the last consumed byte.
  ReadError error(std::string message) const;
  // Error positioned after the next (peeked, unconsumed) byte.
  ReadError peek_error(std::string message) const;

  // After the top-level value: only white space may follow ("trailing characters").
  ReadResult<void> finish();

  // ---- Scalars (each skips leading white space) -----------------------------
  // A value of another JSON kind fails with "invalid type: {found}, expected {expected}".

  ReadResult<std::string> read_string(std::string_view expected = "a string");
  ReadResult<bool> read_bool(std::string_view expected = "a boolean");
  // Integers: a negative number fails with "invalid value: integer `-1`, expected u64",
  // a fraction or exponent with "invalid type: floating point `1.5`, expected u64".
  ReadResult<uint64_t> read_u64(std::string_view expected = "u64");
  ReadResult<uint32_t> read_u32(std::string_view expected = "u32");
  ReadResult<int64_t> read_i64(std::string_view expected = "i64");
  ReadResult<double> read_f64(std::string_view expected = "f64");
  // Plain decimal digits only: "-" fails with "number out of range", a leading zero
  // followed by digits and anything that is not a digit with "invalid number".
  ReadResult<u128> read_u128();
  // The literal null, or "invalid type: ..., expected {expected}".
  ReadResult<void> read_unit(std::string_view expected = "unit");

  // True (and the null consumed) when the next value is null: the reading of optional fields.
  ReadResult<bool> read_null_if_present();

  // Any JSON value as a dynamic value: non-negative integers as unsigned, negative ones
  // as signed, other numbers as floats; object keys sorted, a repeated key keeps its last value.
  ReadResult<nlohmann::json> read_value();
  // Reads and discards any JSON value (it must still be well formed).
  ReadResult<void> skip_value();

  // ---- Containers -------------------------------------------------------------
  // Use: enter_array, then next_element until it gives false, reading one value after
  // each true, then leave_array. Objects likewise with next_key, object_colon and a value.

  // Consumes "[" (a value of another kind is an invalid-type error naming `expected`).
  ReadResult<void> enter_array(std::string_view expected = "a sequence");
  // True when another element follows (its separator consumed); false at "]" (not consumed).
  ReadResult<bool> next_element();
  // Consumes "]" ("trailing characters" when more elements follow).
  ReadResult<void> leave_array();

  ReadResult<void> enter_object(std::string_view expected = "a map");
  // The next key, or absent at "}" (not consumed). The colon is not consumed.
  ReadResult<std::optional<std::string>> next_key();
  // Consumes the ":" between a key and its value.
  ReadResult<void> object_colon();
  // Consumes "}".
  ReadResult<void> leave_object();

  // Whether the next byte opens an array / object / string / null (after white space).
  bool at_array() { return peek_ws() == '['; }
  bool at_object() { return peek_ws() == '{'; }
  bool at_string() { return peek_ws() == '"'; }
  bool at_null() { return peek_ws() == 'n'; }

  // The error for a value of the wrong kind: describes the value found (consuming it
  // when it is a scalar, leaving arrays and objects unread) and names `expected`.
  ReadError invalid_type(std::string_view expected);

 private:
  struct Number {
    enum Kind { kUnsigned, kSigned, kFloat } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };

  ReadResult<void> enter_container();
  ReadResult<void> parse_ident(std::string_view rest);
  ReadResult<std::string> parse_string_body();
  ReadResult<void> skip_string_body();
  ReadResult<uint32_t> parse_hex4();
  ReadResult<Number> parse_number();
  ReadResult<Number> read_number(std::string_view expected);
  template <class Int>
  ReadResult<Int> read_integer(std::string_view expected);
  ReadResult<nlohmann::json> parse_value_inner();
  ReadResult<void> skip_value_inner();
  ReadError position_error(std::string message, std::size_t at) const;

  std::string_view text_;
  std::size_t index_ = 0;
  unsigned remaining_depth_;
  // One byte per open container: '[' / '{' before its first element, ']' / '}' after.
  std::string containers_;
};

// Reads a whole text as one dynamic value (white space around it allowed).
ReadResult<nlohmann::json> parse(std::string_view text, unsigned depth_limit = kDefaultDepthLimit);

// True when the whole text is exactly one JSON value (strict, depth-limited).
bool is_complete_document(std::string_view text);

}  // namespace ovra::json
