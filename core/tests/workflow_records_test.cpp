// Golden texts of the workflow records: every field kind read from unsorted input with
// escapes and non-ASCII text, written pretty and compact, read back and rewritten.

#include <gtest/gtest.h>

#include <string>

#include "workflow/records/definition.hpp"
#include "workflow/records/event.hpp"
#include "workflow/records/run_state.hpp"
#include "workflow/records/task.hpp"

namespace ovra::workflow {
namespace {

// Members in shuffled order, unknown members at several levels, array forms, enum values
// as maps, the kind given by index, "\u" escapes and raw UTF-8.
constexpr const char* kDefinitionInput = R"golden({
  "description": "dropped",
  "failure_policy": {"pause_for_intervention": null},
  "name": "D\u00e9mo \"quoted\"\ttab\u0001",
  "id": "wf-1",
  "retry_policy": [3],
  "edges": [
    {"transition": {"value": null, "type": "always"}, "to": "b", "from": "a"},
    ["b", "c", ["on_success", null]],
    {"from": "c", "to": "d", "transition": {"type": {"on_failure": null}, "note": 1}},
    {"from": "d", "to": "e", "transition": {"value": "x == 'y'", "type": "condition"}}
  ],
  "nodes": [
    {"kind": "task", "id": "a", "task_id": "t1", "output_key": null, "prompt": "dropped"},
    {"id": "b", "kind": 0, "task": {"prompt": "Hi {{input.name}}\n", "target": {"value": ["x", "ÿ"], "type": "capabilities"}, "id": "inline", "input_bindings": {"z": "a.b", "a": "c"}, "retry_policy": {"max_attempts": 2}, "failure_policy": "fail_workflow"}, "retry_policy": null},
    {"id": "c", "kind": "decision", "condition": "a.ok == true", "failure_policy": "continue_best_effort"},
    {"id": "d", "kind": "human_gate", "prompt": "Approve \u00e9? \\ /"},
    {"id": "e", "kind": 3, "transform_id": "identity", "input_key": "b", "retry_policy": {"max_attempts": 18446744073709551615}},
    {"id": "f", "kind": "join", "output_key": "joined"},
    {"id": "g", "kind": "task", "task": ["t", ["agent_id", "ag"], "p", {}, null, "x", null, [1], {"continue_best_effort": null}]}
  ]
}
)golden";

constexpr const char* kDefinitionPretty = R"golden({
  "id": "wf-1",
  "name": "Démo \"quoted\"\ttab\u0001",
  "nodes": [
    {
      "id": "a",
      "kind": "task",
      "task_id": "t1",
      "task": null,
      "output_key": null,
      "retry_policy": null,
      "failure_policy": null
    },
    {
      "id": "b",
      "kind": "task",
      "task_id": null,
      "task": {
        "id": "inline",
        "target": {
          "type": "capabilities",
          "value": [
            "x",
            "ÿ"
          ]
        },
        "prompt": "Hi {{input.name}}\n",
        "input_bindings": {
          "a": "c",
          "z": "a.b"
        },
        "input_transform": null,
        "output_transform": null,
        "output_key": null,
        "retry_policy": {
          "max_attempts": 2
        },
        "failure_policy": "fail_workflow"
      },
      "output_key": null,
      "retry_policy": null,
      "failure_policy": null
    },
    {
      "id": "c",
      "kind": "decision",
      "condition": "a.ok == true",
      "output_key": null,
      "retry_policy": null,
      "failure_policy": "continue_best_effort"
    },
    {
      "id": "d",
      "kind": "human_gate",
      "prompt": "Approve é? \\ /",
      "output_key": null,
      "retry_policy": null,
      "failure_policy": null
    },
    {
      "id": "e",
      "kind": "transform",
      "transform_id": "identity",
      "input_key": "b",
      "output_key": null,
      "retry_policy": {
        "max_attempts": 18446744073709551615
      },
      "failure_policy": null
    },
    {
      "id": "f",
      "kind": "join",
      "output_key": "joined",
      "retry_policy": null,
      "failure_policy": null
    },
    {
      "id": "g",
      "kind": "task",
      "task_id": null,
      "task": {
        "id": "t",
        "target": {
          "type": "agent_id",
          "value": "ag"
        },
        "prompt": "p",
        "input_bindings": {},
        "input_transform": null,
        "output_transform": "x",
        "output_key": null,
        "retry_policy": {
          "max_attempts": 1
        },
        "failure_policy": "continue_best_effort"
      },
      "output_key": null,
      "retry_policy": null,
      "failure_policy": null
    }
  ],
  "edges": [
    {
      "from": "a",
      "to": "b",
      "transition": {
        "type": "always"
      }
    },
    {
      "from": "b",
      "to": "c",
      "transition": {
        "type": "on_success"
      }
    },
    {
      "from": "c",
      "to": "d",
      "transition": {
        "type": "on_failure"
      }
    },
    {
      "from": "d",
      "to": "e",
      "transition": {
        "type": "condition",
        "value": "x == 'y'"
      }
    }
  ],
  "retry_policy": {
    "max_attempts": 3
  },
  "failure_policy": "pause_for_intervention"
})golden";

// The same record written compactly: no whitespace between tokens, but the same member order,
// escapes and raw UTF-8 as kDefinitionPretty, so the two goldens differ only in layout.
constexpr const char* kDefinitionCompact = R"golden({"id":"wf-1","name":"Démo \"quoted\"\ttab\u0001","nodes":[{"id":"a","kind":"task","task_id":"t1","task":null,"output_key":null,"retry_policy":null,"failure_policy":null},{"id":"b","kind":"task","task_id":null,"task":{"id":"inline","target":{"type":"capabilities","value":["x","ÿ"]},"prompt":"Hi {{input.name}}\n","input_bindings":{"a":"c","z":"a.b"},"input_transform":null,"output_transform":null,"output_key":null,"retry_policy":{"max_attempts":2},"failure_policy":"fail_workflow"},"output_key":null,"retry_policy":null,"failure_policy":null},{"id":"c","kind":"decision","condition":"a.ok == true","output_key":null,"retry_policy":null,"failure_policy":"continue_best_effort"},{"id":"d","kind":"human_gate","prompt":"Approve é? \\ /","output_key":null,"retry_policy":null,"failure_policy":null},{"id":"e","kind":"transform","transform_id":"identity","input_key":"b","output_key":null,"retry_policy":{"max_attempts":18446744073709551615},"failure_policy":null},{"id":"f","kind":"join","output_key":"joined","retry_policy":null,"failure_policy":null},{"id":"g","kind":"task","task_id":null,"task":{"id":"t","target":{"type":"agent_id","value":"ag"},"prompt":"p","input_bindings":{},"input_transform":null,"output_transform":"x","output_key":null,"retry_policy":{"max_attempts":1},"failure_policy":"continue_best_effort"},"output_key":null,"retry_policy":null,"failure_policy":null}],"edges":[{"from":"a","to":"b","transition":{"type":"always"}},{"from":"b","to":"c","transition":{"type":"on_success"}},{"from":"c","to":"d","transition":{"type":"on_failure"}},{"from":"d","to":"e","transition":{"type":"condition","value":"x == 'y'"}}],"retry_policy":{"max_attempts":3},"failure_policy":"pause_for_intervention"})golden";

// Node states given unsorted (one in array form), a time above 2^64 and the largest time,
// a null output, interventions in both forms, nested values with unsorted keys.
constexpr const char* kRunStateInput = R"golden({"node_states": {
   "b": {"status": {"completed": null}, "node_id": "b", "attempts": 2, "output_key": "b_out",
         "output": {"z": [1, -2, 1.5, 3.0], "a": {"y": null, "x": "é\n"}}, "started_at": 18446744073709551616,
         "completed_at": 340282366920938463463374607431768211455, "activated_incoming": ["a"], "session_id": "wf-r-b-attempt-2", "extra": [1]},
   "a": ["a", "failed", 1, 0, null, "boom \"x\"", "a", null, [], null],
   "c": {"node_id": "c", "status": "paused", "attempts": 0, "output_key": "c", "output": null}
 },
 "failed_nodes": ["a"],
 "pending_interventions": [
   {"id": "int-1", "workflow_id": "wf-1", "run_id": "r", "node_id": "c", "prompt": "Approve?", "reason": "human_gate", "status": "pending", "created_at": 5},
   ["int-2", "wf-1", "r", "a", "Node 'a' failed after 1 attempt(s). Reply with retry, skip, continue, or fail.", "step_failure:boom", "retry", {"resolved": null}, 7, 9]
 ],
 "context": {"values": {"input": {"b": 1, "a": true}, "b_out": "ÿ\u001f", "a": null}},
 "input": {"b": 1, "a": true},
 "updated_at": 18446744073709551616,
 "created_at": 0,
 "status": "completed_with_failures",
 "run_id": "r",
 "workflow_id": "wf-1"
}
)golden";

constexpr const char* kRunStatePretty = R"golden({
  "workflow_id": "wf-1",
  "run_id": "r",
  "status": "completed_with_failures",
  "created_at": 0,
  "updated_at": 18446744073709551616,
  "input": {
    "a": true,
    "b": 1
  },
  "context": {
    "values": {
      "a": null,
      "b_out": "ÿ\u001f",
      "input": {
        "a": true,
        "b": 1
      }
    }
  },
  "node_states": {
    "a": {
      "node_id": "a",
      "status": "failed",
      "attempts": 1,
      "started_at": 0,
      "completed_at": null,
      "last_error": "boom \"x\"",
      "output_key": "a",
      "output": null,
      "activated_incoming": [],
      "session_id": null
    },
    "b": {
      "node_id": "b",
      "status": "completed",
      "attempts": 2,
      "started_at": 18446744073709551616,
      "completed_at": 340282366920938463463374607431768211455,
      "last_error": null,
      "output_key": "b_out",
      "output": {
        "a": {
          "x": "é\n",
          "y": null
        },
        "z": [
          1,
          -2,
          1.5,
          3.0
        ]
      },
      "activated_incoming": [
        "a"
      ],
      "session_id": "wf-r-b-attempt-2"
    },
    "c": {
      "node_id": "c",
      "status": "paused",
      "attempts": 0,
      "started_at": null,
      "completed_at": null,
      "last_error": null,
      "output_key": "c",
      "output": null,
      "activated_incoming": [],
      "session_id": null
    }
  },
  "pending_interventions": [
    {
      "id": "int-1",
      "workflow_id": "wf-1",
      "run_id": "r",
      "node_id": "c",
      "prompt": "Approve?",
      "reason": "human_gate",
      "response": null,
      "status": "pending",
      "created_at": 5,
      "resolved_at": null
    },
    {
      "id": "int-2",
      "workflow_id": "wf-1",
      "run_id": "r",
      "node_id": "a",
      "prompt": "Node 'a' failed after 1 attempt(s). Reply with retry, skip, continue, or fail.",
      "reason": "step_failure:boom",
      "response": "retry",
      "status": "resolved",
      "created_at": 7,
      "resolved_at": 9
    }
  ],
  "failed_nodes": [
    "a"
  ]
})golden";

// Compact twin of kRunStatePretty with identical content and order.
constexpr const char* kRunStateCompact = R"golden({"workflow_id":"wf-1","run_id":"r","status":"completed_with_failures","created_at":0,"updated_at":18446744073709551616,"input":{"a":true,"b":1},"context":{"values":{"a":null,"b_out":"ÿ\u001f","input":{"a":true,"b":1}}},"node_states":{"a":{"node_id":"a","status":"failed","attempts":1,"started_at":0,"completed_at":null,"last_error":"boom \"x\"","output_key":"a","output":null,"activated_incoming":[],"session_id":null},"b":{"node_id":"b","status":"completed","attempts":2,"started_at":18446744073709551616,"completed_at":340282366920938463463374607431768211455,"last_error":null,"output_key":"b_out","output":{"a":{"x":"é\n","y":null},"z":[1,-2,1.5,3.0]},"activated_incoming":["a"],"session_id":"wf-r-b-attempt-2"},"c":{"node_id":"c","status":"paused","attempts":0,"started_at":null,"completed_at":null,"last_error":null,"output_key":"c","output":null,"activated_incoming":[],"session_id":null}},"pending_interventions":[{"id":"int-1","workflow_id":"wf-1","run_id":"r","node_id":"c","prompt":"Approve?","reason":"human_gate","response":null,"status":"pending","created_at":5,"resolved_at":null},{"id":"int-2","workflow_id":"wf-1","run_id":"r","node_id":"a","prompt":"Node 'a' failed after 1 attempt(s). Reply with retry, skip, continue, or fail.","reason":"step_failure:boom","response":"retry","status":"resolved","created_at":7,"resolved_at":9}],"failed_nodes":["a"]})golden";

// Reads the shuffled input and checks both writings against the goldens. It then reads each golden
// back: the reread record must equal the first and rewrite to the same texts, so each golden is a
// fixed point of read-then-write.
TEST(WorkflowRecordsGolden, DefinitionWritesExactTextsAndRoundTrips) {
  auto definition = deserialize_workflow_definition(kDefinitionInput);
  // ASSERT rather than EXPECT, because the dereferences below need a value; on failure the
  // reader's message is printed.
  ASSERT_TRUE(definition) << definition.error();
  EXPECT_EQ(serialize_pretty(*definition), kDefinitionPretty);
  EXPECT_EQ(serialize(*definition), kDefinitionCompact);

  for (const char* text : {kDefinitionPretty, kDefinitionCompact}) {
    auto again = deserialize_workflow_definition(text);
    ASSERT_TRUE(again) << again.error();
    // Equal records show that the written text carries every field the record's operator==
    // compares.
    EXPECT_EQ(*again, *definition);
    EXPECT_EQ(serialize_pretty(*again), kDefinitionPretty);
    EXPECT_EQ(serialize(*again), kDefinitionCompact);
  }
}

// The same read, write and reread cycle for a run state; here the reread copies are compared by
// their texts only.
TEST(WorkflowRecordsGolden, RunStateWritesExactTextsAndRoundTrips) {
  auto state = deserialize_run_state(kRunStateInput);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(serialize_pretty(*state), kRunStatePretty);
  EXPECT_EQ(serialize(*state), kRunStateCompact);

  // A null output reads back as no output at all.
  EXPECT_FALSE(state->node_states.at("c").output.has_value());
  // The input's 18446744073709551616 is 2^64, one past what a 64-bit unsigned value holds, so
  // updated_at keeps all 128 bits.
  EXPECT_EQ(state->updated_at, static_cast<u128>(1) << 64);
  // The input's completed_at is 2^128 − 1, the all-ones u128, and it reads without overflow.
  EXPECT_EQ(state->node_states.at("b").completed_at, ~static_cast<u128>(0));

  // Both goldens write 2^64 and 2^128 − 1 as exact integers, so rereading them must reproduce the
  // same texts.
  for (const char* text : {kRunStatePretty, kRunStateCompact}) {
    auto again = deserialize_run_state(text);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(serialize_pretty(*again), kRunStatePretty);
    EXPECT_EQ(serialize(*again), kRunStateCompact);
  }
}

// The separate interventions writer must produce exactly the text that is nested inside the pretty
// run state, only indented one level less.
TEST(WorkflowRecordsGolden, InterventionsFileHoldsTheStateList) {
  auto state = deserialize_run_state(kRunStateInput);
  ASSERT_TRUE(state) << state.error();
  // interventions.json is the pending_interventions member of state.json, re-indented.
  const std::string file = serialize_interventions_pretty(state->pending_interventions);
  // Rebuilds the list as it appears nested: every line after the first gets two more leading
  // spaces, so "[\n  {" becomes "[\n    {" and the closing "]" becomes "  ]".
  std::string member;
  // start moves from one line's beginning to the next. A final line without '\n' is taken up to
  // the end of the text, and the loop stops once start passes the last character.
  for (std::size_t pos = 0, start = 0; start < file.size(); start = pos + 1) {
    pos = file.find('\n', start);
    if (pos == std::string::npos) pos = file.size();
    if (start > 0) member += "\n  ";
    member.append(file, start, pos - start);
  }
  // The key prefix and the trailing ",\n" pin the match to the member itself, which the state
  // writes just before failed_nodes.
  EXPECT_NE(std::string(kRunStatePretty).find("\"pending_interventions\": " + member + ",\n"),
            std::string::npos);
  // An empty list is written as "[]" with no newline inside.
  EXPECT_EQ(serialize_interventions_pretty({}), "[]");
}

// Records given only their required members still write every key: absent lists as [] and absent
// policies and optionals as null.
TEST(WorkflowRecordsGolden, MinimalRecordsWriteEveryKey) {
  auto definition = deserialize_workflow_definition(R"({"id": "w", "name": "n"})");
  ASSERT_TRUE(definition) << definition.error();
  EXPECT_EQ(serialize(*definition),
            R"({"id":"w","name":"n","nodes":[],"edges":[],"retry_policy":null,"failure_policy":null})");

  // A task needs only id, target and prompt; the rest defaults to an empty bindings map and nulls.
  auto task = deserialize_task_definition(R"({"id": "a", "target": {"type": "agent_id", "value": "w"}, "prompt": "p"})");
  ASSERT_TRUE(task) << task.error();
  EXPECT_EQ(serialize(*task),
            R"({"id":"a","target":{"type":"agent_id","value":"w"},"prompt":"p","input_bindings":{},)"
            R"("input_transform":null,"output_transform":null,"output_key":null,"retry_policy":null,"failure_policy":null})");
  // The nine-element array form with nulls reads like the object form.
  auto array_task = deserialize_task_definition(R"(["a", ["agent_id", "w"], "p", {}, null, null, null, null, null])");
  ASSERT_TRUE(array_task) << array_task.error();
  // The {} in the array's fourth place equals the default empty bindings map.
  EXPECT_EQ(*array_task, *task);

  // A state without pending_interventions, failed_nodes or node timings still reads, and "input":
  // null is kept as a JSON null rather than dropped.
  auto state = deserialize_run_state(
      R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":1,"updated_at":2,"input":null,)"
      R"("context":{},"node_states":{"a":{"node_id":"a","status":"pending","attempts":0,"output_key":"a"}}})");
  ASSERT_TRUE(state) << state.error();
  // Lists left out default to empty, and session_id defaults to absent rather than to an empty
  // string.
  EXPECT_TRUE(state->pending_interventions.empty());
  EXPECT_TRUE(state->failed_nodes.empty());
  EXPECT_TRUE(state->node_states.at("a").activated_incoming.empty());
  EXPECT_FALSE(state->node_states.at("a").session_id.has_value());
  // A context written as {} comes back as {"values":{}}, and the node's missing timings, error and
  // output are written as null.
  EXPECT_EQ(serialize(*state),
            R"({"workflow_id":"w","run_id":"r","status":"pending","created_at":1,"updated_at":2,"input":null,)"
            R"("context":{"values":{}},"node_states":{"a":{"node_id":"a","status":"pending","attempts":0,)"
            R"("started_at":null,"completed_at":null,"last_error":null,"output_key":"a","output":null,)"
            R"("activated_incoming":[],"session_id":null}},"pending_interventions":[],"failed_nodes":[]})");
}

// insert_input stores its value under the key "input" in values. A second call overwrites that
// entry instead of adding another, so the map keeps one element holding the later value.
TEST(WorkflowRecordsGolden, InsertInputReplacesTheEarlierValue) {
  WorkflowContext context;
  context.insert_input(nlohmann::json(1));
  context.insert_input(nlohmann::json("second"));
  ASSERT_EQ(context.values.size(), 1u);
  EXPECT_EQ(context.values.at("input"), "second");
}

// Each event's text starts with "type" in snake_case and then lists its members in the factory's
// argument order. event_line is that same compact text with one newline appended, so events form
// one object per line.
TEST(WorkflowRecordsGolden, EventsWriteTypeFirstThenTheirMembers) {
  using E = WorkflowEvent;
  // Each case pairs an event with its exact compact text.
  const struct {
    WorkflowEvent event;
    const char* text;
  } cases[] = {
      {E::workflow_started("w", "r"), R"({"type":"workflow_started","workflow_id":"w","run_id":"r"})"},
      {E::node_ready("a"), R"({"type":"node_ready","node_id":"a"})"},
      {E::node_started("a", 2), R"({"type":"node_started","node_id":"a","attempt":2})"},
      {E::node_completed("a", "out"), R"({"type":"node_completed","node_id":"a","output_key":"out"})"},
      {E::node_failed("a", "bad \"x\"\nline\\"), R"({"type":"node_failed","node_id":"a","error":"bad \"x\"\nline\\"})"},
      {E::node_retry_scheduled("a", 1, "é"), R"({"type":"node_retry_scheduled","node_id":"a","attempt":1,"error":"é"})"},
      {E::node_skipped("b"), R"({"type":"node_skipped","node_id":"b"})"},
      {E::intervention_requested("int-1", "g", "human_gate"),
       R"({"type":"intervention_requested","intervention_id":"int-1","node_id":"g","reason":"human_gate"})"},
      {E::intervention_resolved("int-1", "g"), R"({"type":"intervention_resolved","intervention_id":"int-1","node_id":"g"})"},
      {E::workflow_paused("r", "Human intervention required"),
       R"({"type":"workflow_paused","run_id":"r","reason":"Human intervention required"})"},
      {E::workflow_completed("r", WorkflowRunStatus::kCompletedWithFailures),
       R"({"type":"workflow_completed","run_id":"r","status":"completed_with_failures"})"},
  };
  for (const auto& c : cases) {
    // The node_failed case shows the writer escaping quote, newline and backslash, while the retry
    // case keeps é as raw UTF-8.
    EXPECT_EQ(serialize(c.event), c.text);
    EXPECT_EQ(event_line(c.event), std::string(c.text) + "\n");
  }
}

}  // namespace
}  // namespace ovra::workflow
