/*
 * Converts task definitions, their targets and the retry and failure policies to and from JSON
 * text. The writers emit every key in a fixed order and write an absent optional as null. The
 * readers describe each record as a table of fields handed to json::read_record, so the same table
 * accepts either the object form or the array form. Some fields bind straight to a member; others
 * go through a lambda that parses a nested record. deserialize_task_definition reads one task,
 * then calls finish on the reader.
 */
#include "workflow/records/task.hpp"

#include <utility>

#include "json/record.hpp"
#include "workflow/records/adjacent_tag.hpp"
#include "workflow/records/task_content.hpp"

namespace ovra::workflow {

using json::FieldKind;
using json::Reader;
using json::ReadResult;
using json::Writer;

// The enum value indexes the names array directly, so the enumerators and kFailurePolicyNames must
// stay in the same order: kContinueBestEffort (0) gives "continue_best_effort".
std::string_view failure_policy_name(FailurePolicy policy) {
  return kFailurePolicyNames[static_cast<std::size_t>(policy)];
}

std::string_view task_target_name(TaskTarget::Type type) {
  return kTaskTargetNames[static_cast<std::size_t>(type)];
}

// Only the member matching `type` is filled; capabilities stays empty here, as agent_id does in
// with_capabilities.
TaskTarget TaskTarget::agent(std::string id) {
  TaskTarget t;
  t.type = Type::kAgentId;
  t.agent_id = std::move(id);
  return t;
}

TaskTarget TaskTarget::with_capabilities(std::vector<std::string> capabilities) {
  TaskTarget t;
  t.type = Type::kCapabilities;
  t.capabilities = std::move(capabilities);
  return t;
}

// ---- Writing -------------------------------------------------------------------------------

namespace {

// Writes the string, or null when it is absent, so the key is always present.
void write_optional_string(Writer& w, const std::optional<std::string>& s) {
  w.optional(s, [&](const std::string& v) { w.string(v); });
}

}  // namespace

void write_retry_policy(Writer& w, const std::optional<RetryPolicy>& policy) {
  w.optional(policy, [&](const RetryPolicy& p) {
    w.begin_object();
    w.key("max_attempts");
    w.u64(p.max_attempts);
    w.end_object();
  });
}

void write_failure_policy(Writer& w, const std::optional<FailurePolicy>& policy) {
  w.optional(policy, [&](FailurePolicy p) { w.string(failure_policy_name(p)); });
}

// The shape of "value" follows the type: capabilities {"a","b"} is written as
// {"type":"capabilities","value":["a","b"]}, and agent "x" as {"type":"agent_id","value":"x"}.
void write_task_target(Writer& w, const TaskTarget& target) {
  w.begin_object();
  w.key("type");
  w.string(task_target_name(target.type));
  w.key("value");
  if (target.type == TaskTarget::Type::kAgentId) {
    w.string(target.agent_id);
  } else {
    w.begin_array();
    for (const auto& c : target.capabilities) w.string(c);
    w.end_array();
  }
  w.end_object();
}

void write_task_definition(Writer& w, const TaskDefinition& task) {
  w.begin_object();
  w.key("id");
  w.string(task.id);
  w.key("target");
  write_task_target(w, task.target);
  w.key("prompt");
  w.string(task.prompt);
  w.key("input_bindings");
  w.begin_object();
  // input_bindings is a std::map, so the bindings come out in key byte order whatever order they
  // were read in.
  for (const auto& [name, path] : task.input_bindings) {
    w.key(name);
    w.string(path);
  }
  w.end_object();
  w.key("input_transform");
  write_optional_string(w, task.input_transform);
  w.key("output_transform");
  write_optional_string(w, task.output_transform);
  w.key("output_key");
  write_optional_string(w, task.output_key);
  w.key("retry_policy");
  write_retry_policy(w, task.retry_policy);
  w.key("failure_policy");
  write_failure_policy(w, task.failure_policy);
  w.end_object();
}

std::string serialize(const TaskDefinition& task) {
  Writer w(json::Style::kCompact);
  write_task_definition(w, task);
  return w.take();
}

std::string serialize_pretty(const TaskDefinition& task) {
  Writer w(json::Style::kPretty);
  write_task_definition(w, task);
  return w.take();
}

// ---- Reading -------------------------------------------------------------------------------

ReadResult<void> read_optional_retry_policy(Reader& r, std::optional<RetryPolicy>& out) {
  // A JSON null is consumed and clears `out`. Any other value must be a RetryPolicy record.
  auto is_null = r.read_null_if_present();
  if (!is_null) return std::unexpected(is_null.error());
  if (*is_null) {
    out.reset();
    return {};
  }
  RetryPolicy policy;
  // The two texts name the expected object form and the one-element array form in error messages.
  const json::Field fields[] = {json::field("max_attempts", FieldKind::kRequired, policy.max_attempts)};
  if (auto e = json::read_record(r, {"struct RetryPolicy", "struct RetryPolicy with 1 element"}, fields);
      !e) {
    return e;
  }
  // `out` is assigned only after the whole record has read, so a failed read leaves it as it was.
  out = policy;
  return {};
}

ReadResult<void> read_optional_failure_policy(Reader& r, std::optional<FailurePolicy>& out) {
  auto is_null = r.read_null_if_present();
  if (!is_null) return std::unexpected(is_null.error());
  if (*is_null) {
    out.reset();
    return {};
  }
  // read_variant returns the position of the name in kFailurePolicyNames, which the cast maps back
  // through the shared order.
  auto index = json::read_variant(r, kFailurePolicyNames);
  if (!index) return std::unexpected(index.error());
  out = static_cast<FailurePolicy>(*index);
  return {};
}

ReadResult<TaskTarget> read_task_target(Reader& r) {
  TaskTarget target;
  // Both target types carry a value, so the tag alone is never enough. Each callback sets `type`
  // before filling the member, so the value lands in the member that type selects.
  const AdjacentlyTagged shape{
      .expecting = "adjacently tagged enum TaskTarget",
      .names = kTaskTargetNames,
      .needs_value = [](std::size_t) { return true; },
      .read_value = [&](Reader& rr, std::size_t index) -> ReadResult<void> {
        target.type = static_cast<TaskTarget::Type>(index);
        if (target.type == TaskTarget::Type::kAgentId) return json::read_into(rr, target.agent_id);
        return json::read_into(rr, target.capabilities);
      },
      .value_from_content = [&](const Content& value, std::size_t index) {
        target.type = static_cast<TaskTarget::Type>(index);
        return task_target_value_from_content(value, target.type, target);
      },
  };
  // The returned index is not needed, because the callbacks have already stored the type in
  // `target`.
  auto index = read_adjacently_tagged(r, shape);
  if (!index) return std::unexpected(index.error());
  return target;
}

ReadResult<TaskDefinition> read_task_definition(Reader& r) {
  TaskDefinition task;
  const json::Field fields[] = {
      json::field("id", FieldKind::kRequired, task.id),
      {"target", FieldKind::kRequired,
       [&](Reader& rr) -> ReadResult<void> {
         auto t = read_task_target(rr);
         if (!t) return std::unexpected(t.error());
         task.target = std::move(*t);
         return {};
       }},
      json::field("prompt", FieldKind::kRequired, task.prompt),
      {"input_bindings", FieldKind::kDefault,
       [&](Reader& rr) {
         // Clearing first leaves only the entries read here, and insert_or_assign keeps the last
         // path when a name repeats.
         task.input_bindings.clear();
         return json::read_map(rr, [&](Reader& rv, std::string&& name) -> ReadResult<void> {
           auto path = rv.read_string();
           if (!path) return std::unexpected(path.error());
           task.input_bindings.insert_or_assign(std::move(name), std::move(*path));
           return {};
         });
       }},
      json::field("input_transform", FieldKind::kOptional, task.input_transform),
      json::field("output_transform", FieldKind::kOptional, task.output_transform),
      json::field("output_key", FieldKind::kOptional, task.output_key),
      {"retry_policy", FieldKind::kOptional,
       [&](Reader& rr) { return read_optional_retry_policy(rr, task.retry_policy); }},
      {"failure_policy", FieldKind::kOptional,
       [&](Reader& rr) { return read_optional_failure_policy(rr, task.failure_policy); }},
  };
  // The array form must list the nine fields in the order of the table above.
  if (auto e = json::read_record(r, {"struct TaskDefinition", "struct TaskDefinition with 9 elements"},
                                 fields);
      !e) {
    return std::unexpected(e.error());
  }
  return task;
}

std::expected<TaskDefinition, std::string> deserialize_task_definition(std::string_view text) {
  Reader r(text);
  auto task = read_task_definition(r);
  if (!task) return std::unexpected(task.error().text());
  // finish fails when anything other than white space follows the task, so "{...} x" is rejected
  // even though the task itself read.
  if (auto e = r.finish(); !e) return std::unexpected(e.error().text());
  return std::move(*task);
}

}  // namespace ovra::workflow
