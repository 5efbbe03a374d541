/*
 * Checks the UTF-8 helpers against tables of byte strings: validation errors with their positions,
 * lossy decoding, trimming by the Unicode White_Space set, counting and cutting by characters,
 * decoding and encoding, and ASCII-only lowercasing. Each table pairs an input with the exact
 * output or message expected.
 */
#include "support/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovra {
namespace {

// The "of N bytes" count is the maximal subpart before the offending byte: in "\xE2\x82A", E2 82
// is a valid start cut off by 'A', so N is 2. A lead whose second byte is already out of range, as
// E0 80, gives N of 1, even at the end of the text.
TEST(Utf8Validate, ErrorTextsAndPositions) {
  struct Case {
    std::string bytes;
    std::string error;  // empty when valid
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii", ""},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9D\x84\x9E", ""},
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", ""},  // U+FFFF and U+10FFFF
      // overlong forms
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xF0\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      // surrogates and values past U+10FFFF
      {"x\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      // bytes that never start a sequence
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ok\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xF5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      // a sequence broken by a byte that does not continue it: the maximal subpart
      {"\xC3" "A", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xE2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98" "A", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xF0\x9F" "A", "invalid utf-8 sequence of 2 bytes from index 0"},
      // text that ends inside a sequence
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"a\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"abc\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 3"},
      // a wrong second byte is reported as such even at the end of the text
      {"\xE0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const auto err = validate_utf8(c.bytes);
    if (c.error.empty()) {
      // gtest evaluates the streamed message only when the expectation fails, that is when err
      // holds a value, so err is dereferenced only then.
      EXPECT_FALSE(err.has_value()) << c.bytes << ": " << err->message();
      EXPECT_TRUE(is_valid_utf8(c.bytes));
    } else {
      ASSERT_TRUE(err.has_value()) << c.error;
      EXPECT_EQ(err->message(), c.error);
      EXPECT_FALSE(is_valid_utf8(c.bytes));
    }
  }
}

// Every maximal subpart becomes one U+FFFD (EF BF BD). "\xC0\x80" gives two, as C0 never starts a
// sequence and 80 is a stray continuation; "\xED\xA0\x80" gives three, since A0 cannot follow ED;
// an incomplete "\xE2\x82" at the end gives one.
TEST(Utf8Lossy, MaximalSubpartsBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"valid \xE2\x82\xAC", "valid \xE2\x82\xAC"},
      {"a\xC0\x80" "b", "a" + r + r + "b"},
      {"\xE2\x82" "A", r + "A"},
      {"ab\xED\xA0\x80", "ab" + r + r + r},
      {"\xF0\x9F\x98\x80x\xE2\x82", "\xF0\x9F\x98\x80x" + r},
      {"\xF0\x9F\x98", r},
      {"\xFF\xFE", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8Trim, UsesTheUnicodeWhiteSpaceSet) {
  struct Case {
    std::string in, out;
  };
  // Vertical tab (0B) and form feed (0C) are White_Space; U+200B and the byte-order mark U+FEFF
  // are not, so they stay.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n\x0B\x0C\r", ""},
      {"  x y \r\n", "x y"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},            // U+3000
      {"\xC2\xA0x\xC2\x85", "x"},                    // U+00A0, U+0085
      {"\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax", "x"},  // U+1680, U+2000, U+200A
      {"x\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "x"},  // U+2028 U+2029 U+202F U+205F
      // not White_Space: zero-width space and byte-order mark stay
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
  EXPECT_EQ(trim_start("\xE3\x80\x80 a "), "a ");
  EXPECT_EQ(trim_end(" a \xC2\xA0"), " a");
}

TEST(Utf8Chars, CountCutAndBoundaries) {
  // s is 9 bytes: a at 0, € at 1 to 3, 𝄞 at 4 to 7, b at 8. An index inside a character falls back
  // to its first byte (2 gives 1, 7 gives 4), and one past the end is clamped to 9.
  const std::string s = "a\xE2\x82\xAC\xF0\x9D\x84\x9E" "b";  // a € 𝄞 b
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(take_chars(s, 0), "");
  EXPECT_EQ(take_chars(s, 2), "a\xE2\x82\xAC");
  EXPECT_EQ(take_chars(s, 3), "a\xE2\x82\xAC\xF0\x9D\x84\x9E");
  EXPECT_EQ(take_chars(s, 99), s);
  EXPECT_EQ(floor_char_boundary(s, 0), 0u);
  EXPECT_EQ(floor_char_boundary(s, 2), 1u);
  EXPECT_EQ(floor_char_boundary(s, 4), 4u);
  EXPECT_EQ(floor_char_boundary(s, 7), 4u);
  EXPECT_EQ(floor_char_boundary(s, 100), s.size());

  EXPECT_EQ(decode_utf8(s), std::u32string(U"a\u20AC\U0001D11Eb"));
  std::string encoded;
  for (char32_t c : std::u32string(U"a\u00E9\u20AC\U0001D11E\U0010FFFF")) append_utf8(encoded, c);
  EXPECT_EQ(encoded, "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xF4\x8F\xBF\xBF");
}

TEST(Utf8Lowercase, OnlyAsciiLetters) {
  // The non-ASCII letters Ä and é keep their bytes.
  EXPECT_EQ(ascii_lowercase("MiXeD 123 \xC3\x84\xC3\xA9 Z"), "mixed 123 \xC3\x84\xC3\xA9 z");
}

}  // namespace
}  // namespace ovra
