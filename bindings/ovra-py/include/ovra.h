/*
 * ovra.h: the C interface of libovra, the Ovra agent framework's native library.
 *
 * Every exported symbol is a C function whose name begins with `ovra_`. Only plain C types cross
 * the interface: byte buffers (OvraBuffer), a call status (OvraCallStatus), 64-bit handles and
 * fixed-width integers. Nothing is thrown across it.
 *
 * Ownership, for every function in this header:
 *   - every buffer passed in (arguments of exports, arguments of callbacks) belongs to the
 *     receiver from then on;
 *   - every buffer handed back (results, status messages, callback results and messages) belongs
 *     to the receiver, which releases it with ovra_buffer_free;
 *   - each object handle passed as an argument carries one reference that the call consumes: a
 *     host keeps its own reference by calling the object's _clone first;
 *   - host callback handles are opaque: the library calls the callback table's free exactly once
 *     per handle it received, and never clone;
 *   - a future handle is freed exactly once with the ovra_future_free_* of its result kind.
 *
 * Sections: types; interface checks. Each later part of the interface gets its own section.
 */
#ifndef OVRA_H
#define OVRA_H

#include <stdint.h>

#if defined(__GNUC__)
#define OVRA_EXPORT __attribute__((visibility("default")))
#else
#define OVRA_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Types                                                                                      */
/* ------------------------------------------------------------------------------------------ */

/* A byte buffer owned by whoever holds it; `data` is null only when capacity and len are 0. */
typedef struct OvraBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t *data;
} OvraBuffer;

/* The outcome of a call: code 0 ok, 1 declared error, 2 failure, 3 cancelled. On codes 1 and 2
   `message` holds the error text, which the caller frees with ovra_buffer_free. */
typedef struct OvraCallStatus {
  int8_t code;
  OvraBuffer message;
} OvraCallStatus;

/* Bytes borrowed from the caller for the length of one call. */
typedef struct OvraBytes {
  int32_t len;
  const uint8_t *data;
} OvraBytes;

/* Called by the library when a polled future can make progress: poll_result 0 ready, 1 poll
   again. `data` is the value the host gave to the poll call. */
typedef void (*OvraContinuation)(uint64_t data, int8_t poll_result);

/* ------------------------------------------------------------------------------------------ */
/* Interface checks                                                                           */
/*                                                                                            */
/* A host compares each value with the one it was built for and refuses the library on any    */
/* difference. All of them are pure: no side effects, no locks, never fail, callable from any */
/* thread at any time, before any object exists or any callback table is registered.          */
/* ------------------------------------------------------------------------------------------ */

/* The version of this interface: 30. */
OVRA_EXPORT uint32_t ovra_contract_version(void);

/* OvraAgent constructors. */
OVRA_EXPORT uint16_t ovra_checksum_agent_new(void);                        /* 48417 */
OVRA_EXPORT uint16_t ovra_checksum_agent_with_llm(void);                   /* 19830 */
OVRA_EXPORT uint16_t ovra_checksum_agent_with_memory(void);                /* 37651 */
OVRA_EXPORT uint16_t ovra_checksum_agent_with_memory_and_llm(void);        /* 61507 */
OVRA_EXPORT uint16_t ovra_checksum_agent_with_tools(void);                 /* 22411 */
OVRA_EXPORT uint16_t ovra_checksum_agent_with_tools_and_llm(void);         /*  6568 */
OVRA_EXPORT uint16_t ovra_checksum_agent_with_tools_and_memory(void);      /* 15446 */
OVRA_EXPORT uint16_t ovra_checksum_agent_with_tools_memory_and_llm(void);  /* 64631 */

/* OvraAgent methods. */
OVRA_EXPORT uint16_t ovra_checksum_agent_run(void);                        /* 59297 */
OVRA_EXPORT uint16_t ovra_checksum_agent_run_with_trace(void);             /* 30951 */
OVRA_EXPORT uint16_t ovra_checksum_agent_run_with_events(void);            /* 59699 */
OVRA_EXPORT uint16_t ovra_checksum_agent_configure_workflow(void);         /*  5870 */
OVRA_EXPORT uint16_t ovra_checksum_agent_set_agent_loop_handler(void);     /* 55304 */
OVRA_EXPORT uint16_t ovra_checksum_agent_clear_agent_loop_handler(void);   /* 41887 */

/* OvraWorkflowRuntime constructor and methods. */
OVRA_EXPORT uint16_t ovra_checksum_workflow_runtime_new(void);                       /* 34317 */
OVRA_EXPORT uint16_t ovra_checksum_workflow_runtime_start_json(void);                /* 16052 */
OVRA_EXPORT uint16_t ovra_checksum_workflow_runtime_resume_json(void);               /*  1790 */
OVRA_EXPORT uint16_t ovra_checksum_workflow_runtime_submit_intervention_json(void);  /* 47125 */
OVRA_EXPORT uint16_t ovra_checksum_workflow_runtime_inspect_json(void);              /* 65329 */
OVRA_EXPORT uint16_t ovra_checksum_workflow_runtime_list_runs_json(void);            /* 18174 */
OVRA_EXPORT uint16_t ovra_checksum_workflow_runtime_list_workflows_json(void);       /* 25213 */

/* Free function init_logger. */
OVRA_EXPORT uint16_t ovra_checksum_init_logger(void);                      /* 41281 */

/* Callback methods of the five host interfaces. */
OVRA_EXPORT uint16_t ovra_checksum_llm_handler_complete(void);             /* 22583 */
OVRA_EXPORT uint16_t ovra_checksum_tool_handler_execute(void);             /* 40899 */
OVRA_EXPORT uint16_t ovra_checksum_memory_handler_record(void);            /* 35655 */
OVRA_EXPORT uint16_t ovra_checksum_memory_handler_recall(void);            /* 43365 */
OVRA_EXPORT uint16_t ovra_checksum_memory_handler_flush(void);             /* 57931 */
OVRA_EXPORT uint16_t ovra_checksum_memory_handler_consolidate(void);       /*  4830 */
OVRA_EXPORT uint16_t ovra_checksum_step_handler_on_step(void);             /* 28104 */
OVRA_EXPORT uint16_t ovra_checksum_agent_loop_handler_run(void);           /*  3243 */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OVRA_H */
