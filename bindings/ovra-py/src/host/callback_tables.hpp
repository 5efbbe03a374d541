#pragma once
// The five process-wide registration slots of the host's callback tables.
//
// Each slot holds the address of the host's table (not a copy) or nothing; a later
// registration replaces the address for every later call, also on handles received
// before. Slots are read and written indivisibly, without a lock.

#include <string_view>

#include "ovra.h"

namespace ovra::binding {

void register_table(const OvraLlmHandlerVTable* table);
void register_table(const OvraToolHandlerVTable* table);
void register_table(const OvraMemoryHandlerVTable* table);
void register_table(const OvraStepHandlerVTable* table);
void register_table(const OvraAgentLoopHandlerVTable* table);

// The table registered now, or null.
template <class Table>
const Table* registered_table();

// The interface's name for messages: "OvraLlmHandler", ...
template <class Table>
std::string_view interface_name();

template <>
std::string_view interface_name<OvraLlmHandlerVTable>();
template <>
std::string_view interface_name<OvraToolHandlerVTable>();
template <>
std::string_view interface_name<OvraMemoryHandlerVTable>();
template <>
std::string_view interface_name<OvraStepHandlerVTable>();
template <>
std::string_view interface_name<OvraAgentLoopHandlerVTable>();

// The table registered now; raises a Fault saying it was never registered when empty.
template <class Table>
const Table& require_table();

}  // namespace ovra::binding
