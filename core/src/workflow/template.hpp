#pragma once
// The workflow engine's small expression language: dotted paths into a run's context
// values, prompt templates with "{{ ... }}" placeholders, and boolean conditions for edges
// and decision nodes. All functions are pure and never fail: what cannot be found renders
// as empty text or counts as null.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "workflow/records/run_state.hpp"

namespace ovra::workflow {

// The value at a dotted path ("a.b.c": a key of the context, then object members; arrays
// are never indexed). Returns a copy, or absent when the path is empty or leads nowhere.
// A present null is found.
std::optional<nlohmann::json> lookup_context_path(const ContextValues& values, std::string_view path);

// A value as template text: null is empty, a string is its characters, anything else its
// compact JSON.
std::string template_value_text(const nlohmann::json& value);

// Renders "{{ path }}" placeholders from the node input ("input.x") or the context
// ("context.x" or "x"). A template without any "{{" also gets the node input appended as
// pretty JSON under "Workflow input:" unless the input is null or an empty object.
std::string render_template(std::string_view template_text, const nlohmann::json& input,
                            const ContextValues& values);

// The JSON value a condition's right-hand side stands for: a quoted text, true / false /
// null in any case, a 64-bit integer, a finite float (null for inf and nan), else the
// trimmed text itself as a string.
nlohmann::json parse_condition_literal(std::string_view text);

// Whether a value counts as true: non-zero numbers, non-blank strings other than "0", "no"
// and "false" (any case), non-empty arrays and objects, and true.
bool is_truthy(const nlohmann::json& value);

// Equality by kind: integers equal integers of the same value, floats equal floats;
// an integer never equals a float (3 is not 3.0).
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// Evaluates "path == literal", "path != literal", "!path" or "path" against the context.
bool evaluate_condition(std::string_view condition, const ContextValues& values);

// {"matched": evaluate_condition(condition, values)}.
nlohmann::json evaluate_decision(std::string_view condition, const ContextValues& values);

}  // namespace ovra::workflow
