#pragma once
// The records and the enum that cross the C interface, their serialised forms, and their
// conversions to and from the core's types. Plain values.

#include <cstdint>
#include <string>
#include <vector>

#include "agent/run_context.hpp"
#include "codec/serial_reader.hpp"
#include "codec/serial_writer.hpp"
#include "memory/types.hpp"
#include "workspace/step.hpp"

namespace ovra::binding {

// A host tool as the host describes it (items of the constructors' `tools` list).
struct OvraToolSpec {
  std::string name;
  std::string description;
  std::string parameters_json;

  friend bool operator==(const OvraToolSpec&, const OvraToolSpec&) = default;
};

// Serialised as 1 to 4 in this order; the n-th value is the n-th core MemoryKind.
enum class OvraMemoryKind : int32_t { kRecent = 1, kSummary = 2, kEntity = 3, kPreference = 4 };

// One entry of a host memory's recall answer.
struct OvraMemoryEntry {
  std::string id;
  std::string content;
  OvraMemoryKind kind = OvraMemoryKind::kRecent;
  float score = 0;
  uint64_t timestamp_ns = 0;

  friend bool operator==(const OvraMemoryEntry&, const OvraMemoryEntry&) = default;
};

// One recorded step as the host receives it.
struct OvraExecutionStep {
  uint64_t index = 0;
  std::string phase;
  std::string kind;
  std::string detail;

  friend bool operator==(const OvraExecutionStep&, const OvraExecutionStep&) = default;
};

// A run's reply with its steps.
struct OvraRunTrace {
  std::string output;
  std::vector<OvraExecutionStep> steps;

  friend bool operator==(const OvraRunTrace&, const OvraRunTrace&) = default;
};

// ---- Reading (host to library). Each reads one value at the reader's position. ----

DecodeResult<OvraToolSpec> read_tool_spec(SerialReader& reader);
// "Invalid OvraMemoryKind enum value: {}" for a number outside 1..4.
DecodeResult<OvraMemoryKind> read_memory_kind(SerialReader& reader);
DecodeResult<OvraMemoryEntry> read_memory_entry(SerialReader& reader);
DecodeResult<OvraExecutionStep> read_execution_step(SerialReader& reader);
DecodeResult<OvraRunTrace> read_run_trace(SerialReader& reader);

// Whole buffers: a list of tool specs, of texts, of memory entries; an optional text.
DecodeResult<std::vector<OvraToolSpec>> decode_tool_specs(std::string_view bytes);
DecodeResult<std::vector<std::string>> decode_text_list(std::string_view bytes);
DecodeResult<std::vector<OvraMemoryEntry>> decode_memory_entries(std::string_view bytes);
DecodeResult<std::optional<std::string>> decode_optional_text(std::string_view bytes);

// ---- Writing (library to host). Texts or lists too long for the form raise a Fault. ----

void write_tool_spec(SerialWriter& writer, const OvraToolSpec& spec);
void write_memory_entry(SerialWriter& writer, const OvraMemoryEntry& entry);
void write_execution_step(SerialWriter& writer, const OvraExecutionStep& step);
void write_run_trace(SerialWriter& writer, const OvraRunTrace& trace);

std::string encode_execution_step(const OvraExecutionStep& step);
std::string encode_run_trace(const OvraRunTrace& trace);
std::string encode_memory_entries(const std::vector<OvraMemoryEntry>& entries);

// ---- Conversions. The texts are moved. ----

memory::MemoryKind to_core(OvraMemoryKind kind);
// Kind by position, the timestamp widened to 128 bits; nothing else changes.
memory::MemoryEntry to_core(OvraMemoryEntry entry);
OvraExecutionStep from_core(workspace::ExecutionStep step);
// The reply's output and its steps, in order.
OvraRunTrace from_core(agent::AgentRunReply reply);

}  // namespace ovra::binding
