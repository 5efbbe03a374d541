// Reader faults of the workflow records: each input with the exact message and position.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/records/definition.hpp"
#include "workflow/records/run_state.hpp"
#include "workflow/records/task.hpp"

namespace ovra::workflow {
namespace {

// One malformed input and the whole text its reader must return, position included, so a shift of
// even one column in where the reader stops fails the case.
struct ErrorCase {
  std::string input;
  std::string error;
};

// Runs every case through one reader. Read is any callable that takes the input string and returns
// something with has_value() and error(), so the three record readers share this loop.
template <class Read>
void expect_errors(const std::vector<ErrorCase>& cases, Read read) {
  for (const auto& c : cases) {
    auto result = read(c.input);
    // ASSERT returns from this helper rather than from the test. An input that wrongly parses
    // stops the loop before error() is called on a value, and the later cases in the list go
    // unchecked in that run; the input is streamed so the report names it.
    ASSERT_FALSE(result.has_value()) << c.input;
    // EXPECT lets the loop go on, so one wrong message does not hide those of later cases.
    EXPECT_EQ(result.error(), c.error) << c.input;
  }
}

// Columns are 1-based and mark the character where the reader stopped. In the second case the
// first "name" key ends at column 16 and its value "x" at 20, and the repeated key covers columns
// 22 to 27. The duplicate is therefore reported at 27, on the key's closing quote, before its
// value is read. A missing field is only known at the object's end, so the first case, 12
// characters long, is reported at column 12, its closing brace. Empty input gives column 0.
TEST(WorkflowReaderErrors, Definition) {
  // Members set aside for a node's kind (the kind itself, its fields, an inline task) are
  // read once the node object has ended, so their faults stand after the node's brace.
  const std::vector<ErrorCase> cases = {
      {R"({"name":"n"})",
       R"(missing field `id` at line 1 column 12)"},
      {R"({"id":"w","name":"x","name":"y"})",
       R"(duplicate field `name` at line 1 column 27)"},
      {R"({"id":"w","name":"n","nodes":null})",
       R"(invalid type: null, expected a sequence at line 1 column 33)"},
      {R"({"id":"w","name":"n","nodes":[["a","task"]]})",
       R"(invalid type: sequence, expected struct WorkflowNodeDefinition at line 1 column 30)"},
      {R"({"id":"w","name":"n","nodes":[{"x":1}]})",
       R"(missing field `id` at line 1 column 37)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a"}]})",
       R"(missing field `kind` at line 1 column 40)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":5}]})",
       R"(invalid value: integer `5`, expected variant index 0 <= i < 5 at line 1 column 49)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"Task"}]})",
       R"(unknown variant `Task`, expected one of `task`, `decision`, `human_gate`, `transform`, `join` at line 1 column 54)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":true}]})",
       R"(invalid type: boolean `true`, expected variant identifier at line 1 column 52)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":-1}]})",
       R"(invalid type: integer `-1`, expected variant identifier at line 1 column 50)"},
      {R"({"id":"w","name":"n","nodes":[{"kind":"join","id":"a","kind":"join"}]})",
       R"(duplicate field `kind` at line 1 column 68)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"decision"}]})",
       R"(missing field `condition` at line 1 column 58)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"decision","condition":"x","condition":"y"}]})",
       R"(duplicate field `condition` at line 1 column 90)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"decision","condition":1}]})",
       R"(invalid type: integer `1`, expected a string at line 1 column 72)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","id":"b"}]})",
       R"(duplicate field `id` at line 1 column 44)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"human_gate"}]})",
       R"(missing field `prompt` at line 1 column 60)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"transform"}]})",
       R"(missing field `transform_id` at line 1 column 59)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","retry_policy":"x"}]})",
       R"(invalid type: string "x", expected struct RetryPolicy at line 1 column 72)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","failure_policy":5}]})",
       R"(expected value at line 1 column 72)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b"}]})",
       R"(missing field `transition` at line 1 column 51)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":"always"}]})",
       R"(invalid type: string "always", expected adjacently tagged enum WorkflowEdgeTransition at line 1 column 72)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"type":"condition"}}]})",
       R"(missing field `value` at line 1 column 84)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"type":"always","value":"x"}}]})",
       R"(invalid type: string "x", expected unit variant WorkflowEdgeTransition::Always at line 1 column 92)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"type":"on_failure","value":1.5}}]})",
       R"(invalid type: floating point `1.5`, expected unit variant WorkflowEdgeTransition::OnFailure at line 1 column 96)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"type":"Always"}}]})",
       R"(unknown variant `Always`, expected one of `always`, `on_success`, `on_failure`, `condition` at line 1 column 80)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":[]}]})",
       R"(invalid length 0, expected adjacently tagged enum WorkflowEdgeTransition at line 1 column 66)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":["always"]}]})",
       R"(invalid length 1, expected adjacently tagged enum WorkflowEdgeTransition at line 1 column 74)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":["always",null,1]}]})",
       R"(trailing characters at line 1 column 80)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"value":1,"type":"condition"}}]})",
       R"(invalid type: integer `1`, expected a string at line 1 column 94)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"value":1, "type":"always"  ,"x":2}}]})",
       R"(invalid type: integer `1`, expected unit variant WorkflowEdgeTransition::Always at line 1 column 93)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"type":"always","type":"always"}}]})",
       R"(duplicate field `type` at line 1 column 87)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"type":"condition","value":"x","value":"y"}}]})",
       R"(duplicate field `value` at line 1 column 103)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"value":null}}]})",
       R"(missing field `type` at line 1 column 78)"},
      {R"({"id":"w","name":"n","edges":[{"from":"a","to":"b","transition":{"type":{"always":1}}}]})",
       R"(invalid type: integer `1`, expected unit at line 1 column 83)"},
      {R"({"id":"w","name":"n","edges":[["a","b"]]})",
       R"(invalid length 2, expected struct WorkflowEdgeDefinition with 3 elements at line 1 column 39)"},
      {R"(["w"])",
       R"(invalid length 1, expected struct WorkflowDefinition with 6 elements at line 1 column 5)"},
      {R"(["w","n"])",
       R"(invalid length 4, expected struct WorkflowDefinition with 6 elements at line 1 column 9)"},
      {R"(["w","n",[],[]])",
       R"(invalid length 4, expected struct WorkflowDefinition with 6 elements at line 1 column 15)"},
      {R"(["w","n",[],[],null])",
       R"(invalid length 5, expected struct WorkflowDefinition with 6 elements at line 1 column 20)"},
      {R"(["w","n",[],[],null,null,null])",
       R"(trailing characters at line 1 column 26)"},
      {R"(5)",
       R"(invalid type: integer `5`, expected struct WorkflowDefinition at line 1 column 1)"},
      {R"()",
       R"(EOF while parsing a value at line 1 column 0)"},
      {R"({"id":"w","name":"n"} x)",
       R"(trailing characters at line 1 column 23)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":"w","prompt":"p"}}]})",
       R"(invalid type: string "w", expected adjacently tagged enum TaskTarget at line 1 column 98)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":["agent_id","w","x"],"prompt":"p"}}]})",
       R"(invalid length 3, expected 2 elements in sequence at line 1 column 115)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":[2,"w"],"prompt":"p"}}]})",
       R"(invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 102)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":["t",["agent_id","w"],"p",{},null,null,null,null,null,null]}]})",
       R"(invalid length 10, expected 9 elements in sequence at line 1 column 121)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":["t",["agent_id","w"],"p"]}]})",
       R"(invalid length 4, expected struct TaskDefinition with 9 elements at line 1 column 88)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":["agent_id","w"],"prompt":"p","retry_policy":[1,2]}}]})",
       R"(invalid length 2, expected 1 element in sequence at line 1 column 132)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":["agent_id","w"],"prompt":"p","failure_policy":5}}]})",
       R"(invalid type: integer `5`, expected string or map at line 1 column 130)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":["agent_id","w"],"prompt":"p","failure_policy":{}}}]})",
       R"(invalid value: map, expected map with a single key at line 1 column 131)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":["agent_id","w"],"prompt":"p","failure_policy":{"fail_workflow":1}}}]})",
       R"(invalid type: integer `1`, expected unit at line 1 column 148)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":["agent_id","w"],"prompt":"p","retry_policy":{"max_attempts":-1}}}]})",
       R"(invalid value: integer `-1`, expected u64 at line 1 column 146)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":["agent_id","w"],"prompt":"p","retry_policy":{"max_attempts":2.5}}}]})",
       R"(invalid type: floating point `2.5`, expected u64 at line 1 column 147)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":{"type":"agent_id"},"prompt":"p"}}]})",
       R"(missing field `value` at line 1 column 114)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"target":{"type":"agent_id","value":"w"}}}]})",
       R"(missing field `id` at line 1 column 104)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":{"type":"agent_id","value":"w"}}}]})",
       R"(missing field `prompt` at line 1 column 113)"},
      {R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"task","task":{"id":"t","target":{"type":"Agent_id","value":"w"},"prompt":"p"}}]})",
       R"(unknown variant `Agent_id`, expected `agent_id` or `capabilities` at line 1 column 126)"},
  };
  // The reader is passed by name as the callable, so each input goes to it unchanged.
  expect_errors(cases, deserialize_workflow_definition);
}

// Task fields read on their own can fail differently from an inline task in a node. Here a
// three-element target array gives trailing characters at its third element, where inside a node
// it gives an invalid length of 3. An oversized max_attempts of 2^64 is reported as a floating
// point value and refused as a u64.
TEST(WorkflowReaderErrors, RegisteredTask) {
  // The string target is refused once the whole string is read: in the first case "w" spans
  // columns 20 to 22, and the fault stands at 22.
  const std::vector<ErrorCase> cases = {
      {R"({"id":"a","target":"w","prompt":"p"})",
       R"(invalid type: string "w", expected adjacently tagged enum TaskTarget at line 1 column 22)"},
      {R"(["a",["agent_id","w"],"p"])",
       R"(invalid length 4, expected struct TaskDefinition with 9 elements at line 1 column 26)"},
      {R"(["a",["agent_id","w"],"p",{},null,null,null,null,null,null])",
       R"(trailing characters at line 1 column 55)"},
      {R"({"id":"a","target":["agent_id","w","x"],"prompt":"p"})",
       R"(trailing characters at line 1 column 36)"},
      {R"({"id":"a","target":[0,"w"],"prompt":"p"})",
       R"(invalid type: integer `0`, expected variant identifier at line 1 column 21)"},
      {R"({"id":"a","target":{"type":"agent","value":"w"},"prompt":"p"})",
       R"(unknown variant `agent`, expected `agent_id` or `capabilities` at line 1 column 34)"},
      {R"({"id":"a","target":{"type":"agent_id"},"prompt":"p"})",
       R"(missing field `value` at line 1 column 38)"},
      {R"({"id":"a","target":{"type":"agent_id","value":"w"}})",
       R"(missing field `prompt` at line 1 column 51)"},
      {R"({"id":"a","target":{"type":"agent_id","value":"w"},"prompt":"p","failure_policy":5})",
       R"(expected value at line 1 column 82)"},
      {R"({"id":"a","target":{"type":"agent_id","value":"w"},"prompt":"p","failure_policy":"FAIL_WORKFLOW"})",
       R"(unknown variant `FAIL_WORKFLOW`, expected one of `continue_best_effort`, `fail_workflow`, `pause_for_intervention` at line 1 column 96)"},
      {R"({"id":"a","target":{"type":"agent_id","value":"w"},"prompt":"p","retry_policy":[]})",
       R"(invalid length 0, expected struct RetryPolicy with 1 element at line 1 column 81)"},
      {R"({"id":"a","target":{"type":"agent_id","value":"w"},"prompt":"p","retry_policy":{"max_attempts":3.0}})",
       R"(invalid type: floating point `3.0`, expected u64 at line 1 column 98)"},
      {R"({"id":"a","target":{"type":"agent_id","value":"w"},"prompt":"p","retry_policy":{"max_attempts":18446744073709551616}})",
       R"(invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 115)"},
      {R"({"id":"a","target":{"type":"agent_id","value":"w"},"prompt":"p","input_bindings":{"a":1}})",
       R"(invalid type: integer `1`, expected a string at line 1 column 87)"},
      {R"({"id":"a","target":{"type":"agent_id","value":"w"},"prompt":"p","input_bindings":[]})",
       R"(invalid type: sequence, expected a map at line 1 column 81)"},
  };
  expect_errors(cases, deserialize_task_definition);
}

// The column shows where reading of created_at stopped, and its value starts at column 65. "-1"
// and the quoted "17" fail there, on their first character, and "01" fails at 66, on the digit
// after the leading zero. 1.7e18 reads the 1 and then fails at 66 on the dot, expecting a comma or
// brace. The 39-digit 2^128 fails at 103, its last digit, one past what a u128 holds.
TEST(WorkflowReaderErrors, RunState) {
  // The array form needs all 10 members in order. Node states and intervention records in array
  // form are held to their own 10, and a duplicated context member is refused just as in a
  // top-level object.
  const std::vector<ErrorCase> cases = {
      {R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":1,"updated_at":2,"input":null,"node_states":{}})",
       R"(missing field `context` at line 1 column 111)"},
      {R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":1,"updated_at":2,"input":null,"context":{}})",
       R"(missing field `node_states` at line 1 column 107)"},
      {R"({"workflow_id":"w","run_id":"r","status":"done","created_at":1,"updated_at":2,"input":null,"context":{},"node_states":{}})",
       R"(unknown variant `done`, expected one of `pending`, `running`, `paused`, `failed`, `completed`, `completed_with_failures` at line 1 column 47)"},
      {R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":1.7e18,"updated_at":2,"input":null,"context":{},"node_states":{}})",
       R"(expected `,` or `}` at line 1 column 66)"},
      {R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":-1,"updated_at":2,"input":null,"context":{},"node_states":{}})",
       R"(number out of range at line 1 column 65)"},
      {R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":"17","updated_at":2,"input":null,"context":{},"node_states":{}})",
       R"(invalid number at line 1 column 65)"},
      {R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":01,"updated_at":2,"input":null,"context":{},"node_states":{}})",
       R"(invalid number at line 1 column 66)"},
      {R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":340282366920938463463374607431768211456,"updated_at":2,"input":null,"context":{},"node_states":{}})",
       R"(number out of range at line 1 column 103)"},
      {R"(["w","r","pending",1,2,null,{}])",
       R"(invalid length 7, expected struct WorkflowRunState with 10 elements at line 1 column 31)"},
      {R"(["w","r","pending",1,2,null,{},{"a":["a","pending",0,null,null,null,"a",null]}])",
       R"(invalid length 9, expected struct NodeRunState with 10 elements at line 1 column 77)"},
      {R"(["w","r","pending",1,2,null,{},{"a":{"node_id":"a","status":"pending","attempts":-1,"output_key":"a"}}])",
       R"(invalid value: integer `-1`, expected u64 at line 1 column 83)"},
      {R"(["w","r","pending",1,2,null,{},{},[{"id":"i","workflow_id":"w","run_id":"r","node_id":"a","prompt":"p","reason":"x","status":"done","created_at":1}]])",
       R"(unknown variant `done`, expected `pending` or `resolved` at line 1 column 131)"},
      {R"(["w","r","pending",1,2,null,{},{},[["i","w","r","a","p","x",null,"pending",1]]])",
       R"(invalid length 9, expected struct InterventionRequest with 10 elements at line 1 column 77)"},
      {R"(["w","r","pending",1,2,null,{"values":{},"values":{}},{}])",
       R"(duplicate field `values` at line 1 column 49)"},
      {R"(["w","r","pending",1,2,null,["x"],{}])",
       R"(invalid type: string "x", expected a map at line 1 column 32)"},
      {R"(["w","r","pending",1,2,null,5,{}])",
       R"(invalid type: integer `5`, expected struct WorkflowContext at line 1 column 29)"},
      {R"(["w","r","pending",1,2,null,[],{},[],[],1])",
       R"(trailing characters at line 1 column 41)"},
  };
  expect_errors(cases, deserialize_run_state);
}

TEST(WorkflowReaderErrors, PositionsCountLinesAndColumns) {
  auto result = deserialize_workflow_definition("{\n  \"id\": \"w\"\n}");
  // ASSERT keeps error() from being read on a successful result.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "missing field `name` at line 3 column 1");
}

// Builds depth opening brackets and then as many closing ones: 3 gives [[[]]], an empty array
// nested depth levels deep with nothing else inside.
std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// Puts the given text as the input member, one level inside the state object. The other required
// members are filled in, so only the input's depth decides the outcome.
std::string state_with_input(const std::string& input) {
  return R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":1,"updated_at":2,"input":)" +
         input + R"(,"context":{},"node_states":{}})";
}

// Puts the given text at context.values.x, three levels inside the state. Input is set to 1 so it
// adds no depth of its own.
std::string state_with_context_value(const std::string& value) {
  return R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":1,"updated_at":2,"input":1,)"
         R"("context":{"values":{"x":)" + value + R"(}},"node_states":{}})";
}

TEST(WorkflowReaderErrors, NestingLimitCountsTheOutermostValue) {
  // A stored value sits three levels inside the state (state, context, values), and a value
  // nested 127 levels (the most a text of its own may hold) must still read back: the
  // state reader allows 130 levels, so the 128th level of the value is the first to fail.
  EXPECT_TRUE(deserialize_run_state(state_with_context_value(nested_arrays(127))));
  // 3 enclosing levels plus 128 arrays make 131, one past the 130 the state reader allows.
  auto deep = deserialize_run_state(state_with_context_value(nested_arrays(128)));
  ASSERT_FALSE(deep);
  // Only the start of the message is fixed; the column where the limit trips is left unchecked.
  EXPECT_TRUE(deep.error().starts_with("recursion limit exceeded at line 1 column ")) << deep.error();
  // The input sits one level inside: 129 arrays read, 130 fail.
  EXPECT_TRUE(deserialize_run_state(state_with_input(nested_arrays(129))));
  // 1 level for the state plus 130 arrays is 131, again one past the limit.
  EXPECT_FALSE(deserialize_run_state(state_with_input(nested_arrays(130))));

  // The members a node sets aside are held to the same limit: definition, nodes, node = 3.
  const auto node_with = [](int depth) {
    // The arrays go in a member named extra on a join node, so their depth is counted beneath the
    // definition, the nodes array and the node.
    return R"({"id":"w","name":"n","nodes":[{"id":"a","kind":"join","extra":)" + nested_arrays(depth) + "}]}";
  };
  // 124 arrays plus the three enclosing levels make 127 and still read; 125 makes 128, the first
  // depth refused here.
  EXPECT_TRUE(deserialize_workflow_definition(node_with(124)));
  auto deep_node = deserialize_workflow_definition(node_with(125));
  ASSERT_FALSE(deep_node);
  EXPECT_TRUE(deep_node.error().starts_with("recursion limit exceeded")) << deep_node.error();
}

// Each form below must land on the same field as the plain tagged form, which the checks confirm
// by reading the values back.
TEST(WorkflowReaderAccepts, AlternativeForms) {
  // The kind by index; fields of other kinds ignored; every enum as a one-key map; both
  // transition member orders; the inline target's type by index.
  auto d = deserialize_workflow_definition(R"({"id":"w","name":"n","nodes":[
      {"id":"t","kind":3,"transform_id":"identity","prompt":"ignored"},
      {"id":"d","kind":"decision","condition":"x","prompt":"dropped","failure_policy":{"fail_workflow":null}},
      {"id":"i","kind":"task","task":{"id":"x","target":[1,["c"]],"prompt":"p","failure_policy":{"fail_workflow":{}}}},
      {"id":"k","kind":"task","task":{"id":"y","target":{"value":[],"type":{"capabilities":null}},"prompt":"p"}}],
    "edges":[{"from":"t","to":"d","transition":{"value":null,"type":"always"}},
             {"from":"d","to":"i","transition":{"type":{"on_success":null}}},
             {"from":"d","to":"k","transition":["condition","a == 1"]}]})");
  // ASSERT stops the test here so the indexed reads below never touch a definition that failed to
  // parse.
  ASSERT_TRUE(d) << d.error();
  // Kind 3 is transform because the index follows the order the reader lists variants in its
  // errors: task 0, decision 1, human_gate 2, transform 3, join 4.
  EXPECT_EQ(d->nodes[0].kind, WorkflowNodeKind::kTransform);
  // A prompt given on a node whose kind does not use it is dropped, leaving the field empty.
  EXPECT_EQ(d->nodes[0].prompt, "");
  // {"fail_workflow":null} is the one-key map form of the enum, with null as the unit payload.
  EXPECT_EQ(d->nodes[1].failure_policy, FailurePolicy::kFailWorkflow);
  EXPECT_EQ(d->nodes[1].prompt, "");
  // [1,["c"]] is the inline target by index: 1 is capabilities, the second of the two variants the
  // reader names, agent_id and capabilities.
  EXPECT_EQ(d->nodes[2].task->target, TaskTarget::with_capabilities({"c"}));
  // An empty object also counts as the unit payload here, though the reader refuses 1 in the same
  // place.
  EXPECT_EQ(d->nodes[2].task->failure_policy, FailurePolicy::kFailWorkflow);
  // With value before type, an empty list and type given as a one-key map, the target still reads
  // as capabilities with none required.
  EXPECT_EQ(d->nodes[3].task->target, TaskTarget::with_capabilities({}));
  // A null value beside a unit variant is accepted, while a string or number value there is an
  // error in the cases above.
  EXPECT_EQ(d->edges[0].transition.type, WorkflowEdgeTransition::Type::kAlways);
  EXPECT_EQ(d->edges[1].transition.type, WorkflowEdgeTransition::Type::kOnSuccess);
  // The array form is [type, value], so a condition keeps its expression text.
  EXPECT_EQ(d->edges[2].transition, (WorkflowEdgeTransition{WorkflowEdgeTransition::Type::kCondition, "a == 1"}));

  // A repeated binding keeps its last value; retry policies in array form; max_attempts 0.
  auto t = deserialize_task_definition(
      R"({"id":"a","target":["agent_id","w"],"prompt":"p","input_bindings":{"k":"1","k":"2"},"retry_policy":[0]})");
  ASSERT_TRUE(t) << t.error();
  // A repeated struct field is a duplicate-field error, but a repeated map key is allowed and the
  // later value replaces the earlier.
  EXPECT_EQ(t->input_bindings.at("k"), "2");
  // [0] is the one-element array form of RetryPolicy, and the reader accepts 0 for max_attempts.
  EXPECT_EQ(t->retry_policy, RetryPolicy{0});

  // Times above 2^64 and statuses as one-key maps; the key of node_states is kept apart
  // from the record's own node_id.
  auto s = deserialize_run_state(
      R"({"workflow_id":"w","run_id":"r","status":{"running":null},"created_at":18446744073709551616,)"
      R"("updated_at":1700000000000000000,"input":[],"context":[],"node_states":{"x":{"node_id":"y",)"
      R"("status":{"paused":null},"attempts":18446744073709551615,"output_key":"o"}}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->status, WorkflowRunStatus::kRunning);
  // created_at is a u128, so 2^64, which a task's u64 max_attempts refuses, reads back exactly as
  // 1 shifted left 64.
  EXPECT_EQ(s->created_at, static_cast<u128>(1) << 64);
  // The node_states key x and the record's node_id y are both kept as written; the reader does not
  // require them to agree.
  EXPECT_EQ(s->node_states.at("x").node_id, "y");
  EXPECT_EQ(s->node_states.at("x").status, NodeRunStatus::kPaused);
  // attempts holds the largest u64, 18446744073709551615, without loss.
  EXPECT_EQ(s->node_states.at("x").attempts, UINT64_MAX);
}

}  // namespace
}  // namespace ovra::workflow
