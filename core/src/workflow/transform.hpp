#pragma once
// Named transforms: functions from one JSON value to another that transform nodes and a
// task's input and output transforms apply by name.

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace ovra::workflow {

// One transform. Held shared by the runtime; implementations must be safe to call from
// any thread.
class WorkflowTransform {
 public:
  virtual ~WorkflowTransform() = default;

  // Returns a new value made from `input` (which it only reads), or an error text that
  // counts as the failure of the node attempt that applied it.
  virtual std::expected<nlohmann::json, std::string> apply(const nlohmann::json& input) const = 0;
};

// The built-in transform registered as "identity": a copy of its input. Never fails.
std::shared_ptr<const WorkflowTransform> identity_transform();

// The built-in transform registered as "extract_content": the value of the input's member
// "content" (whatever it holds, null included) when the input is an object that has one,
// else a copy of the input. Never fails.
std::shared_ptr<const WorkflowTransform> extract_content_transform();

}  // namespace ovra::workflow
