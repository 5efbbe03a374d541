#pragma once
// Interventions: the questions a run puts to a person (a human gate, or a node paused by
// its failure policy) and what an answer to a human gate yields.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "workflow/records/run_state.hpp"

namespace ovra::workflow {

// The reason of a human gate's intervention; any other reason marks a failure's.
inline constexpr std::string_view kHumanGateReason = "human_gate";

// A new pending intervention of the run for `node_id`: id "int-{nanoseconds}" and
// created_at from two separate clock readings, no response.
InterventionRequest open_intervention(const WorkflowRunState& state, std::string node_id, std::string prompt,
                                      std::string reason);

// The output of a human gate answered with `response`: {"approved": truthiness of the
// response text, "response": the text, or "" when there is none}.
nlohmann::json human_gate_output(const std::optional<std::string>& response);

}  // namespace ovra::workflow
