// Runs driven end to end with a scripted task runner: each scenario starts a run, checks
// the returned events against the lines of events.jsonl and the whole state.json after
// the start, then (optionally) answers the run's intervention and resumes it.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/utf8.hpp"
#include "workflow_test_support.hpp"

namespace ovra::workflow {
namespace {

using namespace testing;
using nlohmann::json;

using NS = NodeRunStatus;
using RS = WorkflowRunStatus;

// The expected state of one node after the start. `output` and `error` are empty when
// the node has none; the output key is the node id.
struct NodeRow {
  // Node id; expected_state_json also uses it as the node's output key and as the node's key in
  // the context values.
  std::string id;
  NS status;
  // Zero means the node never started, so its expected state has no started_at and no session id.
  uint64_t attempts = 0;
  // JSON text of the node's output, parsed with J; empty means no output is expected in
  // state.json.
  std::string output = "";
  std::string error = "";
  // Ids of the sources whose edges activated this node; copied as they are into
  // activated_incoming.
  std::vector<std::string> activated = {};
};

// One expected pending intervention; expected_state_json gives every row the id "int-0", which is
// where without_clock leaves the real ids.
struct InterventionRow {
  std::string node_id;
  std::string prompt;
  std::string reason;
};

// What a resume after the start does. `answer`: absent to resume without answering,
// else the answer (itself absent for an answer without text) given to the first
// pending intervention.
struct FollowUp {
  // When the outer optional is set, the test first checks that a pending intervention exists and
  // submits this answer, then resumes.
  std::optional<std::optional<std::string>> answer;
  RS status;
  std::vector<std::string> events;
  std::string context;  // the whole context values as JSON text
  // Compared with inspect_run's failed_nodes after the resume, order included.
  std::vector<std::string> failed_nodes = {};
};

// One parameter of the suite; `name` becomes the gtest test name, so it must be unique and hold
// only letters, digits and underscores.
struct Scenario {
  std::string name;
  std::string definition;
  std::string input;
  // Per-node attempt results handed to ScriptedRunner; the scenarios expect a node without an
  // entry to complete with the record built by out_of.
  std::map<std::string, std::vector<Attempt>> script;
  RS status;
  std::vector<std::string> events;  // "RUN" stands for the run id, "int-0" for intervention ids
  // Every node of the definition needs a row, because expected_state_json builds the whole
  // node_states from these rows alone.
  std::vector<NodeRow> nodes;
  std::vector<std::string> failed_nodes = {};
  // Left empty by most scenarios, which then expect no pending interventions.
  std::vector<InterventionRow> interventions = {};
  std::vector<FollowUp> follow_ups = {};
};

// Clock readings and the ids made from them are the only values a test cannot predict.
std::string without_clock(std::string text) {
  for (const char* member : {"created_at", "updated_at", "started_at", "completed_at", "resolved_at"}) {
    text = zero_digits_after(std::move(text), fmt::format("\"{}\": ", member));
  }
  // Handled last and without the key form, because intervention ids appear inside values rather
  // than after a key.
  return zero_digits_after(std::move(text), "int-");
}

// Every "RUN" substring is replaced, including those inside larger strings such as
// "wf-RUN-a-attempt-2".
std::vector<std::string> with_run_id(std::vector<std::string> texts, const std::string& run_id) {
  for (auto& t : texts) t = replace_all(t, "RUN", run_id);
  return texts;
}

// The state.json the scenario's rows describe, every clock reading 0.
std::string expected_state_json(const Scenario& s, const std::string& run_id) {
  // Builds the expected state with the real state types and serialize_pretty, so it matches
  // state.json's layout and differs only in the scenario's values.
  WorkflowRunState state;
  state.workflow_id = definition_from(s.definition).id;
  state.run_id = run_id;
  state.status = s.status;
  state.input = J(s.input);
  // The input is also placed in the context, which is why every expected context in the follow-ups
  // holds an "input" key.
  state.context.insert_input(state.input);
  for (const auto& row : s.nodes) {
    NodeRunState n;
    n.node_id = row.id;
    n.status = row.status;
    n.attempts = row.attempts;
    n.output_key = row.id;
    // Only nodes that started get started_at and a session id, e.g. run R, node a, two attempts
    // gives "wf-R-a-attempt-2".
    if (row.attempts > 0) {
      n.started_at = 0;
      n.session_id = fmt::format("wf-{}-{}-attempt-{}", run_id, row.id, row.attempts);
    }
    // A node paused by a failure has an error and counts as finished for completed_at, whereas a
    // paused human gate has no error and gets none: pause_for_intervention's row a gets
    // completed_at 0, the gate row does not.
    const bool settled = row.status == NS::kCompleted || row.status == NS::kFailed || row.status == NS::kSkipped;
    if (settled || (row.status == NS::kPaused && !row.error.empty())) n.completed_at = 0;
    if (!row.error.empty()) n.last_error = row.error;
    // Failed and skipped rows leave output empty, so their expected state has no output.
    if (!row.output.empty()) n.output = J(row.output);
    n.activated_incoming = row.activated;
    // Only completed nodes put their output into the context, under their own id.
    if (row.status == NS::kCompleted) state.context.values[row.id] = J(row.output);
    state.node_states[row.id] = n;
  }
  // Copied in the order the scenario lists them.
  state.failed_nodes = s.failed_nodes;
  for (const auto& row : s.interventions) {
    InterventionRequest i;
    // Each row gets the same id; the scenarios list at most one intervention.
    i.id = "int-0";
    i.workflow_id = state.workflow_id;
    i.run_id = run_id;
    i.node_id = row.node_id;
    i.prompt = row.prompt;
    i.reason = row.reason;
    state.pending_interventions.push_back(i);
  }
  // The caller still has to replace "RUN" in row values such as session ids inside outputs.
  return serialize_pretty(state);
}

// kTask has no policies; kTaskWithPolicies allows two attempts and pauses for a person on failure,
// and only the task_policies_over_workflow_policies scenario's node refers to it.
constexpr const char* kTask = R"({"id":"t","target":{"type":"agent_id","value":"a1"},"prompt":"work"})";
constexpr const char* kTaskWithPolicies =
    R"({"id":"t2","target":{"type":"agent_id","value":"a1"},"prompt":"work",)"
    R"("retry_policy":{"max_attempts":2},"failure_policy":"pause_for_intervention"})";

// `extra` is spliced in just before the closing brace, so it must begin with a comma.
std::string task_node(const std::string& id, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","kind":"task","task_id":"t")" + extra + "}";
}

// The value key is left out when `value` is empty: edge("a", "b", "always") gives
// {"from":"a","to":"b","transition":{"type":"always"}}.
std::string edge(const std::string& from, const std::string& to, const std::string& type,
                 const std::string& value = "") {
  std::string transition = R"({"type":")" + type + "\"";
  if (!value.empty()) transition += R"(,"value":")" + value + "\"";
  return R"({"from":")" + from + R"(","to":")" + to + R"(","transition":)" + transition + "}}";
}

// `extra` is placed after the edges array and likewise must start with a comma; the workflow's
// name repeats its id.
std::string workflow(const std::string& id, const std::vector<std::string>& nodes,
                     const std::vector<std::string>& edges, const std::string& extra = "") {
  // Comma-separates the items with no spaces, the same compact form the event builders use.
  auto join = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
    return out;
  };
  return R"({"id":")" + id + R"(","name":")" + id + R"(","nodes":[)" + join(nodes) + R"(],"edges":[)" +
         join(edges) + "]" + extra + "}";
}

// The event builders write the exact key order and compact spacing of the logged events, since the
// comparison is on text after without_clock, not on parsed JSON.
std::string ev_started(const std::string& wf) {
  return R"({"type":"workflow_started","workflow_id":")" + wf + R"(","run_id":"RUN"})";
}
// Covers the event types that carry only a node id, such as node_ready and node_skipped.
std::string ev(const std::string& type, const std::string& node) {
  return R"({"type":")" + type + R"(","node_id":")" + node + "\"}";
}
std::string ev_start(const std::string& node, int attempt) {
  return R"({"type":"node_started","node_id":")" + node + R"(","attempt":)" + std::to_string(attempt) + "}";
}
std::string ev_done(const std::string& node) {
  return R"({"type":"node_completed","node_id":")" + node + R"(","output_key":")" + node + "\"}";
}
std::string ev_failed(const std::string& node, const std::string& error) {
  return R"({"type":"node_failed","node_id":")" + node + R"(","error":")" + error + "\"}";
}
// `attempt` is the attempt that just failed, not the one scheduled next.
std::string ev_retry(const std::string& node, int attempt, const std::string& error) {
  return R"({"type":"node_retry_scheduled","node_id":")" + node + R"(","attempt":)" + std::to_string(attempt) +
         R"(,"error":")" + error + "\"}";
}
// The reason is the raw error or "human_gate", unlike the stored intervention reason, which
// prefixes "step_failure:" to a failure.
std::string ev_requested(const std::string& node, const std::string& reason) {
  return R"({"type":"intervention_requested","intervention_id":"int-0","node_id":")" + node +
         R"(","reason":")" + reason + "\"}";
}
std::string ev_resolved(const std::string& node) {
  return R"({"type":"intervention_resolved","intervention_id":"int-0","node_id":")" + node + "\"}";
}
// Only the human gate scenario expects this event after its intervention request; the failure
// pauses end their start with the request.
std::string ev_paused(const std::string& reason) {
  return R"({"type":"workflow_paused","run_id":"RUN","reason":")" + reason + "\"}";
}
std::string ev_end(const std::string& status) {
  return R"({"type":"workflow_completed","run_id":"RUN","status":")" + status + "\"}";
}
// node_ready, node_started (attempt 1) and node_completed of one node.
std::vector<std::string> ran(const std::string& node) {
  return {ev("node_ready", node), ev_start(node, 1), ev_done(node)};
}

// Concatenates the event groups in order.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The output record the scenarios expect from a node that has no scripted result, e.g.
// out_of("hi") gives {"attempt":1,"node":"hi"}.
std::string out_of(const std::string& node, int attempt = 1) {
  return R"({"attempt":)" + std::to_string(attempt) + R"(,"node":")" + node + "\"}";
}

// Builds every parameter of the suite; the gate and pause scenarios are copied once for each
// answer they try.
std::vector<Scenario> scenarios() {
  std::vector<Scenario> list;

  // ---- A decision runs exactly one of its two branches.
  const std::string branch = workflow(
      "branch",
      {R"({"id":"check","kind":"decision","condition":"input.score == 7"})", task_node("hi"), task_node("lo")},
      {edge("check", "hi", "condition", "check.matched"), edge("check", "lo", "condition", "!check.matched")});
  // With score 7 the condition holds, so lo is skipped before hi runs and hi's activated list
  // names check.
  list.push_back({"decision_true_branch", branch, R"({"score":7})", {}, RS::kCompleted,
                  cat({{ev_started("branch")}, ran("check"), {ev("node_skipped", "lo")}, ran("hi"),
                       {ev_end("completed")}}),
                  {{"check", NS::kCompleted, 1, R"({"matched":true})"},
                   {"hi", NS::kCompleted, 1, out_of("hi"), "", {"check"}},
                   {"lo", NS::kSkipped}},
                  {},
                  {},
                  // Resuming a completed run changes nothing but its time stamp.
                  {{std::nullopt, RS::kCompleted, {},
                    R"({"check":{"matched":true},"hi":{"attempt":1,"node":"hi"},"input":{"score":7}})"}}});
  // Same definition with score 3: the condition fails, hi is skipped and lo runs.
  list.push_back({"decision_false_branch", branch, R"({"score":3})", {}, RS::kCompleted,
                  cat({{ev_started("branch")}, ran("check"), {ev("node_skipped", "hi")}, ran("lo"),
                       {ev_end("completed")}}),
                  {{"check", NS::kCompleted, 1, R"({"matched":false})"},
                   {"hi", NS::kSkipped},
                   {"lo", NS::kCompleted, 1, out_of("lo"), "", {"check"}}}});

  // ---- A three-way join waits for every source and lists those whose edges fired.
  list.push_back(
      {"three_way_join",
       workflow("join", {task_node("a"), task_node("b"), task_node("x"), task_node("c"),
                         R"({"id":"j","kind":"join"})", task_node("after")},
                {edge("a", "j", "on_success"), edge("b", "j", "on_success"), edge("x", "c", "on_success"),
                 edge("c", "j", "on_success"), edge("j", "after", "always")}),
       "{}",
       {{"b", {Attempt::failure("boom")}}},
       RS::kCompletedWithFailures,
       cat({{ev_started("join")}, ran("a"), {ev("node_ready", "b"), ev_start("b", 1), ev_failed("b", "boom")},
            ran("x"), ran("c"), ran("j"), ran("after"), {ev_end("completed_with_failures")}}),
       {{"a", NS::kCompleted, 1, out_of("a")},
        {"after", NS::kCompleted, 1, out_of("after"), "", {"j"}},
        {"b", NS::kFailed, 1, "", "boom"},
        {"c", NS::kCompleted, 1, out_of("c"), "", {"x"}},
        {"j", NS::kCompleted, 1, R"({"joined":["a","c"]})", "", {"a", "c"}},
        {"x", NS::kCompleted, 1, out_of("x")}},
       {"b"}});

  // ---- Retries: the node's policy, else the task's, else the workflow's, else one attempt.
  const std::vector<std::string> fails_once_more = {ev("node_ready", "a")};
  // A single scripted failure; the three-attempt scenario still expects "nope" on each of its
  // three attempts.
  auto always_fails = std::map<std::string, std::vector<Attempt>>{{"a", {Attempt::failure("nope")}}};
  // With no retry policy anywhere the node gets one attempt, and the run ends
  // completed_with_failures rather than failed.
  list.push_back({"no_policy_one_attempt", workflow("r0", {task_node("a")}, {}), "{}", always_fails,
                  RS::kCompletedWithFailures,
                  {ev_started("r0"), ev("node_ready", "a"), ev_start("a", 1), ev_failed("a", "nope"),
                   ev_end("completed_with_failures")},
                  {{"a", NS::kFailed, 1, "", "nope"}},
                  {"a"}});
  // The workflow's limit of three gives two retry events (attempts 1 and 2) and a final failure on
  // attempt 3, stored as attempts 3.
  list.push_back({"workflow_policy_three_attempts",
                  workflow("r1", {task_node("a")}, {}, R"(,"retry_policy":{"max_attempts":3})"), "{}", always_fails,
                  RS::kCompletedWithFailures,
                  {ev_started("r1"), ev("node_ready", "a"), ev_start("a", 1), ev_retry("a", 1, "nope"),
                   ev("node_ready", "a"), ev_start("a", 2), ev_retry("a", 2, "nope"), ev("node_ready", "a"),
                   ev_start("a", 3), ev_failed("a", "nope"), ev_end("completed_with_failures")},
                  {{"a", NS::kFailed, 3, "", "nope"}},
                  {"a"}});
  // Task t2's two attempts and its pause policy beat the workflow's three attempts and
  // fail_workflow, so after attempt 2 the run pauses with a pending intervention instead of
  // failing.
  list.push_back({"task_policies_over_workflow_policies",
                  workflow("r2", {R"({"id":"a","kind":"task","task_id":"t2"})"}, {},
                           R"(,"retry_policy":{"max_attempts":3},"failure_policy":"fail_workflow")"),
                  "{}", always_fails, RS::kPaused,
                  {ev_started("r2"), ev("node_ready", "a"), ev_start("a", 1), ev_retry("a", 1, "nope"),
                   ev("node_ready", "a"), ev_start("a", 2), ev_requested("a", "nope")},
                  {{"a", NS::kPaused, 2, "", "nope"}},
                  {},
                  {{"a", "Node 'a' failed after 2 attempt(s). Reply with retry, skip, continue, or fail.",
                    "step_failure:nope"}}});
  // The node's own limit of one and fail_workflow beat both t2's and the workflow's policies, so b
  // is never reached and stays pending.
  list.push_back({"node_policies_over_task_policies",
                  workflow("r3",
                           {R"({"id":"a","kind":"task","task_id":"t2","retry_policy":{"max_attempts":1},)"
                            R"("failure_policy":"fail_workflow"})",
                            task_node("b")},
                           {edge("a", "b", "always")}, R"(,"retry_policy":{"max_attempts":3})"),
                  "{}", always_fails, RS::kFailed,
                  {ev_started("r3"), ev("node_ready", "a"), ev_start("a", 1), ev_failed("a", "nope"),
                   ev_end("failed")},
                  {{"a", NS::kFailed, 1, "", "nope"}, {"b", NS::kPending}},
                  {"a"}});
  // A node limit of 0 still yields exactly one attempt and does not fall back to the workflow's
  // three.
  list.push_back({"zero_attempts_means_one",
                  workflow("r4", {task_node("a", R"(,"retry_policy":{"max_attempts":0})")}, {},
                           R"(,"retry_policy":{"max_attempts":3})"),
                  "{}", always_fails, RS::kCompletedWithFailures,
                  {ev_started("r4"), ev("node_ready", "a"), ev_start("a", 1), ev_failed("a", "nope"),
                   ev_end("completed_with_failures")},
                  {{"a", NS::kFailed, 1, "", "nope"}},
                  {"a"}});
  // The first attempt fails and the second succeeds with a null output, which state stores as the
  // attempt record shown below, with RUN replaced by the run id.
  list.push_back({"retry_then_success",
                  workflow("r5", {task_node("a", R"(,"retry_policy":{"max_attempts":3})")}, {}), "{}",
                  {{"a", {Attempt::failure("flaky"), Attempt::success(nullptr)}}}, RS::kCompleted,
                  {ev_started("r5"), ev("node_ready", "a"), ev_start("a", 1), ev_retry("a", 1, "flaky"),
                   ev("node_ready", "a"), ev_start("a", 2), ev_done("a"), ev_end("completed")},
                  // A null output becomes the attempt's record.
                  {{"a", NS::kCompleted, 2,
                    R"({"agent_id":"agent-1","attempt":2,"content":"done","session_id":"wf-RUN-a-attempt-2"})"}}});

  // ---- Failure policies and the successors of a failed node.
  list.push_back({"fail_workflow_stops_the_run",
                  workflow("f1", {task_node("a", R"(,"failure_policy":"fail_workflow")"), task_node("r"),
                                  task_node("b")},
                           {edge("a", "b", "always")}),
                  "{}", always_fails, RS::kFailed,
                  {ev_started("f1"), ev("node_ready", "a"), ev_start("a", 1), ev_failed("a", "nope"),
                   ev_end("failed")},
                  {{"a", NS::kFailed, 1, "", "nope"}, {"b", NS::kPending}, {"r", NS::kPending}},
                  {"a"}});
  // A's on_success successor is skipped together with its own successor next2, while the
  // on_failure and always successors both run, each listing a as its activating source.
  list.push_back(
      {"failed_node_runs_its_on_failure_successor",
       workflow("f2", {task_node("a"), task_node("handler"), task_node("next"), task_node("next2"),
                       task_node("tail")},
                {edge("a", "handler", "on_failure"), edge("a", "next", "on_success"),
                 edge("next", "next2", "on_success"), edge("a", "tail", "always")}),
       "{}", always_fails, RS::kCompletedWithFailures,
       cat({{ev_started("f2"), ev("node_ready", "a"), ev_start("a", 1), ev_failed("a", "nope"),
             ev("node_skipped", "next"), ev("node_skipped", "next2")},
            ran("handler"), ran("tail"), {ev_end("completed_with_failures")}}),
       {{"a", NS::kFailed, 1, "", "nope"},
        {"handler", NS::kCompleted, 1, out_of("handler"), "", {"a"}},
        {"next", NS::kSkipped},
        {"next2", NS::kSkipped},
        {"tail", NS::kCompleted, 1, out_of("tail"), "", {"a"}}},
       {"a"}});

  // ---- A human gate pauses the run; the answer completes the gate on the next resume.
  Scenario gate{"human_gate",
                workflow("gate",
                         {R"({"id":"gate","kind":"human_gate","prompt":"Ship it?"})", task_node("ship"),
                          task_node("hold")},
                         {edge("gate", "ship", "condition", "gate.approved"),
                          edge("gate", "hold", "condition", "!gate.approved")}),
                "{}",
                {},
                RS::kPaused,
                {ev_started("gate"), ev("node_ready", "gate"), ev_start("gate", 1), ev_requested("gate", "human_gate"),
                 ev_paused("Human intervention required")},
                {{"gate", NS::kPaused, 1}, {"hold", NS::kPending}, {"ship", NS::kPending}},
                {},
                {{"gate", "Ship it?", "human_gate"}}};
  // One way of answering the gate: the gate's expected output, the branch that runs and the branch
  // that is skipped.
  struct GateAnswer {
    std::optional<std::string> answer;
    std::string gate_output;
    std::string taken, skipped;
  };
  // An answer without text is expected to count as not approved, with an empty response.
  for (const GateAnswer& a : std::vector<GateAnswer>{{"yes", R"({"approved":true,"response":"yes"})", "ship", "hold"},
                                                     {"no", R"({"approved":false,"response":"no"})", "hold", "ship"},
                                                     {std::nullopt, R"({"approved":false,"response":""})", "hold",
                                                      "ship"}}) {
    Scenario s = gate;
    // Gives human_gate_answered_yes, _no and _without_text.
    s.name += "_answered_" + a.answer.value_or("without_text");
    // The first resume must leave the paused run untouched; the second follows the answer and
    // settles the gate before either branch.
    s.follow_ups = {
        // Resuming before the answer changes nothing.
        {std::nullopt, RS::kPaused, {}, "{\"input\":{}}"},
        {a.answer, RS::kCompleted,
         cat({{ev_resolved("gate"), ev_done("gate"), ev("node_skipped", a.skipped)}, ran(a.taken),
              {ev_end("completed")}}),
         R"({"gate":)" + a.gate_output + R"(,")" + a.taken + R"(":)" + out_of(a.taken) + R"(,"input":{}})"}};
    list.push_back(s);
  }

  // ---- A failure paused for a person: each answer word.
  Scenario paused{"pause_for_intervention",
                  workflow("p", {task_node("a", R"(,"failure_policy":"pause_for_intervention")"), task_node("ok"),
                                 task_node("fix"), task_node("tail")},
                           {edge("a", "ok", "on_success"), edge("a", "fix", "on_failure"), edge("a", "tail", "always")}),
                  R"({"n":1})",
                  {{"a", {Attempt::failure("bad"), Attempt::success(J(R"({"fixed":true})"))}}},
                  RS::kPaused,
                  {ev_started("p"), ev("node_ready", "a"), ev_start("a", 1), ev_requested("a", "bad")},
                  {{"a", NS::kPaused, 1, "", "bad"}, {"fix", NS::kPending}, {"ok", NS::kPending}, {"tail", NS::kPending}},
                  {},
                  {{"a", "Node 'a' failed after 1 attempt(s). Reply with retry, skip, continue, or fail.",
                    "step_failure:bad"}}};
  // Tail runs after every answer that goes on, so its context entry is shared.
  const std::string tail = R"("tail":)" + out_of("tail");
  // What the run should look like after one answer word and one resume.
  struct FailureAnswer {
    std::string answer;
    RS status;
    std::vector<std::string> events;
    std::string context;
    std::vector<std::string> failed;
  };
  // " SKIP " is expected to act like "skip"; "continue" keeps a failed and runs its on_failure
  // successor; "fail" and "stop" end the run with only the resolved event.
  for (const FailureAnswer& a : std::vector<FailureAnswer>{
           {"retry", RS::kCompleted,
            cat({{ev_resolved("a"), ev("node_ready", "a"), ev_start("a", 2), ev_done("a"), ev("node_skipped", "fix")},
                 ran("ok"), ran("tail"), {ev_end("completed")}}),
            R"({"a":{"fixed":true},"input":{"n":1},"ok":)" + out_of("ok") + "," + tail + "}",
            {}},
           {" SKIP ", RS::kCompleted,
            cat({{ev_resolved("a"), ev("node_skipped", "a"), ev("node_skipped", "ok"), ev("node_skipped", "fix")},
                 ran("tail"), {ev_end("completed")}}),
            R"({"input":{"n":1},)" + tail + "}",
            {}},
           {"continue", RS::kCompletedWithFailures,
            cat({{ev_resolved("a"), ev("node_skipped", "ok")}, ran("fix"), ran("tail"),
                 {ev_end("completed_with_failures")}}),
            R"({"fix":)" + out_of("fix") + R"(,"input":{"n":1},)" + tail + "}",
            {"a"}},
           {"fail", RS::kFailed, {ev_resolved("a")}, R"({"input":{"n":1}})", {"a"}},
           {"stop", RS::kFailed, {ev_resolved("a")}, R"({"input":{"n":1}})", {"a"}}}) {
    Scenario s = paused;
    // trim keeps the spaces of " SKIP " out of the test name, which gtest would reject.
    s.name += "_answered_" + std::string(trim(a.answer));
    // A single follow-up: answer, then resume.
    s.follow_ups = {{a.answer, a.status, a.events, a.context, a.failed}};
    list.push_back(s);
  }
  return list;
}

// Parameterised over Scenario; each instance gets its own scratch directory and runtime.
class WorkflowScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(WorkflowScenario, EventsAndStateMatch) {
  const Scenario& s = GetParam();
  // A fresh directory per scenario, so run directories never carry over between tests.
  ScratchDir scratch;
  auto runner = std::make_shared<ScriptedRunner>(s.script);
  const WorkflowDefinition definition = definition_from(s.definition);
  // Both tasks are registered in every scenario, whichever one the definition uses.
  WorkflowRuntime runtime = build_or_fail(
      builder_for(scratch.path(), runner).register_task(task_from(kTask)).register_task(task_from(kTaskWithPolicies))
          .register_workflow(definition));

  auto started = runtime.start_run({definition.id, J(s.input)});
  ASSERT_TRUE(started) << started.error();
  const std::string run_id = started->run_id;
  const std::filesystem::path dir = runtime.store().run_dir(run_id);

  // The returned events must equal the file's lines verbatim before any normalising.
  std::vector<std::string> logged = event_texts(started->events);
  EXPECT_EQ(file_lines(dir / "events.jsonl"), logged);
  std::vector<std::string> normalised;
  for (const auto& t : logged) normalised.push_back(without_clock(t));
  EXPECT_EQ(normalised, with_run_id(s.events, run_id));
  EXPECT_EQ(started->status, s.status);

  const std::string state_text = get_file(dir / "state.json");
  // The expected state's rows can contain "RUN" (session ids in outputs), so it is replaced here
  // as well as in the run id field.
  EXPECT_EQ(without_clock(state_text), replace_all(expected_state_json(s, run_id), "RUN", run_id));
  // interventions.json must hold exactly the pending interventions read back from state.json.
  EXPECT_EQ(get_file(dir / "interventions.json"),
            serialize_interventions_pretty(deserialize_run_state(state_text)->pending_interventions));
  // The context the start returns must match the one saved to state.json.
  EXPECT_EQ(started->context, deserialize_run_state(state_text)->context);

  // Follow-ups run in order, each on the state the previous one left.
  for (const auto& follow : s.follow_ups) {
    if (follow.answer) {
      auto before = runtime.inspect_run(run_id);
      ASSERT_TRUE(before && !before->pending_interventions.empty());
      // Always answers the first pending intervention.
      auto answered = runtime.submit_intervention(run_id, before->pending_interventions[0].id, *follow.answer);
      ASSERT_TRUE(answered) << answered.error();
      // The answer alone adds nothing to events.jsonl; its events appear at the next resume.
      EXPECT_EQ(file_lines(dir / "events.jsonl").size(), logged.size()) << "an answer writes no event";
    }
    // Snapshot taken after any answer, so the no-change check below accepts the answer's own
    // changes.
    const auto before = runtime.inspect_run(run_id);
    auto resumed = runtime.resume_run(run_id);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(resumed->status, follow.status);
    std::vector<std::string> events = event_texts(resumed->events);
    std::vector<std::string> shown;
    for (const auto& t : events) shown.push_back(without_clock(t));
    EXPECT_EQ(shown, with_run_id(follow.events, run_id));
    // `logged` keeps the whole history, because events.jsonl is appended to and never rewritten.
    logged.insert(logged.end(), events.begin(), events.end());
    EXPECT_EQ(file_lines(dir / "events.jsonl"), logged);
    // Compared as parsed JSON, so key order in follow.context does not matter.
    EXPECT_EQ(json(resumed->context.values), J(replace_all(follow.context, "RUN", run_id)));

    auto after = runtime.inspect_run(run_id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, follow.status);
    EXPECT_EQ(after->failed_nodes, follow.failed_nodes);
    EXPECT_EQ(after->context, resumed->context);
    // The resume may leave updated_at equal but must never move it back.
    EXPECT_GE(after->updated_at, before->updated_at);
    // A resume that writes no events must change nothing but updated_at, which holds for resuming
    // a completed run and for resuming before an answer.
    if (follow.events.empty()) {
      // Only the time stamp moves.
      WorkflowRunState same = *before;
      same.updated_at = after->updated_at;
      EXPECT_EQ(*after, same);
    }
  }
}

// Uses each scenario's name as its test name.
INSTANTIATE_TEST_SUITE_P(Runs, WorkflowScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

}  // namespace
}  // namespace ovra::workflow
