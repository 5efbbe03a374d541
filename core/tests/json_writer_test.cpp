/*
 * Checks the JSON writer against fixed output: pretty and compact layout, escaping, float
 * formatting, 128-bit integers, round trips through the reader, replacement of invalid UTF-8 and
 * the block-wise escape scan. Dynamic values come out with keys sorted (a, b, f, s from kSample).
 * A Writer driven by calls keeps keys in the order they were written.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace ovra::json {
namespace {

// Holds every short escape, low control bytes, byte 0x7f, non-ASCII text, a slash, nested
// containers and a float with a zero fraction.
const char* kSample =
    R"({"s": "q\"\\\b\f\n\r\t\u0001\u001f\u007f é😀/", "b": [1, {"c": [], "d": -2}], "a": {}, "f": 2.0})";

TEST(WriterTest, PrettyGolden) {
  auto v = parse(kSample);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(to_pretty(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": [],\n"
            "      \"d\": -2\n"
            "    }\n"
            "  ],\n"
            "  \"f\": 2.0,\n"
            "  \"s\": \"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é😀/\"\n"
            "}");
}

TEST(WriterTest, CompactGolden) {
  auto v = parse(kSample);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_compact(*v),
            "{\"a\":{},\"b\":[1,{\"c\":[],\"d\":-2}],\"f\":2.0,"
            "\"s\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é😀/\"}");
  EXPECT_EQ(to_pretty(nlohmann::json::array()), "[]");
  EXPECT_EQ(to_pretty(nlohmann::json::object()), "{}");
  EXPECT_EQ(to_compact(nullptr), "null");
}

TEST(WriterTest, RecordsKeepDeclarationOrderAndWrite128BitIntegers) {
  for (Style style : {Style::kCompact, Style::kPretty}) {
    Writer w(style);
    w.begin_object();
    w.key("zeta");
    // (1 << 64) + 1 and the all-ones value exercise both halves of a 128-bit number.
    w.u128((static_cast<u128>(1) << 64) + 1);
    w.key("alpha");
    w.u128(~static_cast<u128>(0));
    w.key("none");
    w.null();
    w.key("list");
    w.begin_array();
    w.end_array();
    w.end_object();
    if (style == Style::kCompact) {
      EXPECT_EQ(w.str(),
                "{\"zeta\":18446744073709551617,\"alpha\":340282366920938463463374607431768211455,"
                "\"none\":null,\"list\":[]}");
    } else {
      EXPECT_EQ(w.str(),
                "{\n  \"zeta\": 18446744073709551617,\n"
                "  \"alpha\": 340282366920938463463374607431768211455,\n"
                "  \"none\": null,\n  \"list\": []\n}");
    }
  }
}

TEST(WriterTest, FloatsShortestRoundTrip) {
  // Fixed notation with ".0" holds through 1e15, and 1e16 switches to an exponent. Among small
  // values, 0.00001 stays fixed while 1.5e-7 uses an exponent. Each text must parse back to
  // exactly the same double.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.0, "0.0"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1.5e-7, "1.5e-7"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(format_f64(v), text);
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->get<double>(), v) << text;
  }
  Writer w;
  // NaN has no JSON form and is written as null.
  w.f64(std::nan(""));
  EXPECT_EQ(w.str(), "null");
}

TEST(WriterTest, RoundTripsThroughTheReader) {
  const std::string compact = "{\"a\":[1,-1,1.5,\"\\u0000\",true,false,null],\"b\":{\"c\":\"é\"}}";
  auto v = parse(compact);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_compact(*v), compact);
  // Pretty output parsed back must give the same compact text again.
  auto again = parse(to_pretty(*v));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(to_compact(*again), compact);
}

TEST(WriterTest, InvalidUtf8IsWrittenAsReplacementCharacters) {
  // Keys and values alike: a stray continuation byte, a cut sequence at the end.
  Writer w;
  w.begin_object();
  // Each stray byte, and the cut sequence at the end, becomes one replacement character, so the
  // output is valid and parses.
  w.key("k\xFF");
  w.string("a\x80" "b\xE2\x82");
  w.end_object();
  EXPECT_EQ(w.str(), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"}");
  EXPECT_TRUE(parse(w.str()).has_value());
}

// Plain text is skipped eight bytes at a time: every character that needs escaping must still
// be found wherever it falls in or across those blocks.
TEST(WriterTest, EscapesAtEveryPositionOfLongTexts) {
  const std::vector<std::string> specials = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\x7f", "é", "😀"};
  for (const auto& special : specials) {
    // at runs from 0 to 19, and the text is padded to 20 plain bytes around the special character.
    // The character therefore lands at every offset within and across the eight-byte blocks.
    for (std::size_t at = 0; at < 20; ++at) {
      const std::string text = std::string(at, 'a') + special + std::string(19 - at, 'b');
      std::string out;
      EXPECT_TRUE(append_escaped(out, text));
      auto back = parse(out);
      ASSERT_TRUE(back.has_value()) << out;
      EXPECT_EQ(back->get<std::string>(), text) << at;
    }
  }
  std::string out;
  EXPECT_FALSE(append_escaped(out, std::string(12, 'a') + "\xff")) << "not UTF-8: written lossily";
}

}  // namespace
}  // namespace ovra::json
