/*
 * Tests read_record and read_variant on a four-field Sample. read_sample binds each Sample member
 * to a Field of some kind and reads the record from either an object or an array. It then calls
 * finish, so any trailing text fails the read. Cases compare the full error text, so the
 * RecordShape strings must appear in messages exactly as passed.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.hpp"

namespace ovra::json {
namespace {

// A small record with one field of each kind.
struct Sample {
  std::string name;
  uint64_t count = 0;
  std::optional<std::string> note;
  std::vector<std::string> tags;
};

// The fields write straight into s, so s is returned only when read_record and finish both
// succeed.
ReadResult<Sample> read_sample(std::string_view text) {
  Reader r(text);
  Sample s;
  // Required fields must be present, the optional one accepts null, and kDefault leaves the member
  // empty when it is absent.
  const Field fields[] = {
      field("name", FieldKind::kRequired, s.name),
      field("count", FieldKind::kRequired, s.count),
      field("note", FieldKind::kOptional, s.note),
      field("tags", FieldKind::kDefault, s.tags),
  };
  // The first shape string names the record in type errors; the second gives the expected array
  // length.
  auto done = read_record(r, RecordShape{"struct Sample", "struct Sample with 4 elements"}, fields);
  if (done) done = r.finish();
  if (!done) return std::unexpected(done.error());
  return s;
}

struct Case {
  std::string input;
  std::string error;  // "" when the text reads
};

TEST(RecordTest, ObjectAndArrayForms) {
  // Object keys may come in any order, and unknown keys are skipped whatever their value. Arrays
  // are positional: they may omit the default field (3 elements) but not a required one (2). A
  // missing field is reported after the closing brace and a duplicate right after its key. A fifth
  // array element counts as trailing characters, at column 16. tags: null fails because kDefault
  // covers absence, not null.
  const std::vector<Case> cases = {
      {R"({"count":1,"name":"x","extra":[1,{"a":2}]})", ""},
      {R"({"name":"x","count":1,"note":null})", ""},
      {R"(["x",1,null])", ""},
      {R"(["x",1,"n",["t"]])", ""},
      {R"({"name":"x"})", "missing field `count` at line 1 column 12"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {R"({"name":"x","name":"y"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":"x","count":1,"count" :2})", "duplicate field `count` at line 1 column 30"},
      {R"(["x",1])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
      {R"(["x",1,null,[],5])", "trailing characters at line 1 column 16"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"\"s\"", "invalid type: string \"s\", expected struct Sample at line 1 column 3"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"x","count":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {R"({"name":"x","count":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {R"({"name":"x","count":1,"tags":null})",
       "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"name":"x","count":1,"tags":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 31"},
      {R"({"name":"x","count":1} x)", "trailing characters at line 1 column 24"},
      {R"({"name":"x","count":1,"extra":[})", "expected value at line 1 column 32"},
  };
  for (const auto& c : cases) {
    auto s = read_sample(c.input);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << c.input << ": " << s.error().text();
    } else {
      ASSERT_FALSE(s.has_value()) << c.input;
      EXPECT_EQ(s.error().text(), c.error) << c.input;
    }
  }
}

TEST(RecordTest, FieldsGetTheirValues) {
  auto a = read_sample(R"({"tags":["a","b"],"note":"n","count":7,"name":"x"})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->name, "x");
  EXPECT_EQ(a->count, 7u);
  EXPECT_EQ(a->note, "n");
  EXPECT_EQ(a->tags, (std::vector<std::string>{"a", "b"}));
  // The three-element array leaves note unset and tags at its empty default.
  auto b = read_sample(R"(["y",2,null])");
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->note.has_value());
  EXPECT_TRUE(b->tags.empty());
}

TEST(RecordTest, VariantsByNameOrUnitObject) {
  const std::string_view two[] = {"pending", "resolved"};
  const std::string_view three[] = {"always", "on_success", "on_failure"};
  struct VariantCase {
    std::string input;
    std::span<const std::string_view> names;
    std::string expected;  // index as text, or the error
  };
  // A variant is a string or an object whose one key has a null value, and the index of the
  // matching name is returned. Names match case-sensitively. The expected list reads "`a` or `b`"
  // for two names and "one of ..." for three. Other kinds, an empty object, a non-null value or a
  // second key all fail.
  const std::vector<VariantCase> cases = {
      {"\"resolved\"", two, "1"},
      {" {\"pending\" : null }", two, "0"},
      {"\"done\"", two, "unknown variant `done`, expected `pending` or `resolved` at line 1 column 6"},
      {"\"Always\"", three,
       "unknown variant `Always`, expected one of `always`, `on_success`, `on_failure` at line 1 column 8"},
      {"{\"x\":null}", two, "unknown variant `x`, expected `pending` or `resolved` at line 1 column 4"},
      {"5", two, "expected value at line 1 column 1"},
      {"null", two, "expected value at line 1 column 1"},
      {"{}", two, "expected value at line 1 column 2"},
      {"{\"pending\":1}", two, "invalid type: integer `1`, expected unit at line 1 column 12"},
      {"{\"pending\":null,\"x\":null}", two, "expected value at line 1 column 15"},
  };
  for (const auto& c : cases) {
    Reader r(c.input);
    auto v = read_variant(r, c.names);
    if (v) {
      EXPECT_EQ(std::to_string(*v), c.expected) << c.input;
    } else {
      EXPECT_EQ(v.error().text(), c.expected) << c.input;
    }
  }
  // With a single name the list is just that name in backticks.
  const std::string_view one[] = {"only"};
  EXPECT_EQ(expected_names(one), "`only`");
}

}  // namespace
}  // namespace ovra::json
