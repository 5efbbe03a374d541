#pragma once
// Descriptions of a JSON value found where another was expected, as the reader's
// "invalid type" and "invalid value" messages show them.

#include <cstdint>
#include <string>
#include <string_view>

namespace ovra::json {

// What was found: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map". Plain value.
class Unexpected {
 public:
  static Unexpected null() { return Unexpected("null"); }
  static Unexpected boolean(bool v) { return Unexpected(v ? "boolean `true`" : "boolean `false`"); }
  static Unexpected unsigned_int(uint64_t v);
  static Unexpected signed_int(int64_t v);
  static Unexpected floating(double v);
  static Unexpected string(std::string_view v);
  static Unexpected sequence() { return Unexpected("sequence"); }
  static Unexpected map() { return Unexpected("map"); }
  static Unexpected other(std::string text) { return Unexpected(std::move(text)); }

  const std::string& text() const { return text_; }

 private:
  explicit Unexpected(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// "invalid type: {found}, expected {expected}".
std::string invalid_type_message(const Unexpected& found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value_message(const Unexpected& found, std::string_view expected);
// "invalid length {len}, expected {expected}".
std::string invalid_length_message(std::size_t len, std::string_view expected);

// A text quoted the way a string value is shown in messages: "\"a\\nb\"".
std::string debug_quote(std::string_view s);

}  // namespace ovra::json
