/*
 * Records, shortens and reads back execution steps. record_step numbers each new step from the
 * trace's length, names its phase through phase_name, shows the step to the observer and then
 * appends it. preview shortens text for step details, and deserialize_execution_steps rebuilds a
 * trace with the JSON record reader.
 */
#include "workspace/step.hpp"

#include <array>

#include "json/record.hpp"
#include "support/utf8.hpp"

namespace ovra::workspace {

std::string_view phase_name(LoopPhase phase) {
  switch (phase) {
    case LoopPhase::Understand: return "Understand";
    case LoopPhase::Plan: return "Plan";
    case LoopPhase::Act: return "Act";
    case LoopPhase::Observe: return "Observe";
    case LoopPhase::Recover: return "Recover";
    case LoopPhase::Finalize: return "Finalize";
  }
  // Reached only for a value outside the enumerators, which then reads as the first phase.
  return "Understand";
}

void record_step(const StepCallback& callback, std::vector<ExecutionStep>& trace, LoopPhase phase,
                 std::string_view kind, std::string detail) {
  ExecutionStep step{trace.size() + 1, std::string(phase_name(phase)), std::string(kind),
                     std::move(detail)};
  // A set pointer to an empty function counts as no observer. The observer's copy is taken here,
  // before the step is moved into the trace.
  if (callback && *callback) (*callback)(step);
  trace.push_back(std::move(step));
}

std::string preview(std::string_view text) {
  constexpr std::size_t kMaxChars = 160;
  const std::string_view head = take_chars(text, kMaxChars);
  // Equal sizes mean nothing was cut. For example, 200 ASCII characters give their first 160 plus
  // "...", 163 in all.
  if (head.size() == text.size()) return std::string(text);
  std::string out(head);
  out.append("...");
  return out;
}

json::ReadResult<std::vector<ExecutionStep>> deserialize_execution_steps(json::Reader& r) {
  static constexpr json::RecordShape kShape{"struct ExecutionStep",
                                            "struct ExecutionStep with 4 elements"};
  std::vector<ExecutionStep> steps;
  auto read = json::read_seq(r, [&steps](json::Reader& r) -> json::ReadResult<void> {
    ExecutionStep step;
    const std::array fields{
        json::field("index", json::FieldKind::kRequired, step.index),
        json::field("phase", json::FieldKind::kRequired, step.phase),
        json::field("kind", json::FieldKind::kRequired, step.kind),
        json::field("detail", json::FieldKind::kRequired, step.detail),
    };
    auto done = json::read_record(r, kShape, fields);
    if (!done) return done;
    steps.push_back(std::move(step));
    return {};
  });
  // An error in any element discards the steps already read.
  if (!read) return std::unexpected(std::move(read.error()));
  return steps;
}

}  // namespace ovra::workspace
