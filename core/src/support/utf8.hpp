#pragma once
// UTF-8 and Unicode text helpers. All functions are pure and thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovra {

// Where a byte string stops being valid UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;            // bytes before the fault are valid
  std::optional<std::size_t> error_len;   // bytes of the invalid sequence; absent when the
                                          // text ends in the middle of a sequence
  // "invalid utf-8 sequence of {n} bytes from index {i}" or
  // "incomplete utf-8 byte sequence from index {i}".
  std::string message() const;
};

// Absent when `bytes` is valid UTF-8 (surrogates and overlong forms are invalid).
std::optional<Utf8Error> validate_utf8(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !validate_utf8(bytes).has_value(); }

// Decodes lossily: each maximal invalid subpart becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims characters of the Unicode White_Space property from both ends / the start / the end.
// The text must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_unicode_whitespace(char32_t c);

// Lower-cases ASCII letters only; every other byte is kept.
std::string ascii_lowercase(std::string_view s);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view s);
// The first `n` scalar values of valid UTF-8 text (the whole text when shorter).
std::string_view take_chars(std::string_view s, std::size_t n);
// Decodes valid UTF-8 into scalar values / encodes one scalar value.
std::u32string decode_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Decodes the scalar value starting at byte `i` and advances `i` past it. A byte that does
// not start a well-formed sequence gives U+FFFD and advances by one.
char32_t decode_char_at(std::string_view s, std::size_t& i);
// The largest length <= max_bytes that does not cut a UTF-8 sequence of `s`.
std::size_t floor_char_boundary(std::string_view s, std::size_t max_bytes);

}  // namespace ovra
