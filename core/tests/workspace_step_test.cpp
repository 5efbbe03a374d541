/*
 * Tests the execution-step trace and its helpers. record_step gives each new step the index trace
 * size plus one, hands a copy to an optional shared observer, then appends. phase_name and the fmt
 * formatter for LoopPhase both yield bare phase names. preview truncates long text by character
 * count rather than bytes. deserialize_execution_steps reads a JSON list whose steps may be
 * objects or positional arrays. read_steps pairs it with the reader's finish so that whole texts
 * are checked.
 */
#include "workspace/step.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace ovra::workspace {
namespace {

TEST(RecordStep, IndicesCountFromOneAndCallbackSeesStepBeforeAppend) {
  std::vector<ExecutionStep> trace;
  std::vector<ExecutionStep> seen;
  std::vector<std::size_t> trace_size_at_call;
  // The observer receives the step by value. Its change to detail must not reach trace, which is
  // compared in full, while seen is compared only on index, phase and kind.
  auto callback = std::make_shared<std::function<void(ExecutionStep)>>([&](ExecutionStep step) {
    trace_size_at_call.push_back(trace.size());
    step.detail = "changed by the observer";  // the observer's copy is its own
    seen.push_back(step);
  });
  const StepCallback shared = callback;

  record_step(shared, trace, LoopPhase::Understand, step_kind::kStart, "Starting run for session `s`");
  record_step(shared, trace, LoopPhase::Act, step_kind::kToolCall, "Calling tool `t` with args {}");
  record_step(shared, trace, LoopPhase::Finalize, step_kind::kFinal, "Agent produced a final response");

  const std::vector<ExecutionStep> expected = {
      {1, "Understand", "start", "Starting run for session `s`"},
      {2, "Act", "tool_call", "Calling tool `t` with args {}"},
      {3, "Finalize", "final", "Agent produced a final response"},
  };
  EXPECT_EQ(trace, expected);
  // Sizes 0, 1 and 2 at each call show the observer runs before the step is appended.
  EXPECT_EQ(trace_size_at_call, (std::vector<std::size_t>{0, 1, 2}));
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].index, expected[i].index);
    EXPECT_EQ(seen[i].phase, expected[i].phase);
    EXPECT_EQ(seen[i].kind, expected[i].kind);
  }
}

TEST(RecordStep, WithoutCallbackOnlyAppends) {
  std::vector<ExecutionStep> trace = {{7, "Act", "k", "from a host loop"}};
  // The index comes from the trace's size, not from the last index. The existing step has index 7,
  // yet the new one gets 2 (size 1 plus one).
  record_step(nullptr, trace, LoopPhase::Recover, step_kind::kRetry, "Retrying after error: e");
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[1], (ExecutionStep{2, "Recover", "retry", "Retrying after error: e"}));
}

TEST(LoopPhaseName, BareNameIgnoringWidth) {
  const std::vector<std::pair<LoopPhase, std::string>> cases = {
      {LoopPhase::Understand, "Understand"}, {LoopPhase::Plan, "Plan"},
      {LoopPhase::Act, "Act"},               {LoopPhase::Observe, "Observe"},
      {LoopPhase::Recover, "Recover"},       {LoopPhase::Finalize, "Finalize"},
  };
  for (const auto& [phase, name] : cases) EXPECT_EQ(phase_name(phase), name);
  // Width, fill and alignment specs are ignored: "{:>12}" still yields "Recover" with no padding.
  EXPECT_EQ(fmt::format("{:>12}|{:*<9}|{}", LoopPhase::Recover, LoopPhase::Act, LoopPhase::Plan),
            "Recover|Act|Plan");
}

TEST(Preview, CutsAt160ScalarValues) {
  const std::string a160(160, 'a');
  std::string e_acute160;
  for (int i = 0; i < 160; ++i) e_acute160 += "\xC3\xA9";
  struct Case {
    std::string in, out;
  };
  // The limit counts UTF-8 characters, and "..." is added beyond the 160. 160 two-byte é (320
  // bytes) pass unchanged; one more four-byte character makes 161 and is cut. With a leading "x",
  // the 160 kept characters are x plus 159 é, which is 318 bytes of é.
  const std::vector<Case> cases = {
      {"", ""},
      {"short", "short"},
      {a160, a160},
      {a160 + "b", a160 + "..."},
      {e_acute160, e_acute160},  // 320 bytes, 160 characters: not cut
      {e_acute160 + "\xF0\x9F\x98\x80", e_acute160 + "..."},
      {"x" + e_acute160, "x" + e_acute160.substr(0, 318) + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(preview(c.in), c.out) << c.in.size();
}

// Reads a whole text as a step list: the reader, then nothing but white space.
json::ReadResult<std::vector<ExecutionStep>> read_steps(std::string_view text) {
  json::Reader r(text);
  auto steps = deserialize_execution_steps(r);
  if (!steps) return steps;
  // Without finish, text after the list's closing bracket would go unnoticed.
  if (auto end = r.finish(); !end) return std::unexpected(end.error());
  return steps;
}

std::string nested_arrays(int depth) {
  // depth 3 gives "[[[]]]": all openings first, then all closings.
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(DeserializeExecutionSteps, Accepts) {
  struct Case {
    std::string text;
    std::vector<ExecutionStep> steps;
  };
  const std::vector<Case> cases = {
      {R"([{"index": 1, "phase": "Act", "kind": "tool_call", "detail": "x", "extra": 5}])",
       {{1, "Act", "tool_call", "x"}}},
      {R"([[2, "Plan", "k", "d"]])", {{2, "Plan", "k", "d"}}},
      {"[]", {}},
      {" \n\t[ {\"detail\": \"d\\u00e9\\n\", \"kind\": \"k\", \"phase\": \"free text\",\r\n"
       "  \"index\": 18446744073709551615, \"extra\": {\"nested\": [1, {\"a\": null}]}},\n"
       "  [0, \"a\", \"b\", \"c\"] ] ",
       {{18446744073709551615ull, "free text", "k", "d\xC3\xA9\n"}, {0, "a", "b", "c"}}},
      // 127 nested levels in all (list, step object, 125 arrays) are read.
      {R"([{"index": 1, "phase": "p", "kind": "k", "detail": "d", "extra": )" + nested_arrays(125) + "}]",
       {{1, "p", "k", "d"}}},
  };
  for (const auto& c : cases) {
    const auto steps = read_steps(c.text);
    ASSERT_TRUE(steps.has_value()) << c.text << "\n" << steps.error().text();
    EXPECT_EQ(*steps, c.steps) << c.text;
  }
}

TEST(DeserializeExecutionSteps, Rejects) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Objects report the first missing field or the duplicated one. Arrays must have exactly four
  // elements. index must be a non-negative integer, and the text fields must be strings.
  const std::vector<Case> cases = {
      {R"([{"phase": "Act", "kind": "k", "detail": "d"}])", "missing field `index`"},
      {R"([{"index": 1, "phase": "a"}])", "missing field `kind`"},
      {R"([{"index": 1, "phase": "a", "kind": "b", "kind": "c", "detail": "d"}])",
       "duplicate field `kind`"},
      {R"([[1, "a", "b"]])", "invalid length 3, expected struct ExecutionStep with 4 elements"},
      {R"([[1, "a", "b", "c", "e"]])", "trailing characters"},
      {R"([{"index": -1, "phase": "a", "kind": "b", "detail": "c"}])",
       "invalid value: integer `-1`, expected u64"},
      {R"([{"index": 1.5, "phase": "a", "kind": "b", "detail": "c"}])",
       "invalid type: floating point `1.5`, expected u64"},
      {R"([{"index": 1, "phase": 2, "kind": "b", "detail": "c"}])",
       "invalid type: integer `2`, expected a string"},
      {"[5]", "invalid type: integer `5`, expected struct ExecutionStep"},
      {"{}", "invalid type: map, expected a sequence"},
      // A good step before a bad one: no partial list.
      {R"([[1, "a", "b", "c"], [2, "a", "b"]])",
       "invalid length 3, expected struct ExecutionStep with 4 elements"},
      // 128 nested levels are refused.
      {R"([{"index": 1, "phase": "p", "kind": "k", "detail": "d", "extra": )" + nested_arrays(126) + "}]",
       "recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    const auto steps = read_steps(c.text);
    ASSERT_FALSE(steps.has_value()) << c.text;
    // Only message is compared; text() is printed alongside it for diagnosis.
    EXPECT_EQ(steps.error().message, c.message) << c.text << "\n" << steps.error().text();
  }
}

}  // namespace
}  // namespace ovra::workspace
