// The interface checks: fixed numbers a host compares with those it was built for.
// Nothing in the library calls these or depends on them.
#include "ovra.h"

// The contract version is a 32-bit value, while every checksum below is 16 bits. All of them are
// plain constants with no state, so a host may call them at any time, before it registers a table
// or creates any object.
uint32_t ovra_contract_version(void) { return 30; }

// There is one value for each of the eight agent constructors in exports_agent.cpp, so a mismatch
// points at the one entry point whose signature differs.
uint16_t ovra_checksum_agent_new(void) { return 48417; }
uint16_t ovra_checksum_agent_with_llm(void) { return 19830; }
uint16_t ovra_checksum_agent_with_memory(void) { return 37651; }
uint16_t ovra_checksum_agent_with_memory_and_llm(void) { return 61507; }
uint16_t ovra_checksum_agent_with_tools(void) { return 22411; }
uint16_t ovra_checksum_agent_with_tools_and_llm(void) { return 6568; }
uint16_t ovra_checksum_agent_with_tools_and_memory(void) { return 15446; }
uint16_t ovra_checksum_agent_with_tools_memory_and_llm(void) { return 64631; }

// These are the agent's three run methods, configure_workflow and the two loop-handler methods.
// Clone and free have no checksum here.
uint16_t ovra_checksum_agent_run(void) { return 59297; }
uint16_t ovra_checksum_agent_run_with_trace(void) { return 30951; }
uint16_t ovra_checksum_agent_run_with_events(void) { return 59699; }
uint16_t ovra_checksum_agent_configure_workflow(void) { return 5870; }
uint16_t ovra_checksum_agent_set_agent_loop_handler(void) { return 55304; }
uint16_t ovra_checksum_agent_clear_agent_loop_handler(void) { return 41887; }

// These are the workflow runtime's constructor and its six JSON methods. As with the agent, its
// clone and free have no entry.
uint16_t ovra_checksum_workflow_runtime_new(void) { return 34317; }
uint16_t ovra_checksum_workflow_runtime_start_json(void) { return 16052; }
uint16_t ovra_checksum_workflow_runtime_resume_json(void) { return 1790; }
uint16_t ovra_checksum_workflow_runtime_submit_intervention_json(void) { return 47125; }
uint16_t ovra_checksum_workflow_runtime_inspect_json(void) { return 65329; }
uint16_t ovra_checksum_workflow_runtime_list_runs_json(void) { return 18174; }
uint16_t ovra_checksum_workflow_runtime_list_workflows_json(void) { return 25213; }

// The checksum for ovra_init_logger, the only logger export.
uint16_t ovra_checksum_init_logger(void) { return 41281; }

// These name the methods of the host's handler tables (LLM, tool, memory, step and agent loop),
// which the host registers through the ovra_register_*_handler exports.
uint16_t ovra_checksum_llm_handler_complete(void) { return 22583; }
uint16_t ovra_checksum_tool_handler_execute(void) { return 40899; }
uint16_t ovra_checksum_memory_handler_record(void) { return 35655; }
uint16_t ovra_checksum_memory_handler_recall(void) { return 43365; }
uint16_t ovra_checksum_memory_handler_flush(void) { return 57931; }
uint16_t ovra_checksum_memory_handler_consolidate(void) { return 4830; }
uint16_t ovra_checksum_step_handler_on_step(void) { return 28104; }
uint16_t ovra_checksum_agent_loop_handler_run(void) { return 3243; }
