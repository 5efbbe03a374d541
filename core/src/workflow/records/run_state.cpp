/*
 * Names, writes and reads a run's saved state: status and times, input, context values, one state
 * per node, pending interventions and failed nodes. The writers fix one object layout, and
 * write_run_state_with lets a caller swap how the input, each context value and each node state
 * are written while the surrounding keys stay put. The readers give json::read_record a field
 * table per struct, listed in the order the writers emit their keys, with descriptions for the
 * object and array forms. deserialize_run_state reads under kRunStateDepthLimit, then requires the
 * text to end.
 */
#include "workflow/records/run_state.hpp"

#include <algorithm>
#include <utility>

#include "json/record.hpp"

namespace ovra::workflow {

using json::FieldKind;
using json::Reader;
using json::ReadResult;
using json::Writer;

// The three lookups index their tables by the enumerator's value, so each table must list names in
// enum order; variant_field relies on the same order when it turns a read index back into an
// enumerator.
std::string_view run_status_name(WorkflowRunStatus status) {
  return kRunStatusNames[static_cast<std::size_t>(status)];
}

std::string_view node_status_name(NodeRunStatus status) {
  return kNodeStatusNames[static_cast<std::size_t>(status)];
}

std::string_view intervention_status_name(InterventionStatus status) {
  return kInterventionStatusNames[static_cast<std::size_t>(status)];
}

// insert_or_assign replaces an existing "input" entry, so a second call leaves the latest input in
// the context.
void WorkflowContext::insert_input(nlohmann::json input) {
  values.insert_or_assign(std::string("input"), std::move(input));
}

// Keeps failed_nodes free of repeats while preserving first-failure order: adding "a", "b", then
// "a" again leaves ["a", "b"]. The search is linear over the list.
void WorkflowRunState::add_failed_node(const std::string& node_id) {
  if (std::find(failed_nodes.begin(), failed_nodes.end(), node_id) == failed_nodes.end()) {
    failed_nodes.push_back(node_id);
  }
}

// ---- Writing -------------------------------------------------------------------------------

namespace {

void write_optional_string(Writer& w, const std::optional<std::string>& s) {
  w.optional(s, [&](const std::string& v) { w.string(v); });
}

void write_optional_time(Writer& w, const std::optional<u128>& t) {
  w.optional(t, [&](u128 v) { w.u128(v); });
}

// A JSON array of the strings in list order; an empty list gives [].
void write_strings(Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

}  // namespace

void write_run_status(Writer& w, WorkflowRunStatus status) { w.string(run_status_name(status)); }

namespace {

// The shared shape of a context, {"values": {name: value, ...}}, with the value writer supplied by
// the caller so write_context and write_run_state_with wrap values identically. The callback also
// receives the name, so a caller can write particular values differently.
void write_context_with(Writer& w, const WorkflowContext& context,
                        const std::function<void(Writer&, const std::string&, const nlohmann::json&)>& value) {
  w.begin_object();
  w.key("values");
  w.begin_object();
  for (const auto& [name, v] : context.values) {
    w.key(name);
    value(w, name, v);
  }
  w.end_object();
  w.end_object();
}

}  // namespace

void write_context(Writer& w, const WorkflowContext& context) {
  write_context_with(w, context, [](Writer& ww, const std::string&, const nlohmann::json& v) { ww.value(v); });
}

// Writes all ten keys, optional ones included, in the order of read_node_run_state's field table;
// an unset optional goes through Writer::optional instead of being left out.
void write_node_run_state(Writer& w, const NodeRunState& state) {
  w.begin_object();
  w.key("node_id");
  w.string(state.node_id);
  w.key("status");
  w.string(node_status_name(state.status));
  w.key("attempts");
  w.u64(state.attempts);
  w.key("started_at");
  write_optional_time(w, state.started_at);
  w.key("completed_at");
  write_optional_time(w, state.completed_at);
  w.key("last_error");
  write_optional_string(w, state.last_error);
  w.key("output_key");
  w.string(state.output_key);
  w.key("output");
  w.optional(state.output, [&](const nlohmann::json& v) { w.value(v); });
  w.key("activated_incoming");
  write_strings(w, state.activated_incoming);
  w.key("session_id");
  write_optional_string(w, state.session_id);
  w.end_object();
}

// Key order matches read_intervention's table; created_at is written for every request, while
// response and resolved_at go through Writer::optional.
void write_intervention(Writer& w, const InterventionRequest& intervention) {
  w.begin_object();
  w.key("id");
  w.string(intervention.id);
  w.key("workflow_id");
  w.string(intervention.workflow_id);
  w.key("run_id");
  w.string(intervention.run_id);
  w.key("node_id");
  w.string(intervention.node_id);
  w.key("prompt");
  w.string(intervention.prompt);
  w.key("reason");
  w.string(intervention.reason);
  w.key("response");
  write_optional_string(w, intervention.response);
  w.key("status");
  w.string(intervention_status_name(intervention.status));
  w.key("created_at");
  w.u128(intervention.created_at);
  w.key("resolved_at");
  write_optional_time(w, intervention.resolved_at);
  w.end_object();
}

namespace {

void write_interventions(Writer& w, const std::vector<InterventionRequest>& interventions) {
  w.begin_array();
  for (const auto& i : interventions) write_intervention(w, i);
  w.end_array();
}

}  // namespace

// The default parts, in RunStatePartWriters' member order: the input unchanged, each context value
// unchanged, each node through write_node_run_state. serialize and serialize_pretty both come here
// and differ only in writer style.
void write_run_state(Writer& w, const WorkflowRunState& state) {
  write_run_state_with(
      w, state,
      {[](Writer& ww, const nlohmann::json& v) { ww.value(v); },
       [](Writer& ww, const std::string&, const nlohmann::json& v) { ww.value(v); },
       [](Writer& ww, const std::string&, const NodeRunState& node) { write_node_run_state(ww, node); }});
}

// The ten keys and their order are fixed and match read_run_state's table; only the three parts
// come from the caller. For the text to read back, what a part writes must still parse where the
// reader expects it, such as a full node state object for each node_states member.
void write_run_state_with(Writer& w, const WorkflowRunState& state, const RunStatePartWriters& parts) {
  w.begin_object();
  w.key("workflow_id");
  w.string(state.workflow_id);
  w.key("run_id");
  w.string(state.run_id);
  w.key("status");
  write_run_status(w, state.status);
  w.key("created_at");
  w.u128(state.created_at);
  w.key("updated_at");
  w.u128(state.updated_at);
  w.key("input");
  parts.input(w, state.input);
  w.key("context");
  write_context_with(w, state.context, parts.context_value);
  w.key("node_states");
  w.begin_object();
  for (const auto& [id, node] : state.node_states) {
    w.key(id);
    // The node's id is written twice: here as the map key, and inside the node object as node_id.
    parts.node_state(w, id, node);
  }
  w.end_object();
  w.key("pending_interventions");
  write_interventions(w, state.pending_interventions);
  w.key("failed_nodes");
  write_strings(w, state.failed_nodes);
  w.end_object();
}

std::string serialize(const WorkflowRunState& state) {
  Writer w(json::Style::kCompact);
  write_run_state(w, state);
  return w.take();
}

std::string serialize_pretty(const WorkflowRunState& state) {
  Writer w(json::Style::kPretty);
  write_run_state(w, state);
  return w.take();
}

std::string serialize_interventions_pretty(const std::vector<InterventionRequest>& interventions) {
  Writer w(json::Style::kPretty);
  write_interventions(w, interventions);
  return w.take();
}

// ---- Reading -------------------------------------------------------------------------------

namespace {

// Builds a required field that reads one name from `names` and stores its position cast to E, so
// the name at index 2 becomes the enumerator with value 2. The lambda captures `names` and `out`
// by reference, so both must outlive the field; here they are the name tables and a member of the
// record being read.
template <std::size_t N, class E>
json::Field variant_field(std::string_view name, const std::array<std::string_view, N>& names, E& out) {
  return json::Field{name, FieldKind::kRequired, [&names, &out](Reader& r) -> ReadResult<void> {
                       auto index = json::read_variant(r, names);
                       if (!index) return std::unexpected(index.error());
                       out = static_cast<E>(*index);
                       return {};
                     }};
}

}  // namespace

ReadResult<WorkflowContext> read_context(Reader& r) {
  WorkflowContext context;
  const json::Field fields[] = {
      {"values", FieldKind::kDefault,
       [&](Reader& rr) {
         // Clears first so the map holds only what the text names; a name given twice keeps its
         // last value through insert_or_assign. When "values" is absent the map stays empty.
         context.values.clear();
         return json::read_map(rr, [&](Reader& rv, std::string&& name) -> ReadResult<void> {
           auto value = rv.read_value();
           if (!value) return std::unexpected(value.error());
           context.values.insert_or_assign(std::move(name), std::move(*value));
           return {};
         });
       }},
  };
  if (auto e = json::read_record(r, {"struct WorkflowContext", "struct WorkflowContext with 1 element"},
                                 fields);
      !e) {
    return std::unexpected(e.error());
  }
  return context;
}

// An unknown status name fails through variant_field; activated_incoming keeps its initial value
// when absent, and the kOptional fields may be missing.
ReadResult<NodeRunState> read_node_run_state(Reader& r) {
  NodeRunState s;
  const json::Field fields[] = {
      json::field("node_id", FieldKind::kRequired, s.node_id),
      variant_field("status", kNodeStatusNames, s.status),
      json::field("attempts", FieldKind::kRequired, s.attempts),
      json::field("started_at", FieldKind::kOptional, s.started_at),
      json::field("completed_at", FieldKind::kOptional, s.completed_at),
      json::field("last_error", FieldKind::kOptional, s.last_error),
      json::field("output_key", FieldKind::kRequired, s.output_key),
      json::field("output", FieldKind::kOptional, s.output),
      json::field("activated_incoming", FieldKind::kDefault, s.activated_incoming),
      json::field("session_id", FieldKind::kOptional, s.session_id),
  };
  if (auto e = json::read_record(r, {"struct NodeRunState", "struct NodeRunState with 10 elements"},
                                 fields);
      !e) {
    return std::unexpected(e.error());
  }
  return s;
}

ReadResult<InterventionRequest> read_intervention(Reader& r) {
  InterventionRequest i;
  const json::Field fields[] = {
      json::field("id", FieldKind::kRequired, i.id),
      json::field("workflow_id", FieldKind::kRequired, i.workflow_id),
      json::field("run_id", FieldKind::kRequired, i.run_id),
      json::field("node_id", FieldKind::kRequired, i.node_id),
      json::field("prompt", FieldKind::kRequired, i.prompt),
      json::field("reason", FieldKind::kRequired, i.reason),
      json::field("response", FieldKind::kOptional, i.response),
      variant_field("status", kInterventionStatusNames, i.status),
      json::field("created_at", FieldKind::kRequired, i.created_at),
      json::field("resolved_at", FieldKind::kOptional, i.resolved_at),
  };
  if (auto e = json::read_record(
          r, {"struct InterventionRequest", "struct InterventionRequest with 10 elements"}, fields);
      !e) {
    return std::unexpected(e.error());
  }
  return i;
}

// Every key is required except pending_interventions and failed_nodes, which keep their initial
// values when absent.
ReadResult<WorkflowRunState> read_run_state(Reader& r) {
  WorkflowRunState s;
  const json::Field fields[] = {
      json::field("workflow_id", FieldKind::kRequired, s.workflow_id),
      json::field("run_id", FieldKind::kRequired, s.run_id),
      variant_field("status", kRunStatusNames, s.status),
      json::field("created_at", FieldKind::kRequired, s.created_at),
      json::field("updated_at", FieldKind::kRequired, s.updated_at),
      json::field("input", FieldKind::kRequired, s.input),
      {"context", FieldKind::kRequired,
       [&](Reader& rr) -> ReadResult<void> {
         // Goes through read_context, so a fault inside the context keeps its own position.
         auto context = read_context(rr);
         if (!context) return std::unexpected(context.error());
         s.context = std::move(*context);
         return {};
       }},
      {"node_states", FieldKind::kRequired,
       [&](Reader& rr) {
         // Cleared and refilled like the context values; a node id given twice keeps the last
         // state read.
         s.node_states.clear();
         return json::read_map(rr, [&](Reader& rv, std::string&& id) -> ReadResult<void> {
           auto node = read_node_run_state(rv);
           if (!node) return std::unexpected(node.error());
           s.node_states.insert_or_assign(std::move(id), std::move(*node));
           return {};
         });
       }},
      {"pending_interventions", FieldKind::kDefault,
       [&](Reader& rr) {
         s.pending_interventions.clear();
         return json::read_seq(rr, [&](Reader& ri) -> ReadResult<void> {
           auto intervention = read_intervention(ri);
           if (!intervention) return std::unexpected(intervention.error());
           s.pending_interventions.push_back(std::move(*intervention));
           return {};
         });
       }},
      json::field("failed_nodes", FieldKind::kDefault, s.failed_nodes),
  };
  if (auto e = json::read_record(r, {"struct WorkflowRunState", "struct WorkflowRunState with 10 elements"},
                                 fields);
      !e) {
    return std::unexpected(e.error());
  }
  return s;
}

// Uses kRunStateDepthLimit because the state wraps its stored values in levels of its own. Errors
// from reading and from finish both come back as positioned text, and finish runs only after a
// successful read.
std::expected<WorkflowRunState, std::string> deserialize_run_state(std::string_view text) {
  Reader r(text, kRunStateDepthLimit);
  auto state = read_run_state(r);
  if (!state) return std::unexpected(state.error().text());
  if (auto e = r.finish(); !e) return std::unexpected(e.error().text());
  return std::move(*state);
}

}  // namespace ovra::workflow
