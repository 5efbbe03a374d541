#pragma once
// The host's callback objects as the library holds them: one wrapper per interface, each
// holding only the host handle and calling through the table registered at the moment of
// the call. A wrapper is made as soon as a handle is taken from an export's arguments and
// then shared (std::shared_ptr): every adapter or sink that uses it holds one share, and
// the last share to go, on whichever thread, releases the host handle exactly once
// through the table's free. Clone is never called.
//
// The methods take their arguments by value and block until the host answers. A failed
// answer does not return: it raises a Fault (see foreign_call.hpp), as does a call once the
// host is shutting down. Wrappers hold no
// mutable state, so one may be called from any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "codec/records.hpp"
#include "ovra.h"

namespace ovra::binding {

// Calls the table's free with `handle`, unless the host is shutting down (the process is
// ending; see host_shutdown.hpp). With no table registered (a defect of the host's set-up)
// it writes one line to standard error and skips the release. Never throws.
template <class Table>
void release_foreign_handle(uint64_t handle) noexcept;

// The one field of every wrapper, releasing the handle when the wrapper goes.
template <class Table>
class ForeignHandle {
 public:
  explicit ForeignHandle(uint64_t handle) : handle_(handle) {}
  ~ForeignHandle() { release_foreign_handle<Table>(handle_); }
  ForeignHandle(const ForeignHandle&) = delete;
  ForeignHandle& operator=(const ForeignHandle&) = delete;

  uint64_t handle() const { return handle_; }

 private:
  uint64_t handle_;
};

// The host's model (OvraLlmHandler).
class ForeignLlmHandler : public ForeignHandle<OvraLlmHandlerVTable> {
 public:
  using ForeignHandle::ForeignHandle;
  // The host's reply text, unchanged.
  std::string complete(std::string model, std::string messages_json, std::string tools_json) const;
};

// The host's tools (OvraToolHandler); one handler serves every host tool of an agent.
class ForeignToolHandler : public ForeignHandle<OvraToolHandlerVTable> {
 public:
  using ForeignHandle::ForeignHandle;
  // The tool's result text, unchanged.
  std::string execute(std::string tool_name, std::string arguments_json, std::string agent_dir,
                      std::string workspace_dir, std::string sessions_dir) const;
};

// The host's memories (OvraMemoryHandler); every call names the memory it is for.
class ForeignMemoryHandler : public ForeignHandle<OvraMemoryHandlerVTable> {
 public:
  using ForeignHandle::ForeignHandle;
  void record(std::string memory, std::string session_id, std::string user_text,
              std::string assistant_text) const;
  // The decoded entries; an answer that does not decode raises "Callback interface
  // failure: {}" with the decoding failure.
  std::vector<OvraMemoryEntry> recall(std::string memory, std::string session_id,
                                      std::string query, uint32_t limit) const;
  void flush(std::string memory, std::string session_id) const;
  void consolidate(std::string memory, std::string session_id) const;
};

// The host's step observer (OvraStepHandler).
class ForeignStepHandler : public ForeignHandle<OvraStepHandlerVTable> {
 public:
  using ForeignHandle::ForeignHandle;
  void on_step(OvraExecutionStep step) const;
};

// The host's agent loop (OvraAgentLoopHandler).
class ForeignAgentLoopHandler : public ForeignHandle<OvraAgentLoopHandlerVTable> {
 public:
  using ForeignHandle::ForeignHandle;
  // The reply text, unchanged.
  std::string run(std::string request_json) const;
};

}  // namespace ovra::binding
