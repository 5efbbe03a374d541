// Registration of the host's callback tables, and the host saying it is shutting down.
#include <chrono>

#include "host/callback_tables.hpp"
#include "ovra.h"
#include "runtime/host_shutdown.hpp"

// Each overload of register_table is chosen by the table's pointer type. These registration
// exports have no guard and no call status.
void ovra_register_llm_handler(const OvraLlmHandlerVTable* table) { ovra::binding::register_table(table); }
void ovra_register_tool_handler(const OvraToolHandlerVTable* table) { ovra::binding::register_table(table); }
void ovra_register_memory_handler(const OvraMemoryHandlerVTable* table) {
  ovra::binding::register_table(table);
}
void ovra_register_step_handler(const OvraStepHandlerVTable* table) { ovra::binding::register_table(table); }
void ovra_register_agent_loop_handler(const OvraAgentLoopHandlerVTable* table) {
  ovra::binding::register_table(table);
}

// Starts the host-shutdown sequence with a one-second bound.
void ovra_host_shutdown(void) { ovra::binding::begin_host_shutdown(std::chrono::seconds(1)); }
