#pragma once
// How deep a stored JSON value nests, measured the way the JSON reader counts levels.
// A run state wraps the values it stores (the input, context values, node outputs) in a
// few levels of its own; these helpers keep every value the engine stores within what
// the state reader reads back.

#include <nlohmann/json.hpp>

#include "json/reader.hpp"

namespace ovra::workflow {

// Arrays and objects a stored value may nest: what the JSON reader accepts in a text of
// its own (the reader's limit is the first level that fails).
inline constexpr unsigned kMaxStoredValueLevels = json::kDefaultDepthLimit - 1;

// True when `value` has at most `levels` levels of arrays and objects (a scalar has none,
// [[1]] has two). Stops descending once the bound is passed, so the cost and the stack it
// uses are bounded by `levels` however deep the value is.
bool nests_within(const nlohmann::json& value, unsigned levels);

}  // namespace ovra::workflow
