/*
 * Implements the expression language by walking dotted paths through object members, first in the
 * node input for "input." placeholders and then in the context values. Templates are scanned left
 * to right for "{{" … "}}" pairs. A condition is split at its first "==" or "!=". Its left side is
 * looked up, with a missing value read as null, and its right side becomes a JSON literal. The two
 * are then compared with json_equal, or a single path is tested with is_truthy. Both number
 * parsers accept only a whole string, so text such as "12abc" stays a string literal.
 */
#include "workflow/template.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "json/writer.hpp"
#include "support/utf8.hpp"

namespace ovra::workflow {

using nlohmann::json;

namespace {

constexpr std::string_view kInputPrefix = "input.";
constexpr std::string_view kContextPrefix = "context.";

// Every dot ends a segment, so empty segments are kept: "a..b" gives "a", "", "b"; "a." gives "a",
// ""; an empty path gives one empty segment, which only matches an empty key.
std::vector<std::string_view> split_dots(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    if (dot == std::string_view::npos) {
      segments.push_back(path.substr(start));
      return segments;
    }
    segments.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// Descends from `value` through object members named by `segments`.
std::optional<json> descend(const json& value, std::span<const std::string_view> segments) {
  // An empty segment list returns `value` itself. Reaching an array or scalar while segments
  // remain gives absent. The value found is returned as a copy.
  const json* current = &value;
  for (std::string_view segment : segments) {
    if (!current->is_object()) return std::nullopt;
    const auto found = current->find(std::string(segment));
    if (found == current->end()) return std::nullopt;
    current = &*found;
  }
  return *current;
}

std::string_view drop_context_prefix(std::string_view path) {
  // Only a leading "context." is dropped; a bare "context" stays and is looked up as a key of its
  // own.
  if (path.size() >= kContextPrefix.size() && path.starts_with(kContextPrefix)) {
    path.remove_prefix(kContextPrefix.size());
  }
  return path;
}

// A signed 64-bit decimal integer: an optional sign followed only by digits.
std::optional<int64_t> parse_i64(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Refuses a digit that would push magnitude * 10 + d past UINT64_MAX, so a 20-digit
    // "18446744073709551616" fails here before it can wrap.
    if (magnitude > (UINT64_MAX - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  // The negative side allows one more than INT64_MAX. Its magnitude 9223372036854775808 cannot be
  // negated as an int64_t, so INT64_MIN is returned directly.
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  if (magnitude == kMaxPositive + 1) return INT64_MIN;
  return -static_cast<int64_t>(magnitude);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A 64-bit float in the usual decimal syntax: optional sign, digits with an optional
// fraction (either side of the point may be empty, not both), optional exponent; or
// inf, infinity or nan in any case. Out-of-range values give an infinity or a zero.
std::optional<double> parse_f64(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // The sign is already removed, so "-Inf" gives -HUGE_VAL, while a sign before "nan" has no
  // effect.
  const std::string lower = ascii_lowercase(t);
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");

  // The syntax is checked by hand so that from_chars only sees the accepted forms: "5.", ".5" and
  // "1e+3" pass; ".", "1e" and "1e+" are refused.
  std::size_t i = 0;
  const std::size_t int_start = i;
  while (i < t.size() && is_digit(t[i])) ++i;
  const std::string_view int_digits = t.substr(int_start, i - int_start);
  std::string_view frac_digits;
  if (i < t.size() && t[i] == '.') {
    const std::size_t frac_start = ++i;
    while (i < t.size() && is_digit(t[i])) ++i;
    frac_digits = t.substr(frac_start, i - frac_start);
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    if (i == exp_start) return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // When the exponent is out of range, the decimal magnitude is estimated as the count of integer
  // digits from the first non-zero, or minus the fraction's leading zeros, plus the exponent. For
  // "1e400" this is 1 + 400 = 401 > 0, giving infinity. For "0.001e-400" it is -2 - 400 = -402,
  // giving zero.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: decide by the decimal magnitude.
    const std::size_t first_nonzero = int_digits.find_first_not_of('0');
    int64_t magnitude;
    if (first_nonzero != std::string_view::npos) {
      magnitude = static_cast<int64_t>(int_digits.size() - first_nonzero);
    } else {
      const std::size_t lead = frac_digits.find_first_not_of('0');
      // All-zero digits start at INT64_MIN / 2, which no capped exponent can lift above zero, and
      // adding the cap to it cannot overflow.
      magnitude = lead == std::string_view::npos ? INT64_MIN / 2 : -static_cast<int64_t>(lead);
    }
    const std::size_t e = t.find_first_of("eE");
    if (e != std::string_view::npos) {
      std::string_view exp = t.substr(e + 1);
      const bool exp_negative = !exp.empty() && exp[0] == '-';
      if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.remove_prefix(1);
      // Saturates before it can overflow: any exponent past the cap decides the same way.
      constexpr int64_t kExponentCap = INT64_MAX / 4;
      int64_t x = 0;
      for (char c : exp) {
        // Checked before each digit, so x never passes kExponentCap and magnitude += x stays
        // inside int64_t.
        if (x >= kExponentCap / 10) {
          x = kExponentCap;
          break;
        }
        x = x * 10 + (c - '0');
      }
      magnitude += exp_negative ? -x : x;
    }
    value = magnitude > 0 ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || end != t.data() + t.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

bool is_integer(const json& v) { return v.is_number_unsigned() || v.is_number_integer(); }

// Integers compare by value whichever way they were stored (a non-negative integer is one
// kind, whether held signed or unsigned).
bool integers_equal(const json& a, const json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<uint64_t>() == b.get<uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<int64_t>() == b.get<int64_t>();
  // With one side stored unsigned and the other signed, a negative signed value never equals
  // anything: -1 does not equal 18446744073709551615, although their bits match.
  const json& u = a_unsigned ? a : b;
  const json& s = a_unsigned ? b : a;
  const int64_t sv = s.get<int64_t>();
  return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
}

// Trims the left side and drops "context.", so " context.x " finds key x. A missing path becomes
// null, so "missing == null" holds.
json lookup_or_null(const ContextValues& values, std::string_view path) {
  auto found = lookup_context_path(values, drop_context_prefix(trim(path)));
  return found ? std::move(*found) : json(nullptr);
}

}  // namespace

std::optional<json> lookup_context_path(const ContextValues& values, std::string_view path) {
  if (path.empty()) return std::nullopt;
  // split_dots always yields at least one segment, so segments[0] exists for any non-empty path.
  const auto segments = split_dots(path);
  const auto first = values.find(segments[0]);
  if (first == values.end()) return std::nullopt;
  return descend(first->second, std::span(segments).subspan(1));
}

std::string template_value_text(const json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  return ovra::json::to_compact(value);
}

std::string render_template(std::string_view template_text, const json& input,
                            const ContextValues& values) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = template_text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(template_text.substr(pos));
      break;
    }
    out.append(template_text.substr(pos, open - pos));
    // The close is searched after the opener, so "{{}}" gives an empty expression and renders
    // nothing. In "{{a {{b}}" the first "}}" closes the expression "a {{b", which finds nothing.
    const std::size_t close = template_text.find("}}", open + 2);
    if (close == std::string_view::npos) {
      // An unclosed placeholder and everything after it stay as written.
      out.append(template_text.substr(open));
      break;
    }
    const std::string_view expression = trim(template_text.substr(open + 2, close - open - 2));
    std::optional<json> value;
    if (expression.size() >= kInputPrefix.size() && expression.starts_with(kInputPrefix)) {
      const auto segments = split_dots(expression.substr(kInputPrefix.size()));
      // A bare "input." gives one empty segment and so looks up an empty key of the input.
      value = descend(input, segments);
    }
    // What the node input cannot give is read from the context, where "input" is the run input.
    if (!value) value = lookup_context_path(values, drop_context_prefix(expression));
    // A placeholder that finds nothing renders as nothing, for example "Hi {{ x }}!" gives "Hi !"
    // when x is absent.
    if (value) out += template_value_text(*value);
    pos = close + 2;
  }

  // Any "{{", even an unclosed one, counts as a placeholder and stops the input from being
  // appended.
  const bool has_placeholder = template_text.find("{{") != std::string_view::npos;
  const bool empty_input = input.is_null() || (input.is_object() && input.empty());
  if (!has_placeholder && !empty_input) {
    // The blank-line separator goes only after non-blank text; an empty template gives just the
    // "Workflow input:" block.
    if (!trim(out).empty()) out += "\n\n";
    out += "Workflow input:\n";
    out += ovra::json::to_pretty(input);
  }
  return out;
}

json parse_condition_literal(std::string_view text) {
  const std::string_view t = trim(text);
  // The quotes are stripped without unescaping anything; a lone quote character (size 1) is not a
  // quoted text and falls through to the later cases.
  if (t.size() >= 2 && ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"'))) {
    return json(std::string(t.substr(1, t.size() - 2)));
  }
  const std::string lower = ascii_lowercase(t);
  if (lower == "true") return json(true);
  if (lower == "false") return json(false);
  if (lower == "null") return json(nullptr);
  if (auto i = parse_i64(t)) {
    // Non-negative integers are stored unsigned and negative ones signed; json_equal compares them
    // by value either way. Empty text ends as the string "".
    if (*i >= 0) return json(static_cast<uint64_t>(*i));
    return json(*i);
  }
  if (auto f = parse_f64(t)) {
    // inf and nan become null, so "x == inf" holds exactly when x is missing or null.
    if (std::isfinite(*f)) return json(*f);
    return json(nullptr);
  }
  return json(std::string(t));
}

bool is_truthy(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return value.get<bool>();
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
    case json::value_t::number_float:
      return value.get<double>() != 0.0;
    case json::value_t::string: {
      // The string is trimmed and lowercased first, so " No " and "FALSE" count as false.
      const std::string s = ascii_lowercase(trim(value.get_ref<const std::string&>()));
      return !(s.empty() || s == "0" || s == "no" || s == "false");
    }
    case json::value_t::array:
    case json::value_t::object:
    case json::value_t::binary:
      return !value.empty();
  }
  return false;
}

bool json_equal(const json& a, const json& b) {
  // Integers are handled first, so 3 signed equals 3 unsigned, and an integer against any
  // non-integer is false.
  if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Objects are walked pairwise in iteration order. nlohmann::json keeps keys sorted, so equal
      // key sets line up. Nested values recurse, so [1] equals [1u].
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default:
      // null, bool, string (byte for byte)
      return a == b;
  }
}

bool evaluate_condition(std::string_view condition, const ContextValues& values) {
  const std::string_view expression = trim(condition);
  // "==" is searched before "!=", and only the first occurrence splits. "x ==" compares x with the
  // string "".
  if (const std::size_t eq = expression.find("=="); eq != std::string_view::npos) {
    return json_equal(lookup_or_null(values, expression.substr(0, eq)),
                      parse_condition_literal(expression.substr(eq + 2)));
  }
  if (const std::size_t ne = expression.find("!="); ne != std::string_view::npos) {
    return !json_equal(lookup_or_null(values, expression.substr(0, ne)),
                       parse_condition_literal(expression.substr(ne + 2)));
  }
  // A bare "!" looks up the empty path, reads null and so evaluates to true.
  if (!expression.empty() && expression.front() == '!') {
    return !is_truthy(lookup_or_null(values, expression.substr(1)));
  }
  return is_truthy(lookup_or_null(values, expression));
}

json evaluate_decision(std::string_view condition, const ContextValues& values) {
  json out = json::object();
  out["matched"] = evaluate_condition(condition, values);
  return out;
}

}  // namespace ovra::workflow
