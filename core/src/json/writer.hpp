#pragma once
// JSON writer: pretty (two-space indent, ": " after keys, empty [] and {}, no final
// newline) or compact (no white space at all).
//
// Strings escape only what JSON requires: '"' and '\\', the short forms \b \t \n \f \r,
// other control characters as \u00xx in lower case; everything else, non-ASCII
// included, is written as raw UTF-8. Bytes that are not valid UTF-8 are written as
// U+FFFD (each maximal invalid subpart once), so the output is always valid JSON.
// Floats are written in their shortest round-trip form and keep ".0" when integral;
// non-finite floats are written as null.
//
// Records write their keys in declaration order by calling key() in that order;
// dynamic values (nlohmann::json) keep their sorted keys. A Writer is not thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/int128.hpp"

namespace ovra::json {

enum class Style { kCompact, kPretty };

class Writer {
 public:
  // `depth`: the nesting level the first value stands at, so that a value rendered on its
  // own is indented exactly as it would be inside a larger pretty text.
  explicit Writer(Style style = Style::kCompact, unsigned depth = 0);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes a member name; the next value written is its value.
  void key(std::string_view name);

  void string(std::string_view s);
  void u64(uint64_t v);
  void i64(int64_t v);
  void u128(ovra::u128 v);
  void f64(double v);
  void boolean(bool v);
  void null();
  void value(const nlohmann::json& v);
  // Writes a value rendered beforehand, by a writer of the same style at this depth.
  void raw(std::string_view rendered);

  // Writes the value when present, null otherwise.
  template <class T, class Fn>
  void optional(const std::optional<T>& v, Fn&& write) {
    if (v) write(*v); else null();
  }

  // Makes room for a text of `bytes` bytes in one allocation.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

  // True while everything written reads back as exactly what was written: false once a
  // text that is not UTF-8 was written lossily, a non-finite float as null, or a dynamic
  // value changes on the way back (a signed integer >= 0 reads back unsigned; a binary or
  // discarded value is not JSON).
  bool reads_back_exactly() const { return exact_; }
  // The deepest nesting of containers written so far, counted from the first value (an
  // array at the top is 1, an object in it 2).
  unsigned max_nesting() const { return max_nesting_; }

 private:
  void before_value();
  void newline_indent();
  void note_nesting();

  Style style_;
  std::string out_;
  // Per open container: whether it has an element yet.
  std::string stack_;  // 'a' / 'o' for empty, 'A' / 'O' once non-empty
  unsigned depth_;     // levels above the first value
  bool after_key_ = false;
  bool exact_ = true;
  unsigned max_nesting_ = 0;
};

std::string to_compact(const nlohmann::json& v);
std::string to_pretty(const nlohmann::json& v);

// Appends s as a quoted JSON string with the escaping above. Returns false when `s` was
// not valid UTF-8 (and was written lossily).
bool append_escaped(std::string& out, std::string_view s);

// Shortest round-trip text of a finite double: "1.0", "0.1", "1e16", "1.5e-7".
std::string format_f64(double v);

}  // namespace ovra::json
