/*
 * Builds the texts that describe a found value in "invalid type", "invalid value" and "invalid
 * length" messages; floats are shown through format_f64 and strings through debug_quote.
 */
#include "json/unexpected.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"
#include "support/utf8.hpp"

namespace ovra::json {

Unexpected Unexpected::unsigned_int(uint64_t v) { return Unexpected(fmt::format("integer `{}`", v)); }
Unexpected Unexpected::signed_int(int64_t v) { return Unexpected(fmt::format("integer `{}`", v)); }
Unexpected Unexpected::floating(double v) { return Unexpected(fmt::format("floating point `{}`", format_f64(v))); }
Unexpected Unexpected::string(std::string_view v) { return Unexpected("string " + debug_quote(v)); }

std::string invalid_type_message(const Unexpected& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found.text(), expected);
}

std::string invalid_value_message(const Unexpected& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found.text(), expected);
}

std::string invalid_length_message(std::size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (char32_t c : decode_utf8(s)) {
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
          append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace ovra::json
