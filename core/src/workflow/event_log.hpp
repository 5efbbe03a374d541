#pragma once
// A run's event log (events.jsonl): one compact event per line, only ever appended.

#include <expected>
#include <filesystem>
#include <string>

#include "workflow/records/event.hpp"

namespace ovra::workflow {

// Appends `event` as one whole line to run_dir/events.jsonl, creating the directory (with
// missing parents) and the file when needed. When the file does not end with a line feed
// (a crash cut its last line short) the line starts with one, so that every append still
// gives a whole line. The line goes out in one write call; the file is opened anew for
// every event and never locked. Fails with "Failed to create workflow event directory: {}",
// "Failed to open workflow event log: {}" (also when events.jsonl is not a regular file)
// or "Failed to append workflow event: {}". Thread-safe; appenders never interleave within
// a line.
std::expected<void, std::string> append_event(const std::filesystem::path& run_dir,
                                              const WorkflowEvent& event);

}  // namespace ovra::workflow
