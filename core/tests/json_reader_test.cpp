/*
 * Checks the JSON reader: exact error text with line and column for malformed input, the nesting
 * limit, number typing, escape decoding, skip_value, and the typed u64, u32 and u128 readers.
 * Errors are compared as whole strings of the form "<message> at line L column C", so any change
 * to wording or position counting shows up here. Lines count from 1. Columns count characters
 * consumed on the current line and restart at 0 after a newline.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"

namespace ovra::json {
namespace {

// One malformed input and the complete error text it must produce.
struct ErrorCase {
  std::string input;
  std::string expected;
};

// Shows the input, not the struct's bytes, when a case fails.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class ReaderErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrorTest, ReportsMessageAndPosition) {
  const auto& c = GetParam();
  auto v = parse(c.input);
  ASSERT_FALSE(v.has_value()) << "accepted: " << c.input;
  EXPECT_EQ(v.error().text(), c.expected) << "input: " << c.input;
}

// nested(3) is "[[[]]]": that many empty arrays, each inside the last.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Syntax, ReaderErrorTest,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"   ", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ErrorCase{"1 2", "trailing characters at line 1 column 3"},
        ErrorCase{"{} x", "trailing characters at line 1 column 4"},
        ErrorCase{"[1,]", "trailing comma at line 1 column 4"},
        ErrorCase{"{\"a\":1,}", "trailing comma at line 1 column 8"},
        ErrorCase{"[1", "EOF while parsing a list at line 1 column 2"},
        ErrorCase{"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        ErrorCase{"\"abc", "EOF while parsing a string at line 1 column 4"},
        ErrorCase{"{\"a\" 1}", "expected `:` at line 1 column 6"},
        ErrorCase{"[1 2]", "expected `,` or `]` at line 1 column 4"},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        ErrorCase{"{1:2}", "key must be a string at line 1 column 2"},
        ErrorCase{"tru", "EOF while parsing a value at line 1 column 3"},
        ErrorCase{"trux", "expected ident at line 1 column 4"},
        ErrorCase{"'a'", "expected value at line 1 column 1"},
        ErrorCase{"[1, // c\n2]", "expected value at line 1 column 5"},
        ErrorCase{"-", "EOF while parsing a value at line 1 column 1"},
        ErrorCase{"01", "invalid number at line 1 column 2"},
        ErrorCase{"1.", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"1.x", "invalid number at line 1 column 3"},
        ErrorCase{"1e", "EOF while parsing a value at line 1 column 2"},
        ErrorCase{"1e400", "number out of range at line 1 column 5"},
        ErrorCase{"\"\\x\"", "invalid escape at line 1 column 3"},
        ErrorCase{"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        ErrorCase{"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        ErrorCase{"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        ErrorCase{"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        ErrorCase{"\"a\nb\"",
                  "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        ErrorCase{"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        ErrorCase{"[\n1,\n]", "trailing comma at line 3 column 1"},
        ErrorCase{"{\n  \"a\": [1,\n    2 3]}", "expected `,` or `]` at line 3 column 7"},
        ErrorCase{nested(128), "recursion limit exceeded at line 1 column 128"},
        ErrorCase{std::string(127, '[') + "{}" + std::string(127, ']'),
                  "recursion limit exceeded at line 1 column 128"}));

// Exactly 127 levels are accepted, and is_complete_document draws the line at the same depth as
// parse.
TEST(ReaderTest, ReadsNestingUpToTheLimit) {
  EXPECT_TRUE(parse(nested(127)).has_value());
  EXPECT_TRUE(is_complete_document(nested(127)));
  EXPECT_FALSE(is_complete_document(nested(128)));
}

TEST(ReaderTest, StartsMidTextWithItsOwnLimitAndWholeTextPositions) {
  const std::string text = "[1,\n [[[2]]]]";
  Reader inner(text, 4, 5);
  EXPECT_EQ(inner.read_value(), nlohmann::json::parse("[[[2]]]"));
  Reader shallow(text, 3, 5);
  const auto refused = shallow.skip_value();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "recursion limit exceeded at line 2 column 4");
}

// Duplicate keys keep the last value. Non-negative integers, 0 included, come out unsigned and
// negative ones signed. Trailing whitespace, including \r\n\t, is accepted.
TEST(ReaderTest, DynamicValuesKeepNumberKindsAndLastDuplicate) {
  auto v = parse(" {\"b\": [true, null, -5, 1.5, 18446744073709551615, 0], \"a\": 1, \"a\": \"x\"}\r\n\t");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ((*v)["a"], "x");
  const auto& b = (*v)["b"];
  EXPECT_TRUE(b[0].get<bool>());
  EXPECT_TRUE(b[1].is_null());
  EXPECT_TRUE(b[2].is_number_integer() && !b[2].is_number_unsigned());
  EXPECT_EQ(b[2].get<int64_t>(), -5);
  EXPECT_TRUE(b[3].is_number_float());
  EXPECT_TRUE(b[4].is_number_unsigned());
  EXPECT_EQ(b[4].get<uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(b[5].is_number_unsigned());
}

// 2^64, -0 and anything below INT64_MIN become floats, while INT64_MIN itself stays an integer.
TEST(ReaderTest, NumbersOutsideIntegerRangesBecomeFloats) {
  auto big = parse("18446744073709551616");
  ASSERT_TRUE(big.has_value());
  EXPECT_TRUE(big->is_number_float());
  auto neg_zero = parse("-0");
  ASSERT_TRUE(neg_zero.has_value());
  EXPECT_TRUE(neg_zero->is_number_float());
  auto min = parse("-9223372036854775808");
  ASSERT_TRUE(min.has_value());
  EXPECT_EQ(min->get<int64_t>(), INT64_MIN);
  EXPECT_TRUE(parse("-9223372036854775809")->is_number_float());
}

TEST(ReaderTest, DecodesEscapes) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(v->get<std::string>(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(ReaderTest, SkipValueValidatesLikeReading) {
  // skip_value must reject the same bad escapes, trailing commas, missing colons and cut UTF-8
  // sequences that reading rejects.
  for (const char* bad : {"\"a\\q\"", "[1,]", "{\"a\" 1}", "\"\xC3\""}) {
    Reader r(bad);
    EXPECT_FALSE(r.skip_value().has_value()) << bad;
  }
  Reader r(R"({"a": ["x\n", {"b": null}], "c": -1.5e3})");
  EXPECT_TRUE(r.skip_value().has_value());
  // finish succeeds only when nothing but whitespace is left after the skipped value.
  EXPECT_TRUE(r.finish().has_value());
}

struct TypedCase {
  std::string input;
  std::string expected;  // error text, or "" for success
};

TEST(ReaderTest, TypedScalarsNameWhatTheyFound) {
  // A negative integer is a wrong value ("invalid value"); any other kind that is not a u64, even
  // the integral float 3.0, is a wrong type. Scalars are reported after their last character.
  // Arrays and maps are reported where they begin: column 0 for "[7]", and column 1 after the
  // leading space of " {}". 2^64 reads as a float and appears in its shortest float form.
  const std::vector<TypedCase> u64_cases = {
      {"7", ""},
      {"18446744073709551615", ""},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
      {"3.0", "invalid type: floating point `3.0`, expected u64 at line 1 column 3"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {"\"7\"", "invalid type: string \"7\", expected u64 at line 1 column 3"},
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"[7]", "invalid type: sequence, expected u64 at line 1 column 0"},
      {" {}", "invalid type: map, expected u64 at line 1 column 1"},
  };
  for (const auto& c : u64_cases) {
    Reader r(c.input);
    auto v = r.read_u64();
    if (c.expected.empty()) {
      EXPECT_TRUE(v.has_value()) << c.input;
    } else {
      ASSERT_FALSE(v.has_value()) << c.input;
      EXPECT_EQ(v.error().text(), c.expected);
    }
  }
  Reader r32("4294967296");
  EXPECT_EQ(r32.read_u32().error().text(),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  // The found string is quoted in the message with its escapes written back out, not decoded.
  Reader rs("\"a\\\"b\\n\"");
  EXPECT_EQ(rs.read_u64().error().text(),
            "invalid type: string \"a\\\"b\\n\", expected u64 at line 1 column 8");
}

TEST(ReaderTest, U128AcceptsPlainDigitsOnly) {
  // u128 takes only an unquoted run of digits with no sign, fraction, exponent or leading zero.
  // "1.7e18" stops after "1", so finish reports trailing characters at column 2. 2^128 overflows
  // at its last digit, column 39.
  const std::vector<TypedCase> cases = {
      {"0", ""},
      {"18446744073709551616", ""},
      {"340282366920938463463374607431768211455", ""},
      {"340282366920938463463374607431768211456", "number out of range at line 1 column 39"},
      {"-1", "number out of range at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"\"1\"", "invalid number at line 1 column 1"},
      {"1.7e18", "trailing characters at line 1 column 2"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    auto v = r.read_u128();
    // finish runs only after a successful read; otherwise the read error is carried forward, so
    // one check covers both.
    ReadResult<void> end = v ? r.finish() : ReadResult<void>(std::unexpected(v.error()));
    if (c.expected.empty()) {
      EXPECT_TRUE(end.has_value()) << c.input;
    } else {
      ASSERT_FALSE(end.has_value()) << c.input;
      EXPECT_EQ(end.error().text(), c.expected);
    }
  }
  // A value just above 2^64 must come back unchanged through u128_to_string.
  Reader r("18446744073709551617");
  EXPECT_EQ(u128_to_string(*r.read_u128()), "18446744073709551617");
}

}  // namespace
}  // namespace ovra::json
