#pragma once
// Execution steps: the trace a turn leaves, the loop phases and the observer of steps.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "json/reader.hpp"

namespace ovra::workspace {

// One recorded step of a turn. A plain value: copies are independent.
struct ExecutionStep {
  uint64_t index = 0;  // position in its trace, from 1
  std::string phase;   // a LoopPhase name (free text for steps of an agent loop handler)
  std::string kind;    // one of step_kind below (free text for an agent loop handler)
  std::string detail;  // a human-readable sentence

  bool operator==(const ExecutionStep&) const = default;
};

// The phases of the built-in loop, in order.
enum class LoopPhase { Understand, Plan, Act, Observe, Recover, Finalize };

// "Understand", "Plan", "Act", "Observe", "Recover" or "Finalize".
std::string_view phase_name(LoopPhase phase);

// The kinds of step the loops record.
namespace step_kind {
inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kIteration = "iteration";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kToolCall = "tool_call";
inline constexpr std::string_view kToolResult = "tool_result";
inline constexpr std::string_view kContinue = "continue";
inline constexpr std::string_view kRetry = "retry";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kFinal = "final";
inline constexpr std::string_view kError = "error";
}  // namespace step_kind

// Optional observer of steps, shared between the caller of a turn and the running turn;
// null means none. It is called on the thread that runs the turn, so the callable must be
// safe to call from a thread other than the one that made it.
using StepCallback = std::shared_ptr<std::function<void(ExecutionStep)>>;

// Appends a step to `trace` with index trace.size() + 1 and the phase's name. When
// `callback` is set it is first called, synchronously, with a copy of the step, so the
// observer sees the step before the trace holds it. Never fails.
void record_step(const StepCallback& callback, std::vector<ExecutionStep>& trace, LoopPhase phase,
                 std::string_view kind, std::string detail);

// The text unchanged when it has at most 160 scalar values, else its first 160 followed by "...".
std::string preview(std::string_view text);

// Reads a JSON array of steps (each an object with "index", "phase", "kind" and "detail",
// or an array of those four values) from the reader's position. Returns the steps in
// order, or the first reading error; nothing after the array is consumed.
json::ReadResult<std::vector<ExecutionStep>> deserialize_execution_steps(json::Reader& r);

}  // namespace ovra::workspace

// A phase formats as its bare name; width, fill and alignment are ignored.
template <>
struct fmt::formatter<ovra::workspace::LoopPhase> {
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    while (it != ctx.end() && *it != '}') ++it;
    return it;
  }
  template <class FormatContext>
  auto format(ovra::workspace::LoopPhase phase, FormatContext& ctx) const {
    const std::string_view name = ovra::workspace::phase_name(phase);
    return std::copy(name.begin(), name.end(), ctx.out());
  }
};
