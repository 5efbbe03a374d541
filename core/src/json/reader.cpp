/*
 * Implements a strict JSON cursor. Reader walks a borrowed string_view with one index, and each
 * read first skips white space with peek_ws, then dispatches on the next byte. Scalar readers
 * decode one value of the expected kind or build a typed error through invalid_type. Container
 * calls track nesting in containers_ and remaining_depth_, so they must run in enter/next/leave
 * order for the first-element and depth bookkeeping to stay paired. read_value and skip_value
 * recurse through those same calls, and parse and is_complete_document follow them with finish()
 * to reject trailing bytes.
 */
#include "json/reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "json/unexpected.hpp"
#include "support/utf8.hpp"

namespace ovra::json {

namespace {

// Message texts of the errors raised here; ReadError::text() appends the line and column to them.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursion = "recursion limit exceeded";

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string ReadError::text() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

Reader::Reader(std::string_view text, unsigned depth_limit)
    : text_(text), remaining_depth_(depth_limit) {}

Reader::Reader(std::string_view text, unsigned depth_limit, std::size_t start)
    : text_(text), index_(std::min(start, text.size())), remaining_depth_(depth_limit) {}

std::optional<char> Reader::peek_ws() {
  while (index_ < text_.size() && is_ws(text_[index_])) ++index_;
  if (index_ >= text_.size()) return std::nullopt;
  return text_[index_];
}

ReadError Reader::position_error(std::string message, std::size_t at) const {
  uint64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return ReadError{std::move(message), line, at - line_start};
}

ReadError Reader::error(std::string message) const { return position_error(std::move(message), index_); }

ReadError Reader::peek_error(std::string message) const {
  // Points one byte past the cursor, just after the byte peek_ws returned; clamped so an error at
  // the end of the text stays within it.
  return position_error(std::move(message), std::min(text_.size(), index_ + 1));
}

ReadResult<void> Reader::finish() {
  // Any byte other than white space after the value fails, positioned after that byte.
  if (peek_ws()) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return {};
}

// ---- Literals and strings ------------------------------------------------------

ReadResult<void> Reader::parse_ident(std::string_view rest) {
  // The caller has consumed the first letter. Each remaining byte is consumed before comparing, so
  // a mismatch points just after the wrong byte: "nulx" fails with expected ident at the x, while
  // "nu" at the end of the text fails with EOF.
  for (char expected : rest) {
    if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofValue)));
    const char c = text_[index_++];
    if (c != expected) return std::unexpected(error(std::string(kExpectedIdent)));
  }
  return {};
}

ReadResult<uint32_t> Reader::parse_hex4() {
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofString)));
    const char c = text_[index_++];
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return std::unexpected(error(std::string(kInvalidEscape)));
    // Accumulates hex digits most significant first, either case accepted: "00e9" gives 0xE9 =
    // 233.
    n = n * 16 + d;
  }
  return n;
}

// Reads the rest of a string whose opening quote was consumed.
ReadResult<std::string> Reader::parse_string_body() {
  std::string out;
  while (true) {
    // Copy the plain run up to the next quote, backslash or control character.
    const std::size_t start = index_;
    while (index_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ > start) {
      const std::string_view run = text_.substr(start, index_ - start);
      // The run is checked as UTF-8 before it is appended. On failure the cursor moves one byte
      // past the valid prefix, so the error points just after the first bad byte.
      if (auto bad = validate_utf8(run)) {
        index_ = start + bad->valid_up_to + 1;
        return std::unexpected(error(std::string(kInvalidCodePoint)));
      }
      out.append(run);
    }
    if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofString)));
    const char c = text_[index_++];
    if (c == '"') return out;
    // The run stopped at a byte below 0x20, so raw tabs and newlines inside a string are rejected.
    if (c != '\\') return std::unexpected(error(std::string(kControlChar)));
    if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofString)));
    const char e = text_[index_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto n = parse_hex4();
        if (!n) return std::unexpected(n.error());
        uint32_t cp = *n;
        // A low surrogate is accepted only right after a high one, so on its own it fails.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error(std::string(kLoneSurrogate)));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofString)));
          if (text_[index_] != '\\') {
            ++index_;
            return std::unexpected(error(std::string(kEndOfHexEscape)));
          }
          ++index_;
          if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofString)));
          if (text_[index_] != 'u') {
            ++index_;
            return std::unexpected(error(std::string(kEndOfHexEscape)));
          }
          ++index_;
          auto low = parse_hex4();
          if (!low) return std::unexpected(low.error());
          if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error(std::string(kLoneSurrogate)));
          cp = (((cp - 0xD800) << 10) | (*low - 0xDC00)) + 0x10000;
        }
        // Only BMP values outside the surrogate range or combined pairs in 0x10000..0x10FFFF reach
        // here, so each one can be encoded.
        append_utf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        // Any other escape letter fails, with the error just after that letter.
        return std::unexpected(error(std::string(kInvalidEscape)));
    }
  }
}

// Skipping validates exactly like reading. Plain runs are only scanned; a string with
// an escape is handed to the full decoder from there on, so both apply the same rules.
ReadResult<void> Reader::skip_string_body() {
  const std::size_t start = index_;
  bool ascii = true;
  while (index_ < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ascii = ascii && c < 0x80;
    ++index_;
  }
  // The fast path accepts only an all-ASCII run that ends at a quote. Non-ASCII bytes need UTF-8
  // checks and escapes need decoding, so those strings rewind to just after the opening quote, are
  // fully parsed, and the decoded text is discarded.
  if (!ascii || index_ >= text_.size() || text_[index_] != '"') {
    index_ = start;
    auto s = parse_string_body();
    if (!s) return std::unexpected(s.error());
    return {};
  }
  ++index_;
  return {};
}

// ---- Numbers ---------------------------------------------------------------------

// Reads a whole number from the current position, a leading '-' included. Integers that
// fit are kept exact; everything else is a correctly rounded double.
ReadResult<Reader::Number> Reader::parse_number() {
  const std::size_t start = index_;
  bool negative = false;
  // Callers reach here only after peeking '-' or a digit, so this index is within the text.
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofValue)));
  const char first = text_[index_++];
  uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A leading zero cannot be followed by another digit: "01" fails, while "0", "0.5" and "0e1"
    // are read.
    if (index_ < text_.size() && is_digit(text_[index_])) {
      return std::unexpected(peek_error(std::string(kInvalidNumber)));
    }
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (index_ < text_.size() && is_digit(text_[index_])) {
      const uint64_t d = static_cast<uint64_t>(text_[index_] - '0');
      // The check runs before multiplying, so the uint64_t never wraps. 18446744073709551615 stays
      // exact, and 18446744073709551616 sets overflow. The remaining digits are still consumed,
      // and the value then comes from strtod.
      if (!overflow && significand > (UINT64_MAX - d) / 10) overflow = true;
      if (!overflow) significand = significand * 10 + d;
      ++index_;
    }
  } else {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }
  // An integer too large for uint64_t is read as a double.
  bool is_float = overflow;
  if (index_ < text_.size() && text_[index_] == '.') {
    is_float = true;
    ++index_;
    bool digits = false;
    while (index_ < text_.size() && is_digit(text_[index_])) {
      ++index_;
      digits = true;
    }
    // A '.' needs at least one digit after it: "1." at the end of the text is an EOF error, and
    // "1.x" is an invalid number.
    if (!digits) {
      if (index_ < text_.size()) return std::unexpected(peek_error(std::string(kInvalidNumber)));
      return std::unexpected(peek_error(std::string(kEofValue)));
    }
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_float = true;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return std::unexpected(error(std::string(kEofValue)));
    // The exponent needs a digit after the optional sign; the offending byte is consumed so the
    // error points after it.
    if (!is_digit(text_[index_])) {
      ++index_;
      return std::unexpected(error(std::string(kInvalidNumber)));
    }
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  }
  Number n{};
  if (!is_float) {
    if (!negative) {
      n.kind = Number::kUnsigned;
      n.u = significand;
      return n;
    }
    // The magnitude 2^63 is one more than INT64_MAX and cannot be negated as int64_t, so it maps
    // straight to INT64_MIN.
    if (significand <= static_cast<uint64_t>(INT64_MAX) + 1 && significand != 0) {
      n.kind = Number::kSigned;
      n.i = significand == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                : -static_cast<int64_t>(significand);
      return n;
    }
    // -0 and integers below the signed range read as floats.
  }
  // strtod needs a terminated string, so the already validated lexeme is copied and read whole. A
  // result that overflows to infinity, such as 1e400, is out of range.
  const std::string digits(text_.substr(start, index_ - start));
  errno = 0;
  const double v = std::strtod(digits.c_str(), nullptr);
  if (std::isinf(v)) return std::unexpected(error(std::string(kOutOfRange)));
  n.kind = Number::kFloat;
  n.f = v;
  return n;
}

ReadResult<u128> Reader::read_u128() {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  // A minus sign is rejected before anything is consumed.
  if (*c == '-') return std::unexpected(peek_error(std::string(kOutOfRange)));
  const char first = text_[index_++];
  const std::size_t start = index_ - 1;
  if (first == '0') {
    if (index_ < text_.size() && is_digit(text_[index_])) {
      return std::unexpected(peek_error(std::string(kInvalidNumber)));
    }
    return static_cast<u128>(0);
  }
  if (first < '1' || first > '9') return std::unexpected(error(std::string(kInvalidNumber)));
  while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
  // The digit run goes to u128_from_string, and a failed conversion is reported as out of range.
  auto v = u128_from_string(text_.substr(start, index_ - start));
  if (!v) return std::unexpected(error(std::string(kOutOfRange)));
  return *v;
}

// ---- Typed scalars -------------------------------------------------------------------

ReadError Reader::invalid_type(std::string_view expected) {
  // Scalars are consumed so the message can quote their value and the error points just after
  // them; a malformed scalar reports its own syntax error instead.
  const auto c = peek_ws();
  if (!c) return peek_error(std::string(kEofValue));
  switch (*c) {
    case 'n': {
      ++index_;
      if (auto r = parse_ident("ull"); !r) return r.error();
      return error(invalid_type_message(Unexpected::null(), expected));
    }
    case 't': {
      ++index_;
      if (auto r = parse_ident("rue"); !r) return r.error();
      return error(invalid_type_message(Unexpected::boolean(true), expected));
    }
    case 'f': {
      ++index_;
      if (auto r = parse_ident("alse"); !r) return r.error();
      return error(invalid_type_message(Unexpected::boolean(false), expected));
    }
    case '"': {
      ++index_;
      auto s = parse_string_body();
      if (!s) return s.error();
      return error(invalid_type_message(Unexpected::string(*s), expected));
    }
    case '[':
      // Arrays and objects are not consumed, so the error points at the bracket itself.
      return error(invalid_type_message(Unexpected::sequence(), expected));
    case '{':
      return error(invalid_type_message(Unexpected::map(), expected));
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return n.error();
        switch (n->kind) {
          case Number::kUnsigned: return error(invalid_type_message(Unexpected::unsigned_int(n->u), expected));
          case Number::kSigned: return error(invalid_type_message(Unexpected::signed_int(n->i), expected));
          case Number::kFloat: return error(invalid_type_message(Unexpected::floating(n->f), expected));
        }
      }
      return peek_error(std::string(kExpectedValue));
  }
}

ReadResult<std::string> Reader::read_string(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  // The value of another kind is described, and consumed when it is a scalar, before the error
  // returns.
  if (*c != '"') return std::unexpected(invalid_type(expected));
  ++index_;
  return parse_string_body();
}

ReadResult<bool> Reader::read_bool(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*c == 't') {
    ++index_;
    if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
    return true;
  }
  if (*c == 'f') {
    ++index_;
    if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
    return false;
  }
  return std::unexpected(invalid_type(expected));
}

// A number where one is expected; any other value is an invalid-type error.
ReadResult<Reader::Number> Reader::read_number(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type(expected));
  return parse_number();
}

// Integers of a fixed type: a float is a type error, an integer outside [lo, hi] a value error.
template <class Int>
ReadResult<Int> Reader::read_integer(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    case Number::kUnsigned:
      // An unsigned value above Int's maximum is an invalid value: 4294967296 fails for u32, and
      // 9223372036854775808 fails for i64.
      if (n->u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
        return std::unexpected(error(invalid_value_message(Unexpected::unsigned_int(n->u), expected)));
      }
      return static_cast<Int>(n->u);
    case Number::kSigned:
      // A negative integer never fits an unsigned Int. For int64_t every kSigned value fits, since
      // it was already parsed as int64_t.
      if constexpr (std::is_unsigned_v<Int>) {
        return std::unexpected(error(invalid_value_message(Unexpected::signed_int(n->i), expected)));
      } else {
        return static_cast<Int>(n->i);
      }
    case Number::kFloat:
      break;
  }
  // Fractions, exponents and integers too large for uint64_t all arrive as kFloat and are a type
  // error for integer targets.
  return std::unexpected(error(invalid_type_message(Unexpected::floating(n->f), expected)));
}

ReadResult<uint64_t> Reader::read_u64(std::string_view expected) { return read_integer<uint64_t>(expected); }
ReadResult<uint32_t> Reader::read_u32(std::string_view expected) { return read_integer<uint32_t>(expected); }
ReadResult<int64_t> Reader::read_i64(std::string_view expected) { return read_integer<int64_t>(expected); }

ReadResult<double> Reader::read_f64(std::string_view expected) {
  auto n = read_number(expected);
  if (!n) return std::unexpected(n.error());
  switch (n->kind) {
    // Integers convert to the nearest double, so magnitudes above 2^53 can lose their lowest
    // digits.
    case Number::kUnsigned: return static_cast<double>(n->u);
    case Number::kSigned: return static_cast<double>(n->i);
    case Number::kFloat: break;
  }
  return n->f;
}

ReadResult<void> Reader::read_unit(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*c != 'n') return std::unexpected(invalid_type(expected));
  ++index_;
  return parse_ident("ull");
}

ReadResult<bool> Reader::read_null_if_present() {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  // Any other value is left unread so the caller can read it as the field's type.
  if (*c != 'n') return false;
  ++index_;
  if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
  return true;
}

// ---- Containers ------------------------------------------------------------------------

ReadResult<void> Reader::enter_container() {
  // Counts down from the limit: with the default 128, the 128th open container reaches 0 and
  // fails, so 127 levels nest. The byte consumed is the bracket the caller peeked.
  --remaining_depth_;
  if (remaining_depth_ == 0) return std::unexpected(peek_error(std::string(kRecursion)));
  ++index_;
  return {};
}

ReadResult<void> Reader::enter_array(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*c != '[') return std::unexpected(invalid_type(expected));
  containers_.push_back('[');
  return enter_container();
}

ReadResult<bool> Reader::next_element() {
  // If containers_.back() still holds the opening bracket, no element has been read yet, so no
  // comma is expected.
  const bool first = !containers_.empty() && containers_.back() == '[';
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofList)));
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') return std::unexpected(peek_error(std::string(kListCommaOrEnd)));
    ++index_;
    c = peek_ws();
    if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
    // A comma followed directly by ']' is a trailing comma.
    if (*c == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
  } else {
    // Marks the array as having elements, so every later call demands a comma.
    containers_.back() = ']';  // elements follow from now on
  }
  return true;
}

ReadResult<void> Reader::leave_array() {
  const auto c = peek_ws();
  // The container is popped and the depth restored before the closing byte is checked, keeping the
  // bookkeeping paired with enter_array even on failure.
  if (!containers_.empty()) containers_.pop_back();
  ++remaining_depth_;
  if (!c) return std::unexpected(peek_error(std::string(kEofList)));
  if (*c == ']') {
    ++index_;
    return {};
  }
  if (*c == ',') {
    ++index_;
    // Tells a trailing comma apart from further elements that the caller did not read.
    if (peek_ws() == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
    return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  }
  return std::unexpected(peek_error(std::string(kTrailingCharacters)));
}

ReadResult<void> Reader::enter_object(std::string_view expected) {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*c != '{') return std::unexpected(invalid_type(expected));
  containers_.push_back('{');
  return enter_container();
}

ReadResult<std::optional<std::string>> Reader::next_key() {
  // Follows the same first-entry rule as next_element, with '{' marking an object whose first key
  // has not been read.
  const bool first = !containers_.empty() && containers_.back() == '{';
  auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofObject)));
  if (*c == '}') return std::optional<std::string>{};
  if (!first) {
    if (*c != ',') return std::unexpected(peek_error(std::string(kObjectCommaOrEnd)));
    ++index_;
    c = peek_ws();
    if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  } else {
    containers_.back() = '}';
  }
  // This is reachable only after a comma, since a '}' before the first key has already returned
  // absent.
  if (*c == '}') return std::unexpected(peek_error(std::string(kTrailingComma)));
  // Keys must be strings and are decoded with the same rules as string values, escapes included.
  if (*c != '"') return std::unexpected(peek_error(std::string(kKeyMustBeString)));
  ++index_;
  auto key = parse_string_body();
  if (!key) return std::unexpected(key.error());
  return std::optional<std::string>(std::move(*key));
}

ReadResult<void> Reader::object_colon() {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofObject)));
  if (*c != ':') return std::unexpected(peek_error(std::string(kExpectedColon)));
  ++index_;
  return {};
}

ReadResult<void> Reader::leave_object() {
  const auto c = peek_ws();
  // As in leave_array, the bookkeeping is undone before the closing byte is checked.
  if (!containers_.empty()) containers_.pop_back();
  ++remaining_depth_;
  if (!c) return std::unexpected(peek_error(std::string(kEofObject)));
  if (*c == '}') {
    ++index_;
    return {};
  }
  // A comma here means more members follow that the caller did not read; it is reported as a
  // trailing comma.
  if (*c == ',') return std::unexpected(peek_error(std::string(kTrailingComma)));
  return std::unexpected(peek_error(std::string(kTrailingCharacters)));
}

// ---- Whole values ----------------------------------------------------------------------

ReadResult<nlohmann::json> Reader::read_value() { return parse_value_inner(); }

ReadResult<nlohmann::json> Reader::parse_value_inner() {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  switch (*c) {
    case 'n':
      ++index_;
      if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
      return nlohmann::json(nullptr);
    case 't':
      ++index_;
      if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
      return nlohmann::json(true);
    case 'f':
      ++index_;
      if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
      return nlohmann::json(false);
    case '"': {
      ++index_;
      auto s = parse_string_body();
      if (!s) return std::unexpected(s.error());
      return nlohmann::json(std::move(*s));
    }
    case '[': {
      // The default `expected` of enter_array goes unused here, because '[' has already been
      // peeked.
      if (auto r = enter_array(); !r) return std::unexpected(r.error());
      nlohmann::json arr = nlohmann::json::array();
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = parse_value_inner();
        if (!v) return std::unexpected(v.error());
        arr.push_back(std::move(*v));
      }
      if (auto r = leave_array(); !r) return std::unexpected(r.error());
      return arr;
    }
    case '{': {
      if (auto r = enter_object(); !r) return std::unexpected(r.error());
      nlohmann::json obj = nlohmann::json::object();
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (auto r = object_colon(); !r) return std::unexpected(r.error());
        auto v = parse_value_inner();
        if (!v) return std::unexpected(v.error());
        obj[std::move(**key)] = std::move(*v);  // a repeated key keeps its last value
      }
      if (auto r = leave_object(); !r) return std::unexpected(r.error());
      return obj;
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
          // Non-negative integers become unsigned JSON numbers and negative ones signed;
          // everything else, -0 included, becomes a double.
          case Number::kUnsigned: return nlohmann::json(n->u);
          case Number::kSigned: return nlohmann::json(n->i);
          case Number::kFloat: return nlohmann::json(n->f);
        }
      }
      // A byte such as '+', '.', a letter or a closing bracket cannot start a value.
      return std::unexpected(peek_error(std::string(kExpectedValue)));
  }
}

ReadResult<void> Reader::skip_value() { return skip_value_inner(); }

ReadResult<void> Reader::skip_value_inner() {
  const auto c = peek_ws();
  if (!c) return std::unexpected(peek_error(std::string(kEofValue)));
  switch (*c) {
    // Literals, strings and numbers are checked exactly as when reading; only the result is
    // dropped.
    case 'n': ++index_; return parse_ident("ull");
    case 't': ++index_; return parse_ident("rue");
    case 'f': ++index_; return parse_ident("alse");
    case '"': ++index_; return skip_string_body();
    case '[': {
      // Containers go through the same enter/next/leave calls as read_value, so depth limits and
      // comma rules match.
      if (auto r = enter_array(); !r) return r;
      while (true) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto r = skip_value_inner(); !r) return r;
      }
      return leave_array();
    }
    case '{': {
      if (auto r = enter_object(); !r) return r;
      while (true) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (auto r = object_colon(); !r) return r;
        if (auto r = skip_value_inner(); !r) return r;
      }
      return leave_object();
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = parse_number();
        if (!n) return std::unexpected(n.error());
        return {};
      }
      return std::unexpected(peek_error(std::string(kExpectedValue)));
  }
}

// The value is returned only when nothing but white space follows it; otherwise the finish() error
// is returned.
ReadResult<nlohmann::json> parse(std::string_view text, unsigned depth_limit) {
  Reader r(text, depth_limit);
  auto v = r.read_value();
  if (!v) return v;
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return v;
}

bool is_complete_document(std::string_view text) {
  // Uses the default depth limit and skip_value, so nothing is built while checking.
  Reader r(text);
  return r.skip_value().has_value() && r.finish().has_value();
}

}  // namespace ovra::json
