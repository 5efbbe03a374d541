/*
 * Turns buffered Content values into a TaskDefinition. task_definition_from_content gives
 * read_content_record one handler per member. Each handler writes into a local task captured by
 * reference, and the task is returned only if the whole record reads without error. The nested
 * readers for retry policy, failure policy, bindings and target follow the same pattern: they fill
 * an out-parameter and return a message text on failure. target_from_content first settles the
 * target's type and only then reads its payload through task_target_value_from_content, because
 * the payload's shape depends on that type.
 */
#include "workflow/records/task_content.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "json/unexpected.hpp"

namespace ovra::workflow {

namespace {

// Expected-text used in the length and type errors of both target forms.
constexpr std::string_view kTargetExpecting = "adjacently tagged enum TaskTarget";

using Status = std::expected<void, std::string>;

// Only the unsigned kind passes. A value held as signed is refused with an invalid-value message
// that quotes its number. Every other kind gets an invalid-type message.
std::expected<uint64_t, std::string> u64_from_content(const Content& value) {
  switch (value.kind) {
    case Content::Kind::kUnsigned: return value.unsigned_value;
    case Content::Kind::kSigned:
      return std::unexpected(
          json::invalid_value_message(json::Unexpected::signed_int(value.signed_value), "u64"));
    default: return std::unexpected(content_invalid_type(value, "u64"));
  }
}

// A null clears the option. Otherwise the policy is filled locally and copied to `out` only after
// the whole record has read, so a failure leaves `out` as it was.
Status read_retry_policy(const Content& value, std::optional<RetryPolicy>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  RetryPolicy policy;
  const ContentField fields[] = {
      {"max_attempts", json::FieldKind::kRequired, [&](const Content& v) -> Status {
         auto n = u64_from_content(v);
         if (!n) return std::unexpected(std::move(n.error()));
         policy.max_attempts = *n;
         return {};
       }},
  };
  if (auto e = read_content_record(value, "struct RetryPolicy", "struct RetryPolicy with 1 element",
                                   fields);
      !e) {
    return e;
  }
  out = policy;
  return {};
}

// A null clears the option. Otherwise the value must match one of kFailurePolicyNames, and the
// matched position becomes the enumerator, so that table's order must follow the enum's.
Status read_failure_policy(const Content& value, std::optional<FailurePolicy>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  auto index = enum_from_content(value, kFailurePolicyNames);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<FailurePolicy>(*index);
  return {};
}

// `out` is cleared before reading, so no earlier entries survive. A non-string value stops the
// read with the entries before it already inserted.
Status read_bindings(const Content& value, std::map<std::string, std::string>& out) {
  if (!value.is_map()) return std::unexpected(content_invalid_type(value, "a map"));
  out.clear();
  // `keys` and `items` run in parallel: key i belongs to item i.
  for (std::size_t i = 0; i < value.keys.size(); ++i) {
    auto s = string_from_content(value.items[i]);
    if (!s) return std::unexpected(std::move(s.error()));
    out.insert_or_assign(value.keys[i], std::move(*s));  // a repeated name keeps its last value
  }
  return {};
}

// The target's "type" member (name or single-key map) and its "value" member, in either
// order, other members skipped; or [type, value] where the type may also be an index.
std::expected<TaskTarget, std::string> target_from_content(const Content& value) {
  TaskTarget target;
  // The index comes from kTaskTargetNames, so that table must list names in enumerator order.
  auto set_type = [&](std::size_t index) { target.type = static_cast<TaskTarget::Type>(index); };
  if (value.is_seq()) {
    // An empty sequence fails with "invalid length 0" before any type is read.
    if (value.items.empty()) return std::unexpected(json::invalid_length_message(0, kTargetExpecting));
    auto index = identifier_from_content(value.items[0], kTaskTargetNames);
    if (!index) return std::unexpected(std::move(index.error()));
    set_type(*index);
    // The type is checked before the length, so ["agent_id"] reads its type and then fails with
    // invalid length 1.
    if (value.items.size() < 2) {
      return std::unexpected(json::invalid_length_message(1, kTargetExpecting));
    }
    // The payload is read before the excess-length check, so a bad payload's error wins over a
    // too-long sequence.
    if (auto e = task_target_value_from_content(value.items[1], target.type, target); !e) {
      return std::unexpected(std::move(e.error()));
    }
    // Example: a three-element sequence with a good type and payload fails with "invalid length 3,
    // expected 2 elements in sequence".
    if (value.items.size() > 2) {
      return std::unexpected(json::invalid_length_message(value.items.size(), "2 elements in sequence"));
    }
    return target;
  }
  if (!value.is_map()) return std::unexpected(content_invalid_type(value, kTargetExpecting));

  // Cursor shared by every call of next_relevant, so each call resumes after the last member it
  // returned.
  std::size_t next = 0;
  // Index of the next "type" or "value" member, or absent at the end.
  auto next_relevant = [&]() -> std::optional<std::size_t> {
    while (next < value.keys.size()) {
      const std::size_t i = next++;
      if (value.keys[i] == "type" || value.keys[i] == "value") return i;
    }
    return std::nullopt;
  };
  auto is_tag = [&](std::size_t i) { return value.keys[i] == "type"; };
  auto duplicate = [&](std::size_t i) {
    return std::unexpected(fmt::format("duplicate field `{}`", value.keys[i]));
  };

  // Whichever of "type" and "value" appears first decides the branch. A map with neither fails as
  // missing `type`.
  auto first = next_relevant();
  if (!first) return std::unexpected(std::string("missing field `type`"));
  if (is_tag(*first)) {
    auto index = enum_from_content(value.items[*first], kTaskTargetNames);
    if (!index) return std::unexpected(std::move(index.error()));
    set_type(*index);
    auto second = next_relevant();
    if (!second) return std::unexpected(std::string("missing field `value`"));
    // A second "type" before any "value" is reported as a duplicate of that second key.
    if (is_tag(*second)) return duplicate(*second);
    if (auto e = task_target_value_from_content(value.items[*second], target.type, target); !e) {
      return std::unexpected(std::move(e.error()));
    }
  } else {
    // The value came first, so its content is kept by index and parsed only after the type below
    // is known.
    auto second = next_relevant();
    if (!second) return std::unexpected(std::string("missing field `type`"));
    // Two "value" members before any "type" are reported as a duplicate `value`.
    if (!is_tag(*second)) return duplicate(*second);
    auto index = enum_from_content(value.items[*second], kTaskTargetNames);
    if (!index) return std::unexpected(std::move(index.error()));
    set_type(*index);
    if (auto e = task_target_value_from_content(value.items[*first], target.type, target); !e) {
      return std::unexpected(std::move(e.error()));
    }
  }
  // Any third relevant member fails. Example: {"type":…, "value":…, "type":…} gives "duplicate
  // field `type`". Other keys never reach this check.
  if (auto rest = next_relevant()) return duplicate(*rest);
  return target;
}

}  // namespace

Status task_target_value_from_content(const Content& value, TaskTarget::Type type,
                                      TaskTarget& target) {
  // An agent-id target takes a string. Every other type takes a sequence of strings as
  // capabilities.
  if (type == TaskTarget::Type::kAgentId) return assign_string(value, target.agent_id);
  if (!value.is_seq()) return std::unexpected(content_invalid_type(value, "a sequence"));
  // Cleared first so the list holds only this value's items. A non-string item stops the read with
  // the earlier items kept.
  target.capabilities.clear();
  for (const Content& item : value.items) {
    auto s = string_from_content(item);
    if (!s) return std::unexpected(std::move(s.error()));
    target.capabilities.push_back(std::move(*s));
  }
  return {};
}

std::expected<TaskDefinition, std::string> task_definition_from_content(const Content& value) {
  TaskDefinition task;
  using json::FieldKind;
  // input_bindings is kDefault rather than kOptional, because its map has no absent state of its
  // own.
  const ContentField fields[] = {
      {"id", FieldKind::kRequired, [&](const Content& v) { return assign_string(v, task.id); }},
      {"target", FieldKind::kRequired,
       [&](const Content& v) -> Status {
         auto t = target_from_content(v);
         if (!t) return std::unexpected(std::move(t.error()));
         task.target = std::move(*t);
         return {};
       }},
      {"prompt", FieldKind::kRequired, [&](const Content& v) { return assign_string(v, task.prompt); }},
      {"input_bindings", FieldKind::kDefault,
       [&](const Content& v) { return read_bindings(v, task.input_bindings); }},
      {"input_transform", FieldKind::kOptional,
       [&](const Content& v) { return assign_optional_string(v, task.input_transform); }},
      {"output_transform", FieldKind::kOptional,
       [&](const Content& v) { return assign_optional_string(v, task.output_transform); }},
      {"output_key", FieldKind::kOptional,
       [&](const Content& v) { return assign_optional_string(v, task.output_key); }},
      {"retry_policy", FieldKind::kOptional,
       [&](const Content& v) { return read_retry_policy(v, task.retry_policy); }},
      {"failure_policy", FieldKind::kOptional,
       [&](const Content& v) { return read_failure_policy(v, task.failure_policy); }},
  };
  // The two texts are the expected-descriptions that read_content_record uses for a wrong kind and
  // for a wrong sequence length.
  if (auto e = read_content_record(value, "struct TaskDefinition",
                                   "struct TaskDefinition with 9 elements", fields);
      !e) {
    return std::unexpected(std::move(e.error()));
  }
  return task;
}

}  // namespace ovra::workflow
