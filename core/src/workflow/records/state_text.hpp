#pragma once
// The text of state.json, rendered again at every save of a run.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "workflow/records/run_state.hpp"

namespace ovra::workflow {

// Renders a run state as serialize_pretty does, byte for byte, but keeps the text of the
// input, of each context value and of each node state from its previous rendering and
// reuses it while that part is unchanged: a run saves after every node, and re-rendering
// every node state each time made a save cost grow with the size of the whole run.
//
// It also refuses what the state reader could not read back (a value nested more than
// kMaxStoredValueLevels deep, the input two levels more), checking each part when it is
// rendered. Not synchronised; one per drive of a run.
//
// Beside it, the text last written to the run's interventions.json, which most saves leave
// unchanged (each rewrite costs a sync to disk).
class RunStateText {
 public:
  // The pretty text of `state`, or, when a stored value nests too deeply, which one:
  // "context value 'x' is nested too deeply to be read back".
  std::expected<std::string, std::string> render(const WorkflowRunState& state);

  // True when `interventions` is the text that note_interventions last recorded.
  bool holds_interventions(std::string_view interventions) const {
    return interventions_ && *interventions_ == interventions;
  }
  // Records the text just written to interventions.json.
  void note_interventions(std::string interventions) { interventions_ = std::move(interventions); }

 private:
  struct Value {
    nlohmann::json value;
    std::string text;
  };
  struct Node {
    NodeRunState state;
    std::string text;
  };
  // Keyed like the state's own maps and walked alongside them while the state is written,
  // so that each earlier text is found without a lookup and kept in place.
  std::optional<Value> input_;
  std::map<std::string, Value, std::less<>> values_;
  std::map<std::string, Node, std::less<>> nodes_;
  std::size_t last_size_ = 0;  // of the previous text, to size the next one
  std::optional<std::string> interventions_;
};

// True when the two values are written as the same text: the same kinds throughout (an
// integer is not a float, 0.0 is not -0.0) and the same contents.
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace ovra::workflow
