/*
 * Writer appends JSON text to one string as begin, end, key and scalar calls arrive in document
 * order. A stack of one character per open container records whether that container is still
 * empty, and before_value uses it to place commas and, in pretty style, a newline with two spaces
 * per level (open containers plus the starting depth). key sets after_key_ so that the following
 * value is written right after the colon. exact_ and max_nesting_ are updated while writing;
 * append_escaped and format_f64 produce string and float texts.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace ovra::json {

Writer::Writer(Style style, unsigned depth) : style_(style), depth_(depth) {}

void Writer::note_nesting() {
  // Called after the push, so an array at the top counts as 1 and an object inside it as 2.
  max_nesting_ = std::max(max_nesting_, static_cast<unsigned>(stack_.size()));
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(2 * (stack_.size() + depth_), ' ');
}

// Separators and indentation before a value (or a key) inside the open container.
void Writer::before_value() {
  // The comma and indentation for this member were already written before its key.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  char& state = stack_.back();
  // The first element of an array sees 'a', gets no comma and marks the container 'A'; every later
  // element sees 'A' and gets a comma first.
  if (state == 'A' || state == 'O') out_.push_back(',');
  state = (state == 'a' || state == 'A') ? 'A' : 'O';
  if (style_ == Style::kPretty) newline_indent();
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back('o');
  note_nesting();
}

void Writer::end_object() {
  // Needs a matching begin_object. An empty object stays "{}" even in pretty style; popping before
  // newline_indent puts the closing brace at the indentation of the line that opened it.
  const bool empty = stack_.back() == 'o';
  stack_.pop_back();
  if (!empty && style_ == Style::kPretty) newline_indent();
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back('a');
  note_nesting();
}

void Writer::end_array() {
  const bool empty = stack_.back() == 'a';
  stack_.pop_back();
  if (!empty && style_ == Style::kPretty) newline_indent();
  out_.push_back(']');
}

void Writer::key(std::string_view name) {
  before_value();
  // Member names go through the same escaping, so a name that is not UTF-8 also clears exact_.
  if (!append_escaped(out_, name)) exact_ = false;
  out_.append(style_ == Style::kPretty ? ": " : ":");
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_value();
  if (!append_escaped(out_, s)) exact_ = false;
}

void Writer::u64(uint64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::i64(int64_t v) {
  before_value();
  fmt::format_to(std::back_inserter(out_), "{}", v);
}

void Writer::u128(ovra::u128 v) {
  before_value();
  out_.append(u128_to_string(v));
}

void Writer::f64(double v) {
  before_value();
  if (!std::isfinite(v)) {
    exact_ = false;
    out_.append("null");
    return;
  }
  out_.append(format_f64(v));
}

void Writer::boolean(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void Writer::null() {
  before_value();
  out_.append("null");
}

void Writer::value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: null(); break;
    case T::discarded:
      exact_ = false;
      null();
      break;
    case T::boolean: boolean(v.get<bool>()); break;
    case T::number_unsigned: u64(v.get<uint64_t>()); break;
    case T::number_integer:
      // A negative value keeps its signed type on reading back, but one >= 0 comes back as
      // number_unsigned.
      if (v.get<int64_t>() >= 0) exact_ = false;
      i64(v.get<int64_t>());
      break;
    case T::number_float: f64(v.get<double>()); break;
    case T::string: string(v.get_ref<const std::string&>()); break;
    case T::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case T::object:
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        value(e);
      }
      end_object();
      break;
    case T::binary:
      // Never produced by our reader; write the bytes as an array of numbers.
      exact_ = false;
      begin_array();
      for (auto b : v.get_binary()) u64(b);
      end_array();
      break;
  }
}

void Writer::raw(std::string_view rendered) {
  before_value();
  out_.append(rendered);
}

std::string to_compact(const nlohmann::json& v) {
  Writer w(Style::kCompact);
  w.value(v);
  return w.take();
}

std::string to_pretty(const nlohmann::json& v) {
  Writer w(Style::kPretty);
  w.value(v);
  return w.take();
}

namespace {

// True when one of the eight bytes of `word` is a control character, '"' or '\\'.
bool needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // The control test subtracts 0x20 from each byte and keeps the borrow bit only where the byte's
  // high bit was clear, so any byte below 0x20 is flagged; XOR turns a quote or backslash byte
  // into zero for has_zero. A flagged word is rechecked byte by byte, so this test only has to
  // never miss.
  auto has_zero = [](uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  const bool control = ((word - 0x20 * kOnes) & ~word & kHigh) != 0;
  return control || has_zero(word ^ ('"' * kOnes)) || has_zero(word ^ ('\\' * kOnes));
}

}  // namespace

bool append_escaped(std::string& out, std::string_view s) {
  // Texts from the host arrive without a UTF-8 check; written raw they would make the
  // document (a session file, a reply) invalid JSON.
  if (!is_valid_utf8(s)) {
    // The lossy text is valid UTF-8, so the inner call escapes it normally; this call reports
    // false.
    append_escaped(out, utf8_lossy(s));
    return false;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes from `run` to `p` are copied in one append when an escape or the end is reached.
  const char* run = s.data();  // start of the pending bytes that need no escape
  const char* const end = s.data() + s.size();
  for (const char* p = run; p != end; ++p) {
    // Plain text is passed over eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // Stops at a word that holds a byte needing escape; the byte loop below then walks through
      // it.
      if (needs_escape(word)) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p);
    // Bytes 0x20 and above, including DEL and every byte of a multi-byte UTF-8 sequence, pass
    // unchanged.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out.push_back('"');
  return true;
}

// Digits and decimal exponent of the shortest round-trip form, laid out the way the
// reader's counterpart prints them: plain decimals for exponents -5 < k <= 16
// ("1.0", "0.0001", "1e16" at the edge), scientific otherwise ("1e-7", "1.5e300").
std::string format_f64(double v) {
  // Zero is handled on its own so that -0.0 keeps its sign.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Scientific to_chars gives the shortest round-trip digits, e.g. 1.5 as "1.5e+00"; atoi below
  // reads the signed exponent "+00".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // Worked: 1.5 gives digits "15", exp10 0, k = -1, kk = 1, the second branch, "1.5"; 0.0001 gives
  // k = -4, kk = -3, "0.0001"; 1e16 gives kk = 17, which is above 16, so "1e16"; 1e-6 gives kk =
  // -5, so "1e-6".
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // position of the decimal point
  // Integral values get zeros and ".0", e.g. 1e15 is written "1000000000000000.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    // The printed exponent kk - 1 equals the exponent from to_chars.
    out += fmt::format("e{}", kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

}  // namespace ovra::json
