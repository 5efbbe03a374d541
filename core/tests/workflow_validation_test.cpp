// Workflow validation: the first failure among the fixed messages, in phase order.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "workflow/records/definition.hpp"
#include "workflow/validation.hpp"

namespace ovra::workflow {
namespace {

// The cases rely only on 't1' being a known task id: a task_id of 'nope' or the empty string is
// reported as an unknown task.
const std::map<std::string, TaskDefinition> kTasks = {{"t1", TaskDefinition{}}};
// Transform ids are matched exactly. 'Identity' is refused while 'identity' passes, so the lookup
// is case-sensitive.
const std::set<std::string> kTransforms = {"identity", "extract_content"};

// Folds both stages into one string so each case compares a single value. A deserialization error
// gets the prefix "parse: ", a validation error is returned unchanged, and success becomes "ok".
// No case expects a "parse: " result, so every definition below must deserialize.
std::string validate(const std::string& json_text) {
  auto definition = deserialize_workflow_definition(json_text);
  if (!definition) return "parse: " + definition.error();
  auto result = validate_workflow(*definition, kTasks, kTransforms);
  return result ? "ok" : result.error();
}

// A definition "w" (named differently, so messages show they use the id).
std::string wf(const std::string& nodes, const std::string& edges = "") {
  // Edges default to empty, so wf("") is a definition with no nodes and no edges, which the first
  // case expects to pass.
  return R"({"id":"w","name":"Display name","nodes":[)" + nodes + R"(],"edges":[)" + edges + "]}";
}

// Every edge carries an "always" transition, so transitions never decide a result here and only
// the graph's shape matters.
std::string edge(const std::string& from, const std::string& to) {
  return R"({"from":")" + from + R"(","to":")" + to + R"(","transition":{"type":"always"}})";
}

const std::string kTask = R"({"id":"a","kind":"task","task_id":"t1"})";
std::string task(const std::string& id) { return R"({"id":")" + id + R"(","kind":"task","task_id":"t1"})"; }
// A join carries nothing beyond id and kind. The only join rule exercised is that at least one
// edge must lead into it.
std::string join(const std::string& id) { return R"({"id":")" + id + R"(","kind":"join"})"; }
std::string inline_task(const std::string& id, const std::string& target) {
  // The target is spliced in as raw JSON so a case can pass any shape, such as ["agent_id","   "]
  // or ["capabilities",[]]. The inline task's own id "x" is separate from the node id.
  return R"({"id":")" + id + R"(","kind":"task","task":{"id":"x","prompt":"p","target":)" + target + "}}";
}

// Each case pairs a definition with the one message validation must report. Where several problems
// coexist, the expected message names the earliest-checked one. For example, the edge to unknown
// 'zz' is reported instead of the join that has no incoming edge.
TEST(WorkflowValidation, FirstFailureInPhaseOrder) {
  const struct {
    std::string definition;
    std::string expected;
  } cases[] = {
      {wf(""), "ok"},
      {wf("", edge("a", "b")), "Workflow 'w' edge 'a' -> 'b' references an unknown node."},
      {wf(task("a") + "," + task("a")), "Workflow 'w' has duplicate node 'a'."},
      // The first of two equal ids fails its own check before the repeat is seen.
      {wf(R"({"id":"a","kind":"decision","condition":" "},)" + task("a")),
       "Workflow 'w' decision node 'a' must define a condition."},
      {wf(R"({"id":"a","kind":"task","task_id":"nope","task":{"id":"x","prompt":"p","target":["agent_id","w"]}})"),
       "Workflow 'w' node 'a' cannot define both task_id and inline task."},
      {wf(R"({"id":"a","kind":"task","task_id":"nope"})"), "Workflow 'w' references unknown task 'nope'."},
      {wf(R"({"id":"a","kind":"task","task_id":""})"), "Workflow 'w' references unknown task ''."},
      {wf(R"({"id":"a","kind":"task"})"), "Workflow 'w' node 'a' must define a task_id or inline task."},
      {wf(inline_task("a", R"(["agent_id","   "])")), "Task target agent_id cannot be empty."},
      {wf(inline_task("a", R"(["capabilities",[]])")), "Task target capabilities cannot be empty."},
      {wf(inline_task("a", R"(["capabilities",[""]])")), "ok"},
      {wf(R"({"id":"g","kind":"human_gate","prompt":"\n\t"})"),
       "Workflow 'w' human_gate node 'g' must define a prompt."},
      {wf(R"({"id":"g","kind":"human_gate","prompt":"\u3000"})"),  // ideographic space is white space
       "Workflow 'w' human_gate node 'g' must define a prompt."},
      {wf(R"({"id":"x","kind":"transform","transform_id":"Identity"})"),
       "Workflow 'w' transform node 'x' references unknown transform 'Identity'."},
      {wf(R"({"id":"x","kind":"transform","transform_id":"identity"})"), "ok"},
      // Edges are checked before joins, joins before cycles.
      {wf(join("j") + "," + task("a"), edge("a", "zz")), "Workflow 'w' edge 'a' -> 'zz' references an unknown node."},
      {wf(join("j") + "," + task("a")), "Workflow 'w' join node 'j' must have at least one incoming edge."},
      {wf(task("a") + "," + join("j"), edge("a", "j") + "," + edge("a", "j")), "ok"},
      {wf(join("j"), edge("j", "j")), "Workflow graph contains a cycle at node 'j'."},
      {wf(task("a"), edge("a", "a")), "Workflow graph contains a cycle at node 'a'."},
      {wf(task("a") + "," + task("b") + "," + task("c"), edge("a", "b") + "," + edge("b", "c") + "," + edge("c", "b")),
       "Workflow graph contains a cycle at node 'b'."},
      // Two cycles: the one reached first from the nodes in definition order.
      {wf(task("x") + "," + task("y") + "," + task("p") + "," + task("q"),
          edge("p", "q") + "," + edge("q", "p") + "," + edge("x", "y") + "," + edge("y", "x")),
       "Workflow graph contains a cycle at node 'x'."},
      // Diamond: shared successors are visited once and are no cycle.
      {wf(task("a") + "," + task("b") + "," + task("c") + "," + join("d"),
          edge("a", "b") + "," + edge("a", "c") + "," + edge("b", "d") + "," + edge("c", "d")),
       "ok"},
  };
  // Each definition is validated twice, so the second result must match the first; a call may not
  // change the outcome of a later one.
  for (const auto& c : cases) {
    EXPECT_EQ(validate(c.definition), c.expected) << c.definition;
    EXPECT_EQ(validate(c.definition), c.expected) << "second run: " << c.definition;
  }
}

TEST(WorkflowValidation, DeepChainNeedsNoDeepCallStack) {
  // A path of 100000 nodes: the search keeps its own stack instead of the thread's.
  constexpr int kLength = 100000;
  // Builds n0 -> n1 -> ... -> n99999 with n0 listed first. Passing close_loop adds n99999 -> n0,
  // so a search started from the first node meets the cycle at n0.
  auto chain = [](bool close_loop) {
    WorkflowDefinition definition;
    definition.id = "long";
    for (int n = 0; n < kLength; ++n) {
      WorkflowNodeDefinition node;
      node.id = "n" + std::to_string(n);
      node.task_id = "t1";
      definition.nodes.push_back(node);
      // Edges are built as {from, to, transition} aggregates with a default-constructed
      // transition.
      if (n > 0) definition.edges.push_back({"n" + std::to_string(n - 1), node.id, {}});
    }
    if (close_loop) definition.edges.push_back({"n" + std::to_string(kLength - 1), "n0", {}});
    return definition;
  };
  // The open chain must be accepted. A search that recursed once per node would need 100000 nested
  // frames here.
  EXPECT_TRUE(validate_workflow(chain(false), kTasks, kTransforms));
  auto result = validate_workflow(chain(true), kTasks, kTransforms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Workflow graph contains a cycle at node 'n0'.");
}

}  // namespace
}  // namespace ovra::workflow
