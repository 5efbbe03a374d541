// Context paths, prompt templates and conditions.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "workflow/template.hpp"

namespace ovra::workflow {
namespace {

using nlohmann::json;

// Copies each top-level member of the object into the context under its own key; nested values are
// stored whole.
ContextValues context_of(const json& object) {
  ContextValues values;
  for (const auto& [k, v] : object.items()) values.emplace(k, v);
  return values;
}

// What each JSON number kind looks like once read: non-negative integers are unsigned.
json u(uint64_t v) { return json(v); }
json i(int64_t v) { return json(v); }
json f(double v) { return json(v); }

// Prints "missing" when there is no value, so a missing path is told apart from a present null.
// Otherwise it prints the type name and compact text, which also separates number kinds:
// "number:3" against "number:3.0".
std::string kind_and_text(const std::optional<json>& v) {
  if (!v) return "missing";
  return std::string(v->type_name()) + ":" + v->dump();
}

// A path is split on dots and walks object keys only, so "a." ends on the empty key below a, while
// an empty path finds nothing. Arrays, strings and the context prefix all stop the walk.
TEST(WorkflowTemplate, LookupContextPath) {
  ContextValues values = context_of(json::parse(R"({"a": {"": 7, "b": {"c": "deep"}, "n": null},
      "items": [1, 2], "s": "text", "": "empty key"})"));
  const struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"a.b.c", "string:\"deep\""},
      {"a.", "number:7"},           // a trailing dot looks up the empty key
      {"", "missing"},              // even though the context holds the empty key
      {"a.n", "null:null"},         // a present null is found
      {"a.x", "missing"},
      {"items.0", "missing"},       // arrays are never indexed
      {"s.b", "missing"},
      {"nope", "missing"},
      {"context.a", "missing"},     // the prefix belongs to templates and conditions only
      {"a..c", "missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_and_text(lookup_context_path(values, c.path)), c.expected) << c.path;
}

TEST(WorkflowTemplate, RenderTemplate) {
  const ContextValues values = context_of(json::parse(R"({"input": {"city": "Paris", "n": 2},
      "a": "A", "nul": null, "obj": {"z": 1, "b": [true, 1.5]}, "name": "Ada"})"));
  const json node_input = json::parse(R"({"zip": "75", "nested": {"k": "v"}})");
  const struct {
    const char* tmpl;
    json input;
    std::string expected;
  } cases[] = {
      {"{{ input.zip }}/{{input.nested.k}}", node_input, "75/v"},
      // The node input lacks city: the run input in the context supplies it.
      {"{{input.city}}", node_input, "Paris"},
      {"{{input}}", node_input, R"({"city":"Paris","n":2})"},
      {"{{context.a}}={{ a }}", node_input, "A=A"},
      {"[{{}}][{{ nul }}][{{missing}}]", node_input, "[][][]"},
      {"{{obj}}", node_input, R"({"b":[true,1.5],"z":1})"},
      {"Hi {{name}} and {{ rest", node_input, "Hi Ada and {{ rest"},
      // The first "}}" closes the first "{{": a placeholder inside stays part of a missing path.
      {"{{ x {{name}}", node_input, ""},
      {"{{{name}}}", node_input, "}"},
      // Input appendix: only for templates without any "{{".
      {"Hello", json::parse(R"({"b": 1, "a": [1]})"),
       "Hello\n\nWorkflow input:\n{\n  \"a\": [\n    1\n  ],\n  \"b\": 1\n}"},
      {"Hello", json::object(), "Hello"},
      {"Hello", json(nullptr), "Hello"},
      {"  ", json::parse(R"({"a": 1})"), "  Workflow input:\n{\n  \"a\": 1\n}"},
      {"x", json::array(), "x\n\nWorkflow input:\n[]"},
      {"x", json(""), "x\n\nWorkflow input:\n\"\""},
      {"x", json(false), "x\n\nWorkflow input:\nfalse"},
      {"x", u(0), "x\n\nWorkflow input:\n0"},
      {"x {{ unclosed", json::parse(R"({"a": 1})"), "x {{ unclosed"},
  };
  // The input appendix is added only when the template holds no "{{": a null input or an empty
  // object adds nothing, but an empty array, an empty string, false or 0 is still added. A
  // template of only blanks is kept and gets no blank lines before the appendix.
  for (const auto& c : cases) EXPECT_EQ(render_template(c.tmpl, c.input, values), c.expected) << c.tmpl;
}

// Text is trimmed first, and matching quotes give their contents unescaped. Booleans and null are
// read in any letter case. Integer text within the signed 64-bit range stays an integer, so
// 9223372036854775808, one past that range, becomes a float. Underflow gives 0.0, while overflow,
// inf and NaN give null. Anything else, including mismatched quotes, stays as the trimmed text.
TEST(WorkflowTemplate, ParseConditionLiteral) {
  const struct {
    const char* text;
    std::string expected;  // type name and compact text
  } cases[] = {
      {" 'Ada' ", "string:\"Ada\""},
      {"\"b c\"", "string:\"b c\""},
      {"'a\\n'", "string:\"a\\\\n\""},  // no unescaping
      {"'", "string:\"'\""},
      {"'a\"", "string:\"'a\\\"\""},
      {"TRUE", "boolean:true"},
      {"False", "boolean:false"},
      {"nULL", "null:null"},
      {"+5", "number:5"},
      {"-0", "number:0"},
      {"-5", "number:-5"},
      {"9223372036854775808", "number:9.223372036854776e+18"},
      {"1.5", "number:1.5"},
      {"1e3", "number:1000.0"},
      {".5", "number:0.5"},
      {"5.", "number:5.0"},
      {"1e-400", "number:0.0"},
      {"1e400", "null:null"},
      // Exponents far beyond any double saturate instead of overflowing while they are read.
      {"1e9999999999999999999", "null:null"},
      {"1e99999999999999999999999999", "null:null"},
      {"-1e9999999999999999999", "null:null"},
      {"1e-9999999999999999999", "number:0.0"},
      {"0.0001e-9999999999999999999", "number:0.0"},
      {"inf", "null:null"},
      {"-Infinity", "null:null"},
      {"NaN", "null:null"},
      {"1e", "string:\"1e\""},
      {"0x10", "string:\"0x10\""},
      {"abc def", "string:\"abc def\""},
      {"   ", "string:\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_and_text(parse_condition_literal(c.text)), c.expected) << c.text;
  }
  // Each number kind is checked directly: a non-negative integer is stored unsigned, a negative
  // one signed, and "5.0" stays a float.
  EXPECT_TRUE(parse_condition_literal("5").is_number_unsigned());
  EXPECT_TRUE(parse_condition_literal("-5").is_number_integer());
  EXPECT_TRUE(parse_condition_literal("5.0").is_number_float());
}

// False covers null, false, zero of any kind, empty arrays and objects, and strings that are blank
// or, trimmed and in any letter case, read "no", "0" or "false". "off", "null" and "n" stay true.
TEST(WorkflowTemplate, IsTruthy) {
  const struct {
    json value;
    bool expected;
  } cases[] = {
      {json(nullptr), false}, {json(true), true},     {json(false), false},
      {u(0), false},          {i(-1), true},          {f(0.0), false},
      {f(-0.0), false},       {f(0.5), true},         {json(""), false},
      {json("  "), false},    {json(" No "), false},  {json("0"), false},
      {json("FALSE"), false}, {json("off"), true},    {json("null"), true},
      {json("n"), true},      {json::array(), false}, {json::array({0}), true},
      {json::object(), false}, {json::parse(R"({"a": null})"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_truthy(c.value), c.expected) << c.value.dump();
}

// Integers are equal across signed and unsigned storage, but an integer never equals a float. -1
// and UINT64_MAX differ although their bits match, and arrays and objects compare member by
// member, so 1 against 1.0 inside them also differs.
TEST(WorkflowTemplate, JsonEqualKeepsNumberKindsApart) {
  EXPECT_TRUE(json_equal(u(3), u(3)));
  EXPECT_TRUE(json_equal(u(3), json(static_cast<int>(3))));  // one integer kind, however stored
  EXPECT_FALSE(json_equal(u(3), f(3.0)));
  EXPECT_TRUE(json_equal(f(3.0), f(3.0)));
  EXPECT_FALSE(json_equal(i(-1), u(UINT64_MAX)));
  EXPECT_TRUE(json_equal(json::parse(R"([1, {"a": [2.5, "x"]}])"), json::parse(R"([1, {"a": [2.5, "x"]}])")));
  EXPECT_FALSE(json_equal(json::parse(R"({"a": 1})"), json::parse(R"({"a": 1.0})")));
  EXPECT_FALSE(json_equal(json::parse(R"({"a": 1})"), json::parse(R"({"b": 1})")));
  EXPECT_FALSE(json_equal(json::parse("[1]"), json::parse("[1, 1]")));
  EXPECT_FALSE(json_equal(json(nullptr), json(false)));
}

// A condition splits at "==" or "!=". The left path is trimmed, may carry the context prefix and
// reads as null when missing; the right side is parsed as a literal and compared with json_equal.
// So "missing == nan" holds, since nan parses to null. Without an operator, a path counts by its
// truthiness and "!" negates it, so "count < 4" is one missing path and false.
TEST(WorkflowTemplate, EvaluateCondition) {
  const ContextValues values = context_of(json::parse(R"({"count": 3, "fcount": 3.0, "flag": true,
      "name": "Ada", "neg": -5, "nul": null, "f0": false, "z": 0, "empty": "", "blank": "  ",
      "no": "no", "caps": "FALSE", "list": [], "full": [1], "a": {"b": "x"}, "big": 1e20})"));
  const struct {
    const char* condition;
    bool expected;
  } cases[] = {
      {"count == 3", true},
      {"fcount == 3", false},
      {"count == 3.0", false},
      {"fcount == 3.0", true},
      {"neg == -5", true},
      {"big == 100000000000000000000", true},  // out of the integer range: a float
      {"flag == TRUE", true},
      {"name == 'Ada'", true},
      {"name == Ada", true},
      {"name == \"Ada\"", true},
      {"name == ada", false},
      {"context.a.b == x", true},
      {"  a.b   ==   x  ", true},
      {"nul == null", true},
      {"missing == null", true},
      {"missing != null", false},
      {"name != Bob", true},
      {"missing == nan", true},
      {"missing == inf", true},
      {"missing == -Infinity", true},
      {"count == 3 != 4", false},  // split at the "==": the right side is the text "3 != 4"
      {"!missing", true},
      {"!f0", true},
      {"!z", true},
      {"!empty", true},
      {"!blank", true},
      {"!no", true},
      {"!caps", true},
      {"!list", true},
      {"!full", false},
      {"!name", false},
      {"flag", true},
      {"context.flag", true},
      {"count < 4", false},  // no such operator: one missing path
      {"", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate_condition(c.condition, values), c.expected) << c.condition;

  // The decision wraps the condition's result in an object with the single key "matched".
  EXPECT_EQ(evaluate_decision("flag", values).dump(), R"({"matched":true})");
  EXPECT_EQ(evaluate_decision("!flag", values).dump(), R"({"matched":false})");
}

}  // namespace
}  // namespace ovra::workflow
