/*
 * Renders a WorkflowRunState into the pretty state.json text, keeping in a RunStateText the
 * rendered text of the run input, each context value and each node state from the previous render.
 * A part whose value matches the kept one under same_json reuses its text. A changed part is
 * rendered again, indented for the depth it takes in the document, and written raw. Each value is
 * also checked against the levels the reader can take back; one that is too deep is written as
 * null and the whole render fails. After every render the kept lists hold only what that render
 * used, so parts gone from the state are dropped.
 */
#include "workflow/state_text.hpp"

#include <bit>
#include <cstdint>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "workflow/nesting.hpp"

namespace ovra::workflow {
namespace {

using Json = nlohmann::json;
using Writer = ovra::json::Writer;

// Nesting levels above each part in state.json: the state object for the input; the
// state, "context" and "values" for a context value; the state and "node_states" for a
// node state.
constexpr unsigned kInputDepth = 1;
constexpr unsigned kValueDepth = 3;
constexpr unsigned kNodeDepth = 2;

// Levels the reader leaves for the parts' values: it reads kRunStateDepthLimit - 1 levels.
constexpr unsigned kInputLevels = kRunStateDepthLimit - 1 - kInputDepth;
// The static_assert ties the runtime's output check to this limit, so an output accepted there is
// also accepted here.
constexpr unsigned kValueLevels = kRunStateDepthLimit - 1 - kValueDepth;
static_assert(kValueLevels == kMaxStoredValueLevels);

// Outputs are compared with same_json, with presence checked first; every other field is compared
// with ==.
bool same_node(const NodeRunState& a, const NodeRunState& b) {
  if (a.output.has_value() != b.output.has_value()) return false;
  if (a.output && !same_json(*a.output, *b.output)) return false;
  return a.node_id == b.node_id && a.status == b.status && a.attempts == b.attempts &&
         a.started_at == b.started_at && a.completed_at == b.completed_at && a.last_error == b.last_error &&
         a.output_key == b.output_key && a.activated_incoming == b.activated_incoming &&
         a.session_id == b.session_id;
}

template <class Fn>
std::string rendered_at(unsigned depth, Fn&& write) {
  // The writer starts at the part's depth, so the indentation already matches its place in
  // state.json when the text is inserted raw.
  Writer w(ovra::json::Style::kPretty, depth);
  write(w);
  return w.take();
}

// The earlier texts of one kind of part, walked in key order while a state is written.
template <class Part>
class EarlierTexts {
 public:
  // The walk only moves forward, so keys must be asked for in ascending order, matching the order
  // of the earlier list.
  explicit EarlierTexts(std::vector<std::pair<std::string, Part>>& earlier) : earlier_(earlier) {}

  // The earlier entry for `key` when `still_holds` accepts it (moved out), else none.
  template <class Holds>
  std::optional<std::pair<std::string, Part>> take(const std::string& key, Holds&& still_holds) {
    while (next_ < earlier_.size() && earlier_[next_].first < key) ++next_;
    if (next_ == earlier_.size() || earlier_[next_].first != key || !still_holds(earlier_[next_].second)) {
      return std::nullopt;
    }
    // Moves the entry out and advances, so each earlier text is used at most once.
    return std::move(earlier_[next_++]);
  }

 private:
  std::vector<std::pair<std::string, Part>>& earlier_;
  std::size_t next_ = 0;
};

}  // namespace

// Stricter than ==. The JSON types must match, so integer 1 and float 1.0 differ; floats compare
// by their bits, so 0.0 and -0.0 differ while identical NaNs match. Objects are walked in parallel
// in iteration order.
bool same_json(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !same_json(x.value(), y.value())) return false;
      }
      return true;
    }
    case Json::value_t::number_float:
      return std::bit_cast<uint64_t>(a.get<double>()) == std::bit_cast<uint64_t>(b.get<double>());
    default:
      return a == b;
  }
}

std::expected<std::string, std::string> RunStateText::render(const WorkflowRunState& state) {
  std::optional<std::string> too_deep;
  std::vector<std::pair<std::string, Value>> values;
  std::vector<std::pair<std::string, Node>> nodes;
  values.reserve(state.context.values.size());
  nodes.reserve(state.node_states.size());
  EarlierTexts<Value> earlier_values(values_);
  EarlierTexts<Node> earlier_nodes(nodes_);

  RunStatePartWriters parts;
  parts.input = [&](Writer& w, const Json& input) {
    // The input is re-rendered only when it changed since the last render.
    if (!input_ || !same_json(input_->value, input)) {
      // Reset first, so a rejected input leaves no stale text to be reused later.
      input_.reset();
      if (!nests_within(input, kInputLevels)) {
        too_deep = "the run input";
        // Null keeps the document well formed while the render goes on. The failure is reported
        // only at the end, after the kept lists are updated.
        w.null();
        return;
      }
      input_ = Value{input, rendered_at(kInputDepth, [&](Writer& v) { v.value(input); })};
    }
    w.raw(input_->text);
  };
  parts.context_value = [&](Writer& w, const std::string& name, const Json& value) {
    auto kept = earlier_values.take(name, [&](const Value& v) { return same_json(v.value, value); });
    if (!kept) {
      if (!nests_within(value, kValueLevels)) {
        too_deep = fmt::format("context value '{}'", name);
        w.null();
        return;
      }
      kept.emplace(name, Value{value, rendered_at(kValueDepth, [&](Writer& v) { v.value(value); })});
    }
    w.raw(kept->second.text);
    // Collected in write order, which becomes the key order of the earlier list for the next
    // render.
    values.push_back(std::move(*kept));
  };
  parts.node_state = [&](Writer& w, const std::string& id, const NodeRunState& node) {
    auto kept = earlier_nodes.take(id, [&](const Node& n) { return same_node(n.state, node); });
    if (!kept) {
      if (node.output && !nests_within(*node.output, kValueLevels)) {
        too_deep = fmt::format("the output of node '{}'", id);
        w.null();
        return;
      }
      kept.emplace(id, Node{node, rendered_at(kNodeDepth, [&](Writer& v) { write_node_run_state(v, node); })});
    }
    w.raw(kept->second.text);
    nodes.push_back(std::move(*kept));
  };

  Writer w(ovra::json::Style::kPretty);
  write_run_state_with(w, state, parts);
  // Parts no longer in the state are dropped with the earlier lists.
  values_ = std::move(values);
  nodes_ = std::move(nodes);
  // Only the last too-deep part found is named in the error.
  if (too_deep) return std::unexpected(fmt::format("{} is nested too deeply to be read back", *too_deep));
  return w.take();
}

}  // namespace ovra::workflow
