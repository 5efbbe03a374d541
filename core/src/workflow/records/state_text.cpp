#include "workflow/records/state_text.hpp"

#include <bit>
#include <cstdint>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "workflow/records/nesting.hpp"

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
constexpr unsigned kValueLevels = kRunStateDepthLimit - 1 - kValueDepth;
static_assert(kValueLevels == kMaxStoredValueLevels);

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
  Writer w(ovra::json::Style::kPretty, depth);
  write(w);
  return w.take();
}

// Walks the earlier texts of one kind of part in key order while the state is written,
// dropping the entries of keys the state no longer has.
template <class Part>
class EarlierTexts {
 public:
  using Map = std::map<std::string, Part, std::less<>>;
  explicit EarlierTexts(Map& earlier) : earlier_(earlier), next_(earlier.begin()) {}
  ~EarlierTexts() { earlier_.erase(next_, earlier_.end()); }

  // The entry for `key`; `fresh` tells whether it was made just now (its text is empty).
  typename Map::iterator at(const std::string& key, bool& fresh) {
    while (next_ != earlier_.end() && next_->first < key) next_ = earlier_.erase(next_);
    fresh = next_ == earlier_.end() || next_->first != key;
    if (fresh) return earlier_.emplace_hint(next_, key, Part{});
    return next_++;
  }
  // Drops an entry whose text could not be made.
  void forget(typename Map::iterator entry) { earlier_.erase(entry); }

 private:
  Map& earlier_;
  typename Map::iterator next_;
};

}  // namespace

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
  EarlierTexts<Value> earlier_values(values_);
  EarlierTexts<Node> earlier_nodes(nodes_);

  RunStatePartWriters parts;
  parts.input = [&](Writer& w, const Json& input) {
    if (!input_ || !same_json(input_->value, input)) {
      input_.reset();
      if (!nests_within(input, kInputLevels)) {
        too_deep = "the run input";
        w.null();
        return;
      }
      input_ = Value{input, rendered_at(kInputDepth, [&](Writer& v) { v.value(input); })};
    }
    w.raw(input_->text);
  };
  parts.context_value = [&](Writer& w, const std::string& name, const Json& value) {
    bool fresh;
    auto entry = earlier_values.at(name, fresh);
    Value& part = entry->second;
    if (fresh || !same_json(part.value, value)) {
      if (!nests_within(value, kValueLevels)) {
        too_deep = fmt::format("context value '{}'", name);
        earlier_values.forget(entry);
        w.null();
        return;
      }
      part.value = value;
      part.text = rendered_at(kValueDepth, [&](Writer& v) { v.value(value); });
    }
    w.raw(part.text);
  };
  parts.node_state = [&](Writer& w, const std::string& id, const NodeRunState& node) {
    bool fresh;
    auto entry = earlier_nodes.at(id, fresh);
    Node& part = entry->second;
    if (fresh || !same_node(part.state, node)) {
      if (node.output && !nests_within(*node.output, kValueLevels)) {
        too_deep = fmt::format("the output of node '{}'", id);
        earlier_nodes.forget(entry);
        w.null();
        return;
      }
      part.state = node;
      part.text = rendered_at(kNodeDepth, [&](Writer& v) { write_node_run_state(v, node); });
    }
    w.raw(part.text);
  };

  Writer w(ovra::json::Style::kPretty);
  w.reserve(last_size_);
  write_run_state_with(w, state, parts);
  if (too_deep) return std::unexpected(fmt::format("{} is nested too deeply to be read back", *too_deep));
  last_size_ = w.str().size();
  return w.take();
}

}  // namespace ovra::workflow
