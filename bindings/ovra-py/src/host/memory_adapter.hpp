#pragma once
// The host's memories behind the core memory interfaces: one PythonMemory per memory
// name, all sharing one host handler, and a router that always asks all of them.

#include <memory>
#include <string>
#include <vector>

#include "host/foreign_handlers.hpp"
#include "memory/types.hpp"

namespace ovra::binding {

// One named host memory. Every host call passes the memory's own name first. Never
// reports an error to the core; a failed host call raises a Fault instead.
class PythonMemory final : public memory::MemoryBackend {
 public:
  PythonMemory(std::string name, std::shared_ptr<const ForeignMemoryHandler> handler);

  std::string name() const override { return name_; }
  memory::Result<void> record(std::string_view session_id, std::string_view user,
                              std::string_view assistant) override;
  // The host's entries converted in order (nothing dropped or cut); the limit is capped
  // at 4294967295 for the host.
  memory::Result<std::vector<memory::MemoryEntry>> recall(std::string_view session_id,
                                                          std::string_view query,
                                                          std::size_t limit) override;
  memory::Result<void> flush(std::string_view session_id) override;
  memory::Result<void> consolidate(std::string_view session_id) override;

 private:
  std::string name_;
  std::shared_ptr<const ForeignMemoryHandler> handler_;
};

// Routes every query to all host memories, in list order, with a limit of 6.
class PythonMemoryRouter final : public memory::MemoryRouter {
 public:
  explicit PythonMemoryRouter(std::vector<std::string> names) : names_(std::move(names)) {}
  memory::MemoryRoute route(std::string_view query) override;

 private:
  std::vector<std::string> names_;
};

}  // namespace ovra::binding
