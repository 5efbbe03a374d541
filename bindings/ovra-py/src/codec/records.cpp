/*
 * Reads, writes and converts the interface records field by field in a fixed order. Each reader
 * stops at the first failing field and passes that field's failure text up unchanged. Each writer
 * emits the same fields in the order the matching reader expects. The decode_ functions wrap a
 * list or optional read in decode_whole, which also fails when bytes are left over. The
 * conversions move texts into or out of the core types.
 */
#include "codec/records.hpp"

#include <fmt/format.h>

namespace ovra::binding {

DecodeResult<OvraToolSpec> read_tool_spec(SerialReader& reader) {
  OvraToolSpec spec;
  // The texts are read as name, description, then parameters_json; a failure returns early and the
  // partly filled spec is dropped.
  for (std::string* field : {&spec.name, &spec.description, &spec.parameters_json}) {
    auto text = reader.read_text();
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return spec;
}

DecodeResult<OvraMemoryKind> read_memory_kind(SerialReader& reader) {
  auto number = reader.read_i32();
  if (!number) return std::unexpected(std::move(number.error()));
  // Only 1 to 4 pass, so 0 is refused too; for example 5 fails with "Invalid OvraMemoryKind enum
  // value: 5".
  if (*number < 1 || *number > 4) {
    return std::unexpected(fmt::format("Invalid OvraMemoryKind enum value: {}", *number));
  }
  return static_cast<OvraMemoryKind>(*number);
}

// Layout: id text, content text, kind as a 4-byte number, score as 4 float bytes, timestamp as 8
// bytes, so 16 fixed bytes follow the two texts.
DecodeResult<OvraMemoryEntry> read_memory_entry(SerialReader& reader) {
  OvraMemoryEntry entry;
  auto id = reader.read_text();
  if (!id) return std::unexpected(std::move(id.error()));
  entry.id = std::move(*id);
  auto content = reader.read_text();
  if (!content) return std::unexpected(std::move(content.error()));
  entry.content = std::move(*content);
  auto kind = read_memory_kind(reader);
  if (!kind) return std::unexpected(std::move(kind.error()));
  entry.kind = *kind;
  auto score = reader.read_f32();
  if (!score) return std::unexpected(std::move(score.error()));
  entry.score = *score;
  auto timestamp = reader.read_u64();
  if (!timestamp) return std::unexpected(std::move(timestamp.error()));
  entry.timestamp_ns = *timestamp;
  return entry;
}

DecodeResult<OvraExecutionStep> read_execution_step(SerialReader& reader) {
  // Layout: an 8-byte index first, then the three texts phase, kind and detail.
  OvraExecutionStep step;
  auto index = reader.read_u64();
  if (!index) return std::unexpected(std::move(index.error()));
  step.index = *index;
  for (std::string* field : {&step.phase, &step.kind, &step.detail}) {
    auto text = reader.read_text();
    if (!text) return std::unexpected(std::move(text.error()));
    *field = std::move(*text);
  }
  return step;
}

DecodeResult<OvraRunTrace> read_run_trace(SerialReader& reader) {
  OvraRunTrace trace;
  auto output = reader.read_text();
  if (!output) return std::unexpected(std::move(output.error()));
  trace.output = std::move(*output);
  // The steps are a count then that many steps; a failure inside any step fails the whole trace.
  auto steps = read_list(reader, read_execution_step);
  if (!steps) return std::unexpected(std::move(steps.error()));
  trace.steps = std::move(*steps);
  return trace;
}

DecodeResult<std::vector<OvraToolSpec>> decode_tool_specs(std::string_view bytes) {
  // A list that reads correctly still fails if any bytes follow it.
  return decode_whole(bytes, [](SerialReader& r) { return read_list(r, read_tool_spec); });
}

DecodeResult<std::vector<std::string>> decode_text_list(std::string_view bytes) {
  return decode_whole(bytes, [](SerialReader& r) {
    return read_list(r, [](SerialReader& rr) { return rr.read_text(); });
  });
}

DecodeResult<std::vector<OvraMemoryEntry>> decode_memory_entries(std::string_view bytes) {
  return decode_whole(bytes, [](SerialReader& r) { return read_list(r, read_memory_entry); });
}

DecodeResult<std::optional<std::string>> decode_optional_text(std::string_view bytes) {
  return decode_whole(bytes, [](SerialReader& r) {
    // Tag 0 gives an absent text; tag 1 must be followed by a length-prefixed text.
    return read_optional(r, [](SerialReader& rr) { return rr.read_text(); });
  });
}

void write_tool_spec(SerialWriter& writer, const OvraToolSpec& spec) {
  writer.write_text(spec.name);
  writer.write_text(spec.description);
  writer.write_text(spec.parameters_json);
}

void write_memory_entry(SerialWriter& writer, const OvraMemoryEntry& entry) {
  writer.write_text(entry.id);
  writer.write_text(entry.content);
  // The kind goes out as its enum number 1 to 4, the same range read_memory_kind accepts.
  writer.write_i32(static_cast<int32_t>(entry.kind));
  writer.write_f32(entry.score);
  writer.write_u64(entry.timestamp_ns);
}

void write_execution_step(SerialWriter& writer, const OvraExecutionStep& step) {
  writer.write_u64(step.index);
  writer.write_text(step.phase);
  writer.write_text(step.kind);
  writer.write_text(step.detail);
}

void write_run_trace(SerialWriter& writer, const OvraRunTrace& trace) {
  writer.write_text(trace.output);
  // The count goes before the steps so read_list knows how many to read; an oversized count raises
  // a Fault before any step is written.
  writer.write_count(trace.steps.size());
  for (const auto& step : trace.steps) write_execution_step(writer, step);
}

std::string encode_execution_step(const OvraExecutionStep& step) {
  SerialWriter writer;
  write_execution_step(writer, step);
  return writer.take();
}

std::string encode_run_trace(const OvraRunTrace& trace) {
  SerialWriter writer;
  write_run_trace(writer, trace);
  return writer.take();
}

std::string encode_memory_entries(const std::vector<OvraMemoryEntry>& entries) {
  SerialWriter writer;
  // A bare list with no leading text, the layout decode_memory_entries reads.
  writer.write_count(entries.size());
  for (const auto& entry : entries) write_memory_entry(writer, entry);
  return writer.take();
}

memory::MemoryKind to_core(OvraMemoryKind kind) {
  // Moves the 1-based wire number down by one: kRecent (1) becomes underlying value 0 and
  // kPreference (4) becomes 3.
  return static_cast<memory::MemoryKind>(static_cast<int32_t>(kind) - 1);
}

memory::MemoryEntry to_core(OvraMemoryEntry entry) {
  return memory::MemoryEntry{std::move(entry.id), std::move(entry.content), to_core(entry.kind),
                             entry.score, static_cast<u128>(entry.timestamp_ns)};
}

OvraExecutionStep from_core(workspace::ExecutionStep step) {
  return OvraExecutionStep{step.index, std::move(step.phase), std::move(step.kind),
                           std::move(step.detail)};
}

OvraRunTrace from_core(agent::AgentRunReply reply) {
  OvraRunTrace trace;
  trace.output = std::move(reply.output);
  // Reserving first means one allocation for the steps; each step is moved, keeping order.
  trace.steps.reserve(reply.steps.size());
  for (auto& step : reply.steps) trace.steps.push_back(from_core(std::move(step)));
  return trace;
}

}  // namespace ovra::binding
