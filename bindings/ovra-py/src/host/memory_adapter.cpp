/*
 * Adapts the host's memory handler to the core memory interfaces. Each PythonMemory method copies
 * its views into strings, calls the shared handler with the memory's own name, and reports
 * success; host failures arrive as Faults rather than as error results.
 */
#include "host/memory_adapter.hpp"

#include <algorithm>
#include <limits>

#include "codec/records.hpp"

namespace ovra::binding {

PythonMemory::PythonMemory(std::string name, std::shared_ptr<const ForeignMemoryHandler> handler)
    : name_(std::move(name)), handler_(std::move(handler)) {}

memory::Result<void> PythonMemory::record(std::string_view session_id, std::string_view user,
                                          std::string_view assistant) {
  handler_->record(name_, std::string(session_id), std::string(user), std::string(assistant));
  return {};
}

memory::Result<std::vector<memory::MemoryEntry>> PythonMemory::recall(std::string_view session_id,
                                                                      std::string_view query,
                                                                      std::size_t limit) {
  // On a 64-bit size_t a limit of 5000000000 becomes 4294967295 while 10 stays 10; without the min
  // the cast would wrap instead of saturating.
  const auto capped = static_cast<uint32_t>(
      std::min<std::size_t>(limit, std::numeric_limits<uint32_t>::max()));
  std::vector<OvraMemoryEntry> entries =
      handler_->recall(name_, std::string(session_id), std::string(query), capped);
  std::vector<memory::MemoryEntry> out;
  out.reserve(entries.size());
  for (auto& entry : entries) out.push_back(to_core(std::move(entry)));
  return out;
}

memory::Result<void> PythonMemory::flush(std::string_view session_id) {
  handler_->flush(name_, std::string(session_id));
  return {};
}

memory::Result<void> PythonMemory::consolidate(std::string_view session_id) {
  handler_->consolidate(name_, std::string(session_id));
  return {};
}

memory::MemoryRoute PythonMemoryRouter::route(std::string_view) {
  // The query is not looked at, so any two queries get identical routes, each carrying a copy of
  // the names.
  return memory::MemoryRoute{names_, 6};
}

}  // namespace ovra::binding
