/*
 * Writes workflow definitions, nodes, edges and transitions as JSON, and reads them back with
 * positioned errors. Node reading has two phases. Members shared by every kind are read directly,
 * while all others, "kind" included, are buffered as Content; after the node's closing brace,
 * read_kind picks the kind and reads the buffered members as that kind's fields. Edges and the
 * definition go through json::read_record, and transitions through read_adjacently_tagged.
 * deserialize_workflow_definition reads one definition and then requires r.finish() to succeed.
 */
#include "workflow/records/definition.hpp"

#include <utility>

#include <fmt/format.h>

#include "json/record.hpp"
#include "workflow/records/adjacent_tag.hpp"
#include "workflow/records/content.hpp"
#include "workflow/records/task_content.hpp"

namespace ovra::workflow {

using json::FieldKind;
using json::Reader;
using json::ReadResult;
using json::Writer;

std::string_view node_kind_name(WorkflowNodeKind kind) {
  // The table is indexed by enum value, so kNodeKindNames must list the kinds in WorkflowNodeKind
  // order; read_kind casts the index back the same way.
  return kNodeKindNames[static_cast<std::size_t>(kind)];
}

std::string_view transition_name(WorkflowEdgeTransition::Type type) {
  // The same index correspondence holds between kTransitionNames and WorkflowEdgeTransition::Type.
  return kTransitionNames[static_cast<std::size_t>(type)];
}

// ---- Writing -------------------------------------------------------------------------------

namespace {

void write_optional_string(Writer& w, const std::optional<std::string>& s) {
  w.optional(s, [&](const std::string& v) { w.string(v); });
}

void write_transition(Writer& w, const WorkflowEdgeTransition& t) {
  w.begin_object();
  w.key("type");
  w.string(transition_name(t.type));
  // Only a condition has a value; the other transitions leave the key out.
  if (t.type == WorkflowEdgeTransition::Type::kCondition) {
    w.key("value");
    w.string(t.condition);
  }
  w.end_object();
}

}  // namespace

void write_node(Writer& w, const WorkflowNodeDefinition& node) {
  w.begin_object();
  w.key("id");
  w.string(node.id);
  w.key("kind");
  w.string(node_kind_name(node.kind));
  // Only the members of the node's own kind are written, and a join writes none; the reader
  // ignores members that belong to other kinds.
  switch (node.kind) {
    case WorkflowNodeKind::kTask:
      w.key("task_id");
      write_optional_string(w, node.task_id);
      w.key("task");
      w.optional(node.task, [&](const TaskDefinition& t) { write_task_definition(w, t); });
      break;
    case WorkflowNodeKind::kDecision:
      w.key("condition");
      w.string(node.condition);
      break;
    case WorkflowNodeKind::kHumanGate:
      w.key("prompt");
      w.string(node.prompt);
      break;
    case WorkflowNodeKind::kTransform:
      w.key("transform_id");
      w.string(node.transform_id);
      w.key("input_key");
      write_optional_string(w, node.input_key);
      break;
    case WorkflowNodeKind::kJoin:
      break;
  }
  // The shared tail is written after the kind's members for every node.
  w.key("output_key");
  write_optional_string(w, node.output_key);
  w.key("retry_policy");
  write_retry_policy(w, node.retry_policy);
  w.key("failure_policy");
  write_failure_policy(w, node.failure_policy);
  w.end_object();
}

void write_edge(Writer& w, const WorkflowEdgeDefinition& edge) {
  w.begin_object();
  w.key("from");
  w.string(edge.from);
  w.key("to");
  w.string(edge.to);
  w.key("transition");
  write_transition(w, edge.transition);
  w.end_object();
}

void write_workflow_definition(Writer& w, const WorkflowDefinition& definition) {
  w.begin_object();
  w.key("id");
  w.string(definition.id);
  w.key("name");
  w.string(definition.name);
  w.key("nodes");
  w.begin_array();
  // Nodes and edges are written in vector order, which is the order the reader rebuilds them in.
  for (const auto& node : definition.nodes) write_node(w, node);
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const auto& edge : definition.edges) write_edge(w, edge);
  w.end_array();
  w.key("retry_policy");
  write_retry_policy(w, definition.retry_policy);
  w.key("failure_policy");
  write_failure_policy(w, definition.failure_policy);
  w.end_object();
}

std::string serialize(const WorkflowDefinition& definition) {
  // serialize and serialize_pretty share one writer path and differ only in style.
  Writer w(json::Style::kCompact);
  write_workflow_definition(w, definition);
  return w.take();
}

std::string serialize_pretty(const WorkflowDefinition& definition) {
  Writer w(json::Style::kPretty);
  write_workflow_definition(w, definition);
  return w.take();
}

// ---- Reading -------------------------------------------------------------------------------

namespace {

using Status = std::expected<void, std::string>;

// Builds the node's kind from the members set aside while reading the node object, in
// reading order. "kind" is read first (it may name the variant or give its index); the
// remaining members are then read as that variant's fields, members it does not know
// (the fields of other kinds included) being ignored.
Status read_kind(const Content& set_aside, WorkflowNodeDefinition& node) {
  // `tag` stays empty until "kind" is seen, which lets both a repeated and a missing kind be
  // detected in one pass.
  std::optional<std::size_t> tag;
  Content fields;
  fields.kind = Content::Kind::kMap;
  for (std::size_t i = 0; i < set_aside.keys.size(); ++i) {
    if (set_aside.keys[i] == "kind") {
      if (tag) return std::unexpected(std::string("duplicate field `kind`"));
      // The kind may be given by name or by index, through identifier_from_content.
      auto index = identifier_from_content(set_aside.items[i], kNodeKindNames);
      if (!index) return std::unexpected(std::move(index.error()));
      tag = *index;
    } else {
      // Every other buffered member is copied in reading order, repeats included, so
      // read_content_record can still refuse repeated fields of the chosen kind.
      fields.keys.push_back(set_aside.keys[i]);
      fields.items.push_back(set_aside.items[i]);
    }
  }
  if (!tag) return std::unexpected(std::string("missing field `kind`"));
  // The cast is sound because identifier_from_content only returns indices below the size of
  // kNodeKindNames.
  node.kind = static_cast<WorkflowNodeKind>(*tag);

  // The field readers capture `node` by reference and are used only within this call.
  std::vector<ContentField> variant;
  switch (node.kind) {
    case WorkflowNodeKind::kTask:
      variant.push_back({"task_id", FieldKind::kOptional,
                         [&](const Content& v) { return assign_optional_string(v, node.task_id); }});
      variant.push_back({"task", FieldKind::kOptional, [&](const Content& v) -> Status {
                           // An explicit null clears the inline task.
                           if (v.is_null()) {
                             node.task.reset();
                             return {};
                           }
                           auto task = task_definition_from_content(v);
                           if (!task) return std::unexpected(std::move(task.error()));
                           node.task = std::move(*task);
                           return {};
                         }});
      break;
    case WorkflowNodeKind::kDecision:
      variant.push_back({"condition", FieldKind::kRequired,
                         [&](const Content& v) { return assign_string(v, node.condition); }});
      break;
    case WorkflowNodeKind::kHumanGate:
      variant.push_back({"prompt", FieldKind::kRequired,
                         [&](const Content& v) { return assign_string(v, node.prompt); }});
      break;
    case WorkflowNodeKind::kTransform:
      variant.push_back({"transform_id", FieldKind::kRequired,
                         [&](const Content& v) { return assign_string(v, node.transform_id); }});
      variant.push_back({"input_key", FieldKind::kOptional,
                         [&](const Content& v) { return assign_optional_string(v, node.input_key); }});
      break;
    case WorkflowNodeKind::kJoin:
      // A join has no fields, so every buffered member other than "kind" is ignored without being
      // checked.
      return {};
  }
  // Members that the chosen kind does not know, such as another kind's fields, are skipped by
  // read_content_record.
  return read_content_record(fields, "struct variant", "struct variant", variant);
}

json::ReadError duplicate(Reader& r, std::string_view name) {
  r.peek_ws();  // the error stands where the colon would be read
  return r.error(fmt::format("duplicate field `{}`", name));
}

}  // namespace

ReadResult<WorkflowNodeDefinition> read_node(Reader& r) {
  if (auto e = r.enter_object("struct WorkflowNodeDefinition"); !e) return std::unexpected(e.error());
  WorkflowNodeDefinition node;
  // Only these four members are tracked as they are read; everything else is buffered, and its
  // repeats are found later in read_kind.
  bool seen_id = false, seen_output_key = false, seen_retry = false, seen_failure = false;
  Content set_aside;
  set_aside.kind = Content::Kind::kMap;
  while (true) {
    auto key = r.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const std::string& name = **key;
    bool* seen = nullptr;
    if (name == "id") seen = &seen_id;
    else if (name == "output_key") seen = &seen_output_key;
    else if (name == "retry_policy") seen = &seen_retry;
    else if (name == "failure_policy") seen = &seen_failure;
    // A repeated shared member is refused before its colon is read.
    if (seen && *seen) return std::unexpected(duplicate(r, name));
    if (auto e = r.object_colon(); !e) return std::unexpected(e.error());
    // `done` starts out as success, so the buffering branch passes the check below.
    ReadResult<void> done;
    if (seen) {
      *seen = true;
      if (name == "id") done = json::read_into(r, node.id);
      else if (name == "output_key") done = json::read_into(r, node.output_key);
      else if (name == "retry_policy") done = read_optional_retry_policy(r, node.retry_policy);
      else done = read_optional_failure_policy(r, node.failure_policy);
    } else {
      // A buffered member keeps no position, which is why faults found in read_kind are reported
      // at the node's closing brace.
      auto value = read_content(r);
      if (!value) return std::unexpected(value.error());
      set_aside.keys.push_back(name);
      set_aside.items.push_back(std::move(*value));
    }
    if (!done) return std::unexpected(done.error());
  }
  // Faults found from here on are reported after the node's closing brace.
  if (auto e = r.leave_object(); !e) return std::unexpected(e.error());
  // The missing id is checked before the kind, so an object lacking both reports the id.
  if (!seen_id) return std::unexpected(r.error("missing field `id`"));
  if (auto e = read_kind(set_aside, node); !e) return std::unexpected(r.error(std::move(e.error())));
  return node;
}

ReadResult<std::vector<WorkflowNodeDefinition>> read_nodes(Reader& r) {
  std::vector<WorkflowNodeDefinition> nodes;
  // Each element of the sequence is read by read_node, and the first failure ends the whole read.
  auto done = json::read_seq(r, [&](Reader& rr) -> ReadResult<void> {
    auto node = read_node(rr);
    if (!node) return std::unexpected(node.error());
    nodes.push_back(std::move(*node));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return nodes;
}

ReadResult<WorkflowEdgeTransition> read_transition(Reader& r) {
  // These messages are indexed by variant index, so they serve only the three transitions other
  // than kCondition.
  static constexpr std::array<std::string_view, 3> kUnitExpecting = {
      "unit variant WorkflowEdgeTransition::Always", "unit variant WorkflowEdgeTransition::OnSuccess",
      "unit variant WorkflowEdgeTransition::OnFailure"};
  constexpr auto kCondition = static_cast<std::size_t>(WorkflowEdgeTransition::Type::kCondition);
  WorkflowEdgeTransition transition;
  // The callbacks fill transition.condition through the captured reference, and the type is set
  // from the returned index afterwards.
  const AdjacentlyTagged shape{
      .expecting = "adjacently tagged enum WorkflowEdgeTransition",
      .names = kTransitionNames,
      .needs_value = [](std::size_t index) { return index == kCondition; },
      .read_value = [&](Reader& rr, std::size_t index) -> ReadResult<void> {
        if (index == kCondition) return json::read_into(rr, transition.condition);
        // The transitions without a value take only null.
        auto is_null = rr.read_null_if_present();
        if (!is_null) return std::unexpected(is_null.error());
        // For example, {"type":"always","value":null} is accepted, while "value":0 fails with
        // "expected unit variant WorkflowEdgeTransition::Always".
        if (!*is_null) return std::unexpected(rr.invalid_type(kUnitExpecting[index]));
        return {};
      },
      .value_from_content = [&](const Content& value, std::size_t index) -> Status {
        if (index == kCondition) return assign_string(value, transition.condition);
        // A buffered value follows the same rules as a value read in place: a string for a
        // condition, null for the others.
        if (!value.is_null()) return std::unexpected(content_invalid_type(value, kUnitExpecting[index]));
        return {};
      },
  };
  auto index = read_adjacently_tagged(r, shape);
  if (!index) return std::unexpected(index.error());
  transition.type = static_cast<WorkflowEdgeTransition::Type>(*index);
  return transition;
}

ReadResult<std::vector<WorkflowEdgeDefinition>> read_edges(Reader& r) {
  std::vector<WorkflowEdgeDefinition> edges;
  auto done = json::read_seq(r, [&](Reader& rr) -> ReadResult<void> {
    WorkflowEdgeDefinition edge;
    const json::Field fields[] = {
        json::field("from", FieldKind::kRequired, edge.from),
        json::field("to", FieldKind::kRequired, edge.to),
        {"transition", FieldKind::kRequired,
         [&](Reader& rt) -> ReadResult<void> {
           auto t = read_transition(rt);
           if (!t) return std::unexpected(t.error());
           edge.transition = std::move(*t);
           return {};
         }},
    };
    if (auto e = json::read_record(
            rr, {"struct WorkflowEdgeDefinition", "struct WorkflowEdgeDefinition with 3 elements"}, fields);
        !e) {
      return e;
    }
    // The edge is appended only after all three of its fields have read successfully.
    edges.push_back(std::move(edge));
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return edges;
}

ReadResult<WorkflowDefinition> read_workflow_definition(Reader& r) {
  WorkflowDefinition definition;
  const json::Field fields[] = {
      json::field("id", FieldKind::kRequired, definition.id),
      json::field("name", FieldKind::kRequired, definition.name),
      {"nodes", FieldKind::kDefault,
       [&](Reader& rr) -> ReadResult<void> {
         auto nodes = read_nodes(rr);
         if (!nodes) return std::unexpected(nodes.error());
         definition.nodes = std::move(*nodes);
         return {};
       }},
      {"edges", FieldKind::kDefault,
       [&](Reader& rr) -> ReadResult<void> {
         auto edges = read_edges(rr);
         if (!edges) return std::unexpected(edges.error());
         definition.edges = std::move(*edges);
         return {};
       }},
      {"retry_policy", FieldKind::kOptional,
       [&](Reader& rr) { return read_optional_retry_policy(rr, definition.retry_policy); }},
      {"failure_policy", FieldKind::kOptional,
       [&](Reader& rr) { return read_optional_failure_policy(rr, definition.failure_policy); }},
  };
  if (auto e = json::read_record(
          r, {"struct WorkflowDefinition", "struct WorkflowDefinition with 6 elements"}, fields);
      !e) {
    return std::unexpected(e.error());
  }
  return definition;
}

std::expected<WorkflowDefinition, std::string> deserialize_workflow_definition(std::string_view text) {
  Reader r(text);
  auto definition = read_workflow_definition(r);
  // Only the error's text is returned to the caller.
  if (!definition) return std::unexpected(definition.error().text());
  // finish runs only after a definition has been read in full, so any check it makes after the
  // document applies to successful reads alone.
  if (auto e = r.finish(); !e) return std::unexpected(e.error().text());
  return std::move(*definition);
}

}  // namespace ovra::workflow
