/*
 * Parses a start request by pointing the shared record reader at the request's own members:
 * workflow_id must be present, and input keeps its {} initialiser when absent.
 */
#include "workflow/records/request.hpp"

#include "json/reader.hpp"
#include "json/record.hpp"

namespace ovra::workflow {

std::expected<WorkflowRequest, std::string> deserialize_workflow_request(std::string_view text) {
  WorkflowRequest request;
  const json::Field fields[] = {
      json::field("workflow_id", json::FieldKind::kRequired, request.workflow_id),
      json::field("input", json::FieldKind::kDefault, request.input),
  };
  json::Reader r(text);
  auto read = json::read_record(r, {"struct WorkflowRequest", "struct WorkflowRequest with 2 elements"}, fields);
  // finish runs only after a good read, so the first fault is the one reported.
  if (read) read = r.finish();
  if (!read) return std::unexpected(read.error().text());
  return request;
}

}  // namespace ovra::workflow
