// The serialised forms: decoding failures with their exact texts, the records, and the
// worked example of a run trace.
#include <gtest/gtest.h>

#include "codec/arguments.hpp"
#include "codec/records.hpp"
#include "runtime/fault.hpp"

namespace ovra::binding {
namespace {

// Each int is narrowed to a char, so the tests can write byte values from 0x80 to 0xFF as plain
// numbers.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(Codec, RunTraceWorkedExampleIs43Bytes) {
  const OvraRunTrace trace{"ok", {{1, "Act", "tool_call", "x"}}};
  // Lengths and counts are 4 bytes with the high byte first. "ok" is 4 + 2 = 6 bytes, the step
  // count 4 more (10), the step's 1 as 8 bytes (18), "Act" 4 + 3 (25), "tool_call" 4 + 9 (38) and
  // "x" 4 + 1, which gives 43.
  const std::string expected = bytes({0, 0, 0, 2, 'o', 'k', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 3, 'A',
                                      'c', 't', 0, 0, 0, 9, 't', 'o', 'o', 'l', '_', 'c', 'a', 'l', 'l', 0, 0,
                                      0, 1, 'x'});
  EXPECT_EQ(expected.size(), 43u);
  EXPECT_EQ(encode_run_trace(trace), expected);
  EXPECT_EQ(decode_whole(expected, read_run_trace).value(), trace);
  // Without steps the trace ends with a zero count.
  EXPECT_EQ(encode_run_trace({"ok", {}}), bytes({0, 0, 0, 2, 'o', 'k', 0, 0, 0, 0}));
}

TEST(Codec, MultiByteTextKeepsItsByteLength) {
  SerialWriter w;
  // é is the two bytes C3 A9, so the length prefix is 3, the byte count rather than the 2
  // characters.
  w.write_text("h\xC3\xA9");
  EXPECT_EQ(w.bytes(), bytes({0, 0, 0, 3, 'h', 0xC3, 0xA9}));
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected_error;  // empty: decodes
};

class TextListDecoding : public testing::TestWithParam<DecodeCase> {};

TEST_P(TextListDecoding, FailsWithTheExactText) {
  const auto& c = GetParam();
  auto decoded = decode_text_list(c.input);
  if (c.expected_error.empty()) {
    EXPECT_TRUE(decoded.has_value()) << decoded.error();
  } else {
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.expected_error);
  }
}

// The byte 0x80 makes the count negative when read as signed, and a negative count or length is
// refused as a conversion error. In missing_item the count promises 2 texts, but after the first
// empty text no bytes remain for the second length.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextListDecoding,
    testing::Values(
        DecodeCase{"empty_list", bytes({0, 0, 0, 0}), ""},
        DecodeCase{"one_junk_byte", bytes({0, 0, 0, 0, 7}), "junk data left in buffer after lifting (count: 1)"},
        DecodeCase{"no_bytes", "", "not enough bytes remaining in buffer (0 < 4)"},
        DecodeCase{"negative_count", bytes({0x80, 0, 0, 1}), "out of range integral type conversion attempted"},
        DecodeCase{"negative_text_length", bytes({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}),
                   "out of range integral type conversion attempted"},
        DecodeCase{"text_longer_than_rest", bytes({0, 0, 0, 1, 0, 0, 0, 5, 'a', 'b'}),
                   "not enough bytes remaining in buffer (2 < 5)"},
        DecodeCase{"bad_utf8", bytes({0, 0, 0, 1, 0, 0, 0, 3, 'a', 0xFF, 'b'}),
                   "invalid utf-8 sequence of 1 bytes from index 1"},
        DecodeCase{"cut_utf8", bytes({0, 0, 0, 1, 0, 0, 0, 2, 'a', 0xE2}),
                   "incomplete utf-8 byte sequence from index 1"},
        DecodeCase{"missing_item", bytes({0, 0, 0, 2, 0, 0, 0, 0}), "not enough bytes remaining in buffer (0 < 4)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Tag 0 means no text and tag 1 is followed by a text; any other tag is refused, and a byte after
// a complete value is junk.
TEST(Codec, OptionalTextTags) {
  EXPECT_EQ(decode_optional_text(bytes({0})).value(), std::optional<std::string>());
  EXPECT_EQ(decode_optional_text(bytes({1, 0, 0, 0, 1, 'h'})).value(), std::optional<std::string>("h"));
  EXPECT_EQ(decode_optional_text("").error(), "not enough bytes remaining in buffer (0 < 1)");
  EXPECT_EQ(decode_optional_text(bytes({2})).error(), kUnexpectedOptionalTag);
  EXPECT_EQ(decode_optional_text(bytes({0, 0})).error(), "junk data left in buffer after lifting (count: 1)");
}

// An entry is an id "i", content "c", the kind as a 4-byte integer, the score 1.0 as a float with
// its high byte first, then the raw timestamp bytes.
std::string entry_bytes(int kind, std::string_view timestamp) {
  std::string out = bytes({0, 0, 0, 1, 'i', 0, 0, 0, 1, 'c'});
  SerialWriter w;
  w.write_i32(kind);
  out += w.bytes();
  out += bytes({0x3F, 0x80, 0, 0});  // 1.0f
  out += timestamp;
  return out;
}

TEST(Codec, MemoryEntryKindsAndTimestamps) {
  // Eight 0xFF bytes read as an unsigned 8-byte value give 18446744073709551615, which the core
  // entry holds widened to u128.
  const std::string max_time = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  const memory::MemoryKind kinds[] = {memory::MemoryKind::Recent, memory::MemoryKind::Summary,
                                      memory::MemoryKind::Entity, memory::MemoryKind::Preference};
  // Kinds 1 to 4 map in order to Recent, Summary, Entity and Preference, hence kinds[k - 1].
  for (int k = 1; k <= 4; ++k) {
    auto entries = decode_memory_entries(bytes({0, 0, 0, 1}) + entry_bytes(k, max_time));
    ASSERT_TRUE(entries.has_value()) << entries.error();
    const memory::MemoryEntry core = to_core((*entries)[0]);
    EXPECT_EQ(core.kind, kinds[k - 1]);
    EXPECT_EQ(core.id, "i");
    EXPECT_EQ(core.score, 1.0f);
    EXPECT_EQ(core.timestamp_ns, static_cast<u128>(18446744073709551615ull));
  }
  // Values outside 1 to 4 are refused, and the message names the value given.
  for (int k : {0, 5, -1}) {
    auto entries = decode_memory_entries(bytes({0, 0, 0, 1}) + entry_bytes(k, max_time));
    ASSERT_FALSE(entries.has_value());
    EXPECT_EQ(entries.error(), "Invalid OvraMemoryKind enum value: " + std::to_string(k));
  }
  // Cut inside the timestamp: 3 bytes left of 8.
  auto cut = decode_memory_entries(bytes({0, 0, 0, 1}) + entry_bytes(1, bytes({0, 0, 0})));
  EXPECT_EQ(cut.error(), "not enough bytes remaining in buffer (3 < 8)");
}

TEST(Codec, ToolSpecsRoundTrip) {
  SerialWriter w;
  w.write_count(2);
  write_tool_spec(w, {"a", "first", "{}"});
  write_tool_spec(w, {"b", "", "null"});
  auto specs = decode_tool_specs(w.bytes());
  ASSERT_TRUE(specs.has_value()) << specs.error();
  // An empty description and a "null" schema come back unchanged.
  EXPECT_EQ(*specs, (std::vector<OvraToolSpec>{{"a", "first", "{}"}, {"b", "", "null"}}));
}

TEST(Codec, TooLongTextIsAFault) {
  SerialWriter w;
  // Only the length is looked at before the fault: no byte of the view is read.
  static const char one = 'x';
  EXPECT_THROW(w.write_text(std::string_view(&one, kMaxSerialLength + 1)), Fault);
}

TEST(Arguments, DecodingFailureNamesTheArgument) {
  const std::string junk = bytes({0, 0, 0, 0, 9});
  OvraBuffer buffer = buffer_from(junk);
  // The argument's name prefixes any decoding failure, with a line break before the decoder's own
  // text.
  ArgumentBuffer argument("capabilities", buffer);
  auto lifted = argument.take_decoded(decode_text_list);
  ASSERT_FALSE(lifted.has_value());
  EXPECT_EQ(lifted.error(), "Failed to convert arg 'capabilities':\njunk data left in buffer after lifting (count: 1)");
}

TEST(Arguments, BrokenBuffersAreRefusedBeforeAnyIsRead) {
  static uint8_t byte = 0;
  ArgumentBuffer fine("name", buffer_from("n"));
  ArgumentBuffer null_data("tools", OvraBuffer{4, 0, nullptr});
  ArgumentBuffer too_long("memories", OvraBuffer{1, 2, &byte});
  EXPECT_FALSE(null_data.valid());
  EXPECT_FALSE(too_long.valid());
  // Only the first broken buffer in the given order is reported: tools is named although memories
  // is broken too.
  EXPECT_EQ(refuse_broken_buffers({&fine, &null_data, &too_long}),
            "Failed to convert arg 'tools':\n" + std::string(kBufferRuleMessage));
  EXPECT_EQ(refuse_broken_buffers({&fine}), std::nullopt);
  // An empty buffer with null data is the empty text.
  ArgumentBuffer empty("session_id", OvraBuffer{0, 0, nullptr});
  EXPECT_EQ(empty.take_text(), "");
}

}  // namespace
}  // namespace ovra::binding
