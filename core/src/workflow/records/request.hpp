#pragma once
// The start request of a run: which registered workflow to run, and with what input.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovra::workflow {

// Plain value.
struct WorkflowRequest {
  std::string workflow_id;
  nlohmann::json input = nlohmann::json::object();  // any JSON value; {} when not given
};

// Reads a start request from a whole text: an object with "workflow_id" (required) and
// "input" (default {}), other keys skipped, or the array [workflow_id, input?]. Returns
// the request, or the reader's message with its position, e.g.
// "missing field `workflow_id` at line 1 column 12" (the caller frames it).
std::expected<WorkflowRequest, std::string> deserialize_workflow_request(std::string_view text);

}  // namespace ovra::workflow
