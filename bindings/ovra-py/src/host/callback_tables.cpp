/*
 * Keeps one process-wide slot per callback table type and the lookups over it. register_table
 * stores the host's table address into its type's slot, registered_table reads it back, and
 * require_table turns an empty slot into a Fault naming the interface through interface_name. The
 * template definitions live in this file, so the explicit instantiations at its end are what make
 * them usable from other files.
 */
#include "host/callback_tables.hpp"

#include <atomic>

#include <fmt/format.h>

#include "runtime/fault.hpp"

namespace ovra::binding {

namespace {

// One atomic per Table type: the function-local static is created on first use, so the
// register_table overload and every lookup for the same type share it.
template <class Table>
std::atomic<const Table*>& slot() {
  static std::atomic<const Table*> table{nullptr};
  return table;
}

}  // namespace

void register_table(const OvraLlmHandlerVTable* table) { slot<OvraLlmHandlerVTable>().store(table); }
void register_table(const OvraToolHandlerVTable* table) { slot<OvraToolHandlerVTable>().store(table); }
void register_table(const OvraMemoryHandlerVTable* table) { slot<OvraMemoryHandlerVTable>().store(table); }
void register_table(const OvraStepHandlerVTable* table) { slot<OvraStepHandlerVTable>().store(table); }
void register_table(const OvraAgentLoopHandlerVTable* table) {
  slot<OvraAgentLoopHandlerVTable>().store(table);
}

template <class Table>
const Table* registered_table() {
  return slot<Table>().load();
}

template <>
std::string_view interface_name<OvraLlmHandlerVTable>() { return "OvraLlmHandler"; }
template <>
std::string_view interface_name<OvraToolHandlerVTable>() { return "OvraToolHandler"; }
template <>
std::string_view interface_name<OvraMemoryHandlerVTable>() { return "OvraMemoryHandler"; }
template <>
std::string_view interface_name<OvraStepHandlerVTable>() { return "OvraStepHandler"; }
template <>
std::string_view interface_name<OvraAgentLoopHandlerVTable>() { return "OvraAgentLoopHandler"; }

template <class Table>
const Table& require_table() {
  const Table* table = registered_table<Table>();
  if (table == nullptr) {
    raise_fault(fmt::format(
        "the callback table of {} was never registered; this is a defect in the binding layer",
        interface_name<Table>()));
  }
  return *table;
}

// Explicit instantiations for the five tables; a table type without a line here has no definitions
// other files can link against.
#define OVRA_TABLE_FUNCTIONS(Table)                        \
  template const Table* registered_table<Table>();         \
  template const Table& require_table<Table>();
OVRA_TABLE_FUNCTIONS(OvraLlmHandlerVTable)
OVRA_TABLE_FUNCTIONS(OvraToolHandlerVTable)
OVRA_TABLE_FUNCTIONS(OvraMemoryHandlerVTable)
OVRA_TABLE_FUNCTIONS(OvraStepHandlerVTable)
OVRA_TABLE_FUNCTIONS(OvraAgentLoopHandlerVTable)
#undef OVRA_TABLE_FUNCTIONS

}  // namespace ovra::binding
