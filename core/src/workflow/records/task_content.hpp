#pragma once
// Reading a task from buffered values: the inline task that a node carries among the
// members set aside for its kind. The rules are those of a registered task, except that
// an over-long array is refused with "invalid length {n}, expected {m} elements in
// sequence", a target's array form may name its type by index, and a failure policy of
// another JSON kind is refused with "expected string or map".

#include <expected>
#include <string>

#include "workflow/records/content.hpp"
#include "workflow/records/task.hpp"

namespace ovra::workflow {

// Reads a task from a map or a nine-element sequence; a plain message on failure.
std::expected<TaskDefinition, std::string> task_definition_from_content(const Content& value);

// Reads the "value" member of a target of the given type into `target`.
std::expected<void, std::string> task_target_value_from_content(const Content& value,
                                                                TaskTarget::Type type,
                                                                TaskTarget& target);

}  // namespace ovra::workflow
