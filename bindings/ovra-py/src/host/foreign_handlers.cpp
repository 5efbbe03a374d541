/*
 * Implements the calls of the five wrappers and the release of host handles. Each call follows one
 * pattern: table_for_call checks shutdown and registration, HostText wraps each argument, HostCall
 * prepares the return place and status, the table method runs inside call_host_method, and the
 * answer is checked last. Methods with a text answer end in take_result; those without one pass
 * the scratch byte as the return place and end in check_status.
 */
#include "host/foreign_handlers.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "host/callback_tables.hpp"
#include "host/foreign_call.hpp"
#include "runtime/fault.hpp"
#include "runtime/host_shutdown.hpp"

namespace ovra::binding {

namespace {

// The table to call a method through; raises a Fault when the host is shutting down (it can
// no longer answer) or never registered the table.
template <class Table>
const Table& table_for_call() {
  // Shutdown is checked before registration, so during shutdown the Fault speaks of shutdown even
  // when the table is also missing.
  if (host_shutting_down()) raise_fault("the host is shutting down and can no longer be called");
  return require_table<Table>();
}

}  // namespace

template <class Table>
void release_foreign_handle(uint64_t handle) noexcept {
  const Table* table = registered_table<Table>();
  // A registered table whose free entry is empty is treated like a table that was never
  // registered.
  if (table == nullptr || table->free == nullptr) {
    // During shutdown a missing table stays silent, since the process is ending.
    if (host_shutting_down()) return;
    const std::string_view name = interface_name<Table>();
    std::fprintf(stderr,
                 "ovra: cannot release %.*s handle %llu: its callback table was never registered\n",
                 static_cast<int>(name.size()), name.data(), static_cast<unsigned long long>(handle));
    return;
  }
  // Called from ForeignHandle's destructor, so nothing may leave this function as an exception;
  // the release itself is skipped once the host is shutting down.
  call_host_unless_shutting_down([&] { table->free(handle); });
}

// One instantiation per table, the one each ForeignHandle destructor calls.
template void release_foreign_handle<OvraLlmHandlerVTable>(uint64_t) noexcept;
template void release_foreign_handle<OvraToolHandlerVTable>(uint64_t) noexcept;
template void release_foreign_handle<OvraMemoryHandlerVTable>(uint64_t) noexcept;
template void release_foreign_handle<OvraStepHandlerVTable>(uint64_t) noexcept;
template void release_foreign_handle<OvraAgentLoopHandlerVTable>(uint64_t) noexcept;

std::string ForeignLlmHandler::complete(std::string model, std::string messages_json,
                                        std::string tools_json) const {
  const auto& table = table_for_call<OvraLlmHandlerVTable>();
  // The argument buffers are made before the call but handed over only inside the lambda; if the
  // lambda never runs, each HostText releases its own buffer on the way out.
  HostText a(model), b(messages_json), c(tools_json);
  HostCall call;
  call_host_method([&] {
    table.complete(handle(), a.hand_over(), b.hand_over(), c.hand_over(), call.ret(), call.status());
  });
  return call.take_result();
}

std::string ForeignToolHandler::execute(std::string tool_name, std::string arguments_json,
                                        std::string agent_dir, std::string workspace_dir,
                                        std::string sessions_dir) const {
  const auto& table = table_for_call<OvraToolHandlerVTable>();
  HostText a(tool_name), b(arguments_json), c(agent_dir), d(workspace_dir), e(sessions_dir);
  HostCall call;
  call_host_method([&] {
    table.execute(handle(), a.hand_over(), b.hand_over(), c.hand_over(), d.hand_over(), e.hand_over(),
                  call.ret(), call.status());
  });
  return call.take_result();
}

void ForeignMemoryHandler::record(std::string memory, std::string session_id,
                                  std::string user_text, std::string assistant_text) const {
  const auto& table = table_for_call<OvraMemoryHandlerVTable>();
  HostText a(memory), b(session_id), c(user_text), d(assistant_text);
  HostCall call;
  call_host_method([&] {
    table.record(handle(), a.hand_over(), b.hand_over(), c.hand_over(), d.hand_over(), call.scratch(),
                 call.status());
  });
  // There is no result to take, so only the status decides whether the record succeeded.
  call.check_status();
}

std::vector<OvraMemoryEntry> ForeignMemoryHandler::recall(std::string memory, std::string session_id,
                                                          std::string query, uint32_t limit) const {
  const auto& table = table_for_call<OvraMemoryHandlerVTable>();
  HostText a(memory), b(session_id), c(query);
  HostCall call;
  call_host_method([&] {
    table.recall(handle(), a.hand_over(), b.hand_over(), c.hand_over(), limit, call.ret(), call.status());
  });
  // Decoding runs only after take_result has checked the status and the returned buffer, so a
  // decoding failure is reported with the same prefix as a host failure.
  auto entries = decode_memory_entries(call.take_result());
  if (!entries) raise_fault(fmt::format("Callback interface failure: {}", entries.error()));
  return std::move(*entries);
}

void ForeignMemoryHandler::flush(std::string memory, std::string session_id) const {
  const auto& table = table_for_call<OvraMemoryHandlerVTable>();
  HostText a(memory), b(session_id);
  HostCall call;
  call_host_method([&] {
    table.flush(handle(), a.hand_over(), b.hand_over(), call.scratch(), call.status());
  });
  call.check_status();
}

void ForeignMemoryHandler::consolidate(std::string memory, std::string session_id) const {
  const auto& table = table_for_call<OvraMemoryHandlerVTable>();
  HostText a(memory), b(session_id);
  HostCall call;
  call_host_method([&] {
    table.consolidate(handle(), a.hand_over(), b.hand_over(), call.scratch(), call.status());
  });
  call.check_status();
}

void ForeignStepHandler::on_step(OvraExecutionStep step) const {
  const auto& table = table_for_call<OvraStepHandlerVTable>();
  // The step is encoded into a single text, the only argument besides the handle.
  HostText a(encode_execution_step(step));
  HostCall call;
  call_host_method([&] { table.on_step(handle(), a.hand_over(), call.scratch(), call.status()); });
  call.check_status();
}

std::string ForeignAgentLoopHandler::run(std::string request_json) const {
  const auto& table = table_for_call<OvraAgentLoopHandlerVTable>();
  HostText a(request_json);
  HostCall call;
  call_host_method([&] { table.run(handle(), a.hand_over(), call.ret(), call.status()); });
  return call.take_result();
}

}  // namespace ovra::binding
