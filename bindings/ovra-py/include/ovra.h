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
 * Every call status passed to the library is set by the caller to code 0 with an empty message;
 * a synchronous call writes it only when it fails (code 2, with the failure text as plain UTF-8
 * bytes in `message`), and a future's completion always fills it.
 *
 * Sections: types; interface checks; OvraAgent; OvraWorkflowRuntime; logging; callback tables;
 * serialised forms; buffers; futures. Each later part of the interface gets its own section.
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

/* ------------------------------------------------------------------------------------------ */
/* OvraAgent                                                                                  */
/*                                                                                            */
/* An agent is served by one worker thread of its own, which builds the agent and then runs   */
/* its requests one at a time in the order they were sent. A constructor only lifts its      */
/* arguments, starts the worker and returns the handle at once: anything that fails while    */
/* the agent is built (no LLM handler, a tool's parameters_json that is not JSON, a workspace */
/* that cannot be created) comes back as the text "Initialization error: {reason}" of every  */
/* later run.                                                                                 */
/*                                                                                            */
/* References: a handle carries one reference. Every method below takes the agent handle as  */
/* its first argument and consumes one reference (call ovra_agent_clone first to keep your   */
/* own); the run methods release it when their future finishes or is freed. The worker ends  */
/* after the last reference is gone and every request already sent has been served.         */
/*                                                                                            */
/* Host handles: each handler handle passed to a constructor or method belongs to the        */
/* library from the call on (also when the call fails) and is released through its table's   */
/* free exactly once: the LLM, tool and memory handlers when the agent's worker ends (the    */
/* tool handler at once when `tools` is empty), a loop handler when it is replaced or        */
/* cleared or the worker ends, a step handler when its run is done with it.                  */
/*                                                                                            */
/* A host callback that fails ends that agent's worker (the process and every other object   */
/* go on): the run waiting on it, and runs queued behind it, end with "Worker error: agent   */
/* worker dropped reply channel"; later runs with "Worker error: agent worker has stopped".  */
/* ------------------------------------------------------------------------------------------ */

/* The five arguments every constructor starts with: name, system prompt and model (texts,    */
/* taken as given; the name is also the agent's first workflow agent_id), max_iterations, and */
/* workspace_home (optional text: the directory the agent's own directory goes under; absent */
/* means $HOME, then $USERPROFILE, then the current directory).                              */
#define OVRA_AGENT_COMMON OvraBuffer name, OvraBuffer system_prompt, OvraBuffer model, \
                          uint32_t max_iterations, OvraBuffer workspace_home

/* Constructors. tools: a serialised list of OvraToolSpec; memories: a serialised list of    */
/* memory names (an empty list gives the agent no memories at all; without a memory handler  */
/* the agent has its built-in memories). Return the new agent's handle (one reference), or 0 */
/* with code 2 and "Failed to convert arg '{name}':\n{reason}" for an argument that does not */
/* decode, or "failed to spawn thread: {reason}" when no thread can be started. An agent     */
/* built without an LLM handler answers every run with an initialization error.             */
OVRA_EXPORT uint64_t ovra_agent_new(OVRA_AGENT_COMMON, OvraCallStatus *status);
OVRA_EXPORT uint64_t ovra_agent_with_llm(OVRA_AGENT_COMMON, uint64_t llm_handler, OvraCallStatus *status);
OVRA_EXPORT uint64_t ovra_agent_with_memory(OVRA_AGENT_COMMON, OvraBuffer memories, uint64_t memory_handler,
                                            OvraCallStatus *status);
OVRA_EXPORT uint64_t ovra_agent_with_memory_and_llm(OVRA_AGENT_COMMON, OvraBuffer memories, uint64_t memory_handler,
                                                    uint64_t llm_handler, OvraCallStatus *status);
OVRA_EXPORT uint64_t ovra_agent_with_tools(OVRA_AGENT_COMMON, OvraBuffer tools, uint64_t tool_handler,
                                           OvraCallStatus *status);
OVRA_EXPORT uint64_t ovra_agent_with_tools_and_llm(OVRA_AGENT_COMMON, OvraBuffer tools, uint64_t tool_handler,
                                                   uint64_t llm_handler, OvraCallStatus *status);
OVRA_EXPORT uint64_t ovra_agent_with_tools_and_memory(OVRA_AGENT_COMMON, OvraBuffer tools, uint64_t tool_handler,
                                                      OvraBuffer memories, uint64_t memory_handler,
                                                      OvraCallStatus *status);
OVRA_EXPORT uint64_t ovra_agent_with_tools_memory_and_llm(OVRA_AGENT_COMMON, OvraBuffer tools,
                                                          uint64_t tool_handler, OvraBuffer memories,
                                                          uint64_t memory_handler, uint64_t llm_handler,
                                                          OvraCallStatus *status);

/* Adds one reference to the agent and returns the same handle (the given handle's own       */
/* reference stays with the caller). Code 2 for the null handle.                             */
OVRA_EXPORT uint64_t ovra_agent_clone(uint64_t agent, OvraCallStatus *status);
/* Removes one reference; the last one closes the agent's request channel for new requests   */
/* (requests already sent are still served) without waiting for the worker.                  */
OVRA_EXPORT void ovra_agent_free(uint64_t agent, OvraCallStatus *status);

/* Runs, each returning a future of the buffer kind at once; the request is sent at the      */
/* first poll (a future freed before it is never sent). The result is the reply text (run)   */
/* or a serialised OvraRunTrace (run_with_trace, run_with_events); failures of the agent and */
/* of its worker are part of that result ("Initialization error: ...", "LLM error: ...",     */
/* "Worker error: ..."), never an error status. Cancelling or freeing the future while the   */
/* run is in progress returns at once: the worker still completes the run (session saved,   */
/* memories updated, every on_step made) and drops the reply. run_with_events calls          */
/* step_handler's on_step once per step, in order, on the agent's worker thread, as each     */
/* step is recorded; the same steps come back in the trace.                                  */
OVRA_EXPORT uint64_t ovra_agent_run(uint64_t agent, OvraBuffer session_id, OvraBuffer message);
OVRA_EXPORT uint64_t ovra_agent_run_with_trace(uint64_t agent, OvraBuffer session_id, OvraBuffer message);
OVRA_EXPORT uint64_t ovra_agent_run_with_events(uint64_t agent, OvraBuffer session_id, OvraBuffer message,
                                                uint64_t step_handler);

/* Replaces the agent's workflow registration (agent_id text; capabilities a serialised list */
/* of texts), as workflow runtimes built afterwards will see it. Nothing is validated. Code 2 */
/* with "Failed to convert arg 'capabilities':\n{reason}" when the list does not decode (the */
/* registration is then unchanged).                                                          */
OVRA_EXPORT void ovra_agent_configure_workflow(uint64_t agent, OvraBuffer agent_id, OvraBuffer capabilities,
                                               OvraCallStatus *status);

/* Install the host's agent loop (handler) for every later run, or go back to the built-in   */
/* loop. Both block the calling thread until the worker reaches the request, after every     */
/* request sent before it (a run in progress finishes with the loop it started with). An     */
/* agent whose worker failed to start or has ended returns at once without an error. Called  */
/* from inside a host callback of the same agent (on its worker thread, where the request    */
/* could never be reached) they return at once with code 2, changing nothing; the handler is */
/* then released.                                                                            */
OVRA_EXPORT void ovra_agent_set_agent_loop_handler(uint64_t agent, uint64_t handler, OvraCallStatus *status);
OVRA_EXPORT void ovra_agent_clear_agent_loop_handler(uint64_t agent, OvraCallStatus *status);

/* ------------------------------------------------------------------------------------------ */
/* OvraWorkflowRuntime                                                                        */
/*                                                                                            */
/* A workflow runtime is served by one worker thread of its own, which builds the runtime     */
/* (the agents' workflow registrations, the tasks and workflow definitions, the run store    */
/* under workspace_home) and then carries out its requests one at a time, in the order they   */
/* were sent: a start or resume drives its run through every task attempt (each one a run on */
/* an agent's own worker) before the next request is served.                                  */
/*                                                                                            */
/* Every method returns a future of the buffer kind at once; the request is sent at the first */
/* poll (a future freed before that is never sent). Its result is one JSON text, with code 0: */
/* the reply, or {"error": text} for any failure, the worker's own included. A runtime whose  */
/* start-up failed answers every request with the same {"error":"Initialization error: ..."}  */
/* (or {"error":"Worker error: workflow registration mutex poisoned"}). Cancelling or freeing */
/* a future while its request is carried out gives the reply up; the request is still carried */
/* out (a run is driven and saved). Only submit_intervention_json can end with code 2, when   */
/* `response` does not decode; nothing is sent then.                                          */
/*                                                                                            */
/* References: a handle carries one reference; every method consumes one (clone first to     */
/* keep yours) and releases it when its future finishes or is freed. The runtime holds one    */
/* reference to each agent it was given until its worker ends, which is after the last        */
/* reference to the runtime is gone and every request already sent was carried out.           */
/* ------------------------------------------------------------------------------------------ */

/* agents: a serialised list of OvraAgent handles (each carrying one reference, which the     */
/* call takes over, also when it fails); tasks_json and workflows_json: serialised lists of   */
/* texts, each one task or workflow definition as JSON; workspace_home: optional text, the    */
/* directory the run store goes under (<home>/.zelqaagent/workflows/runs; absent means the    */
/* current directory). Returns the handle (one reference) at once, or 0 with code 2 and       */
/* "Failed to convert arg '{name}':\n{reason}" or "failed to spawn thread: {reason}".         */
OVRA_EXPORT uint64_t ovra_workflow_runtime_new(OvraBuffer agents, OvraBuffer tasks_json, OvraBuffer workflows_json,
                                               OvraBuffer workspace_home, OvraCallStatus *status);
/* Adds / removes one reference, as ovra_agent_clone and ovra_agent_free do. */
OVRA_EXPORT uint64_t ovra_workflow_runtime_clone(uint64_t runtime, OvraCallStatus *status);
OVRA_EXPORT void ovra_workflow_runtime_free(uint64_t runtime, OvraCallStatus *status);

/* ["<compact definition JSON>", ...]: the registered definitions, by id. */
OVRA_EXPORT uint64_t ovra_workflow_runtime_list_workflows_json(uint64_t runtime);
/* [<run state>, ...]: every run in the store whose state loads, by run id. */
OVRA_EXPORT uint64_t ovra_workflow_runtime_list_runs_json(uint64_t runtime);
/* <run state>: the stored state of run run_id. */
OVRA_EXPORT uint64_t ovra_workflow_runtime_inspect_json(uint64_t runtime, OvraBuffer run_id);
/* {"workflow_id","run_id","status","context","events"}: starts a run of the request          */
/* {"workflow_id": ..., "input": ...} and drives it until it pauses, fails or completes.      */
OVRA_EXPORT uint64_t ovra_workflow_runtime_start_json(uint64_t runtime, OvraBuffer request_json);
/* The same reply: drives the stored run run_id again, applying the answers given since.     */
OVRA_EXPORT uint64_t ovra_workflow_runtime_resume_json(uint64_t runtime, OvraBuffer run_id);
/* <run state>: stores `response` (optional text; absent stores null) as the answer to the    */
/* run's pending intervention intervention_id, for the next resume to apply.                  */
OVRA_EXPORT uint64_t ovra_workflow_runtime_submit_intervention_json(uint64_t runtime, OvraBuffer run_id,
                                                                    OvraBuffer intervention_id, OvraBuffer response);

/* ------------------------------------------------------------------------------------------ */
/* Logging                                                                                    */
/* ------------------------------------------------------------------------------------------ */

/* Turns on the library's log output for the whole process: one subscriber writing timestamped
   lines to standard output. The filter is OVRA_LOG when that is set, valid UTF-8 and made only
   of readable directives (an empty value lets nothing through); otherwise the readable
   comma-separated directives of `level` (taken over by the call), each unreadable piece
   reported on standard error as "ignoring `{piece}`: {reason}". Colour is off when NO_COLOR is
   set to a non-empty value. Only the first installation in the process takes effect; later
   calls change nothing and report nothing but unreadable pieces. Fails (code 2) only when
   `level` breaks the buffer rules. */
OVRA_EXPORT void ovra_init_logger(OvraBuffer level, OvraCallStatus *status);

/* ------------------------------------------------------------------------------------------ */
/* Callback tables                                                                            */
/*                                                                                            */
/* A host implements an interface with one table per interface for the whole process. Slot 0  */
/* frees the object behind a handle, slot 1 clones it (never called by this library), then    */
/* the methods in declaration order. Each method gets the host handle, its arguments, a       */
/* return place, then the call status. Every argument buffer belongs to the host, which       */
/* releases it with ovra_buffer_free. Before each call the library empties the return buffer  */
/* and sets the status to code 0; the host answers:                                           */
/*   code 0: success; a result (complete, execute, recall, run) in *ret, allocated with the   */
/*           buffer functions below: the library takes it over;                               */
/*   code 1: treated as a failure ("Callback interface method returned unexpected error");    */
/*   any other code: failure, with the text in status->message ("Callback interface failure: */
/*           {text}").                                                                        */
/* A failed call, or a returned buffer that breaks the buffer rules or does not decode, ends  */
/* the library thread that made the call (an agent's worker); it is never retried.            */
/* Methods without a result get a pointer to one scratch byte, which the host leaves alone.   */
/* Each handle the library receives is freed through slot 0 exactly once, from any thread     */
/* (never after ovra_host_shutdown, below).                                                   */
/* Calls come from library threads the host did not create, several at once on different     */
/* handles.                                                                                   */
/* ------------------------------------------------------------------------------------------ */

/* The host's model. messages_json: [{"role": "System"|"User"|"Assistant"|"Tool", "content": ...,
   "tool_call_id": ... (only when present)}, ...]; tools_json: [{"name": ..., "description": ...
   or null}, ...]. The reply is an LlmResponse JSON object or five-element array, other JSON
   (read for its "content" and "tool_calls"), or plain text taken whole as the content. */
typedef struct OvraLlmHandlerVTable {
  void (*free)(uint64_t handle);
  uint64_t (*clone)(uint64_t handle);
  void (*complete)(uint64_t handle, OvraBuffer model, OvraBuffer messages_json, OvraBuffer tools_json,
                   OvraBuffer *ret, OvraCallStatus *status);
} OvraLlmHandlerVTable;

/* The host's tools: the tool name, its arguments as compact JSON and the run's directories; the
   reply is the tool's result text. */
typedef struct OvraToolHandlerVTable {
  void (*free)(uint64_t handle);
  uint64_t (*clone)(uint64_t handle);
  void (*execute)(uint64_t handle, OvraBuffer tool_name, OvraBuffer arguments_json, OvraBuffer agent_dir,
                  OvraBuffer workspace_dir, OvraBuffer sessions_dir, OvraBuffer *ret, OvraCallStatus *status);
} OvraToolHandlerVTable;

/* The host's memories; every call names the memory first. recall answers a serialised list of
   OvraMemoryEntry records (see Serialised forms below). */
typedef struct OvraMemoryHandlerVTable {
  void (*free)(uint64_t handle);
  uint64_t (*clone)(uint64_t handle);
  void (*record)(uint64_t handle, OvraBuffer memory, OvraBuffer session_id, OvraBuffer user_text,
                 OvraBuffer assistant_text, uint8_t *scratch, OvraCallStatus *status);
  void (*recall)(uint64_t handle, OvraBuffer memory, OvraBuffer session_id, OvraBuffer query, uint32_t limit,
                 OvraBuffer *ret, OvraCallStatus *status);
  void (*flush)(uint64_t handle, OvraBuffer memory, OvraBuffer session_id, uint8_t *scratch, OvraCallStatus *status);
  void (*consolidate)(uint64_t handle, OvraBuffer memory, OvraBuffer session_id, uint8_t *scratch, OvraCallStatus *status);
} OvraMemoryHandlerVTable;

/* The host's step observer: one serialised OvraExecutionStep per recorded step. */
typedef struct OvraStepHandlerVTable {
  void (*free)(uint64_t handle);
  uint64_t (*clone)(uint64_t handle);
  void (*on_step)(uint64_t handle, OvraBuffer step, uint8_t *scratch, OvraCallStatus *status);
} OvraStepHandlerVTable;

/* The host's agent loop: the request JSON of one turn in, the reply JSON out. */
typedef struct OvraAgentLoopHandlerVTable {
  void (*free)(uint64_t handle);
  uint64_t (*clone)(uint64_t handle);
  void (*run)(uint64_t handle, OvraBuffer request_json, OvraBuffer *ret, OvraCallStatus *status);
} OvraAgentLoopHandlerVTable;

/* Store the table's address (not a copy) for every later call and release, also on handles
   received before; the table must stay valid for as long as the process may call through it.
   Register all five before making any object. */
OVRA_EXPORT void ovra_register_llm_handler(const OvraLlmHandlerVTable *table);
OVRA_EXPORT void ovra_register_tool_handler(const OvraToolHandlerVTable *table);
OVRA_EXPORT void ovra_register_memory_handler(const OvraMemoryHandlerVTable *table);
OVRA_EXPORT void ovra_register_step_handler(const OvraStepHandlerVTable *table);
OVRA_EXPORT void ovra_register_agent_loop_handler(const OvraAgentLoopHandlerVTable *table);

/* The host is shutting down: call it once the host can no longer answer calls (an interpreter
   about to finalize, which ends every foreign thread that enters it). From then on no call into
   the host starts: a callback method fails at once as a failed call does (the library thread
   that made it ends, without a word on standard error), and handle releases (slot 0) and
   future continuations are skipped, since the process is ending. Before returning it waits,
   one second at most, for releases and continuations already in flight. A library thread that
   the host ends inside one of its calls anyway unwinds through the library (its forced unwind
   is never caught), and counts as this call. Calling it again changes nothing; it cannot be
   undone. */
OVRA_EXPORT void ovra_host_shutdown(void);

/* ------------------------------------------------------------------------------------------ */
/* Serialised forms (inside buffers)                                                          */
/*                                                                                            */
/* Integers big-endian; a 32-bit float as its IEEE 754 bits; a text as a signed 32-bit byte   */
/* length then UTF-8 bytes; a list as a signed 32-bit count then the items; an optional value */
/* as a tag byte (0 absent, 1 present) then the value; an enum as a signed 32-bit number from */
/* 1; a record as its fields in order. A top-level text argument or result is a buffer of     */
/* plain UTF-8 bytes without a length prefix.                                                 */
/*   OvraToolSpec:      name, description, parameters_json (texts)                            */
/*   OvraMemoryKind:    1 Recent, 2 Summary, 3 Entity, 4 Preference                           */
/*   OvraMemoryEntry:   id, content (texts), kind (OvraMemoryKind), score (f32),              */
/*                      timestamp_ns (u64)                                                    */
/*   OvraExecutionStep: index (u64), phase, kind, detail (texts)                              */
/*   OvraRunTrace:      output (text), steps (list of OvraExecutionStep)                      */
/* A decoding failure of an export's argument ends the call with code 2 and                   */
/* "Failed to convert arg '{name}':\n{reason}". A buffer that breaks the buffer rules (null   */
/* data with a non-zero capacity or length, or a length above the capacity) is refused the    */
/* same way, before any argument is read, and is never read or released by the library.      */
/* ------------------------------------------------------------------------------------------ */

/* ------------------------------------------------------------------------------------------ */
/* Buffers                                                                                    */
/* ------------------------------------------------------------------------------------------ */

/* A zero-filled buffer of `size` bytes (capacity and len `size`); code 2 when memory runs out. */
OVRA_EXPORT OvraBuffer ovra_buffer_alloc(uint64_t size, OvraCallStatus *status);
/* A buffer holding a copy of the borrowed bytes; code 2 for a negative length, or null data
   with a non-zero length. */
OVRA_EXPORT OvraBuffer ovra_buffer_from_bytes(OvraBytes bytes, OvraCallStatus *status);
/* Releases a buffer that the library handed out (or that was allocated above); code 2, and
   nothing released, for a buffer that breaks the buffer rules. */
OVRA_EXPORT void ovra_buffer_free(OvraBuffer buffer, OvraCallStatus *status);
/* Takes the buffer over and returns it with capacity at least len + additional, bytes kept.
   On failure (code 2: a broken buffer, or no memory) the given buffer stays the caller's,
   unchanged, and an empty buffer is returned. */
OVRA_EXPORT OvraBuffer ovra_buffer_reserve(OvraBuffer buffer, uint64_t additional, OvraCallStatus *status);

/* ------------------------------------------------------------------------------------------ */
/* Futures                                                                                    */
/*                                                                                            */
/* Asynchronous methods return a future handle at once; its work starts at the first poll.    */
/*   poll:     the library calls continuation(data, 0) when the result is ready (at once when */
/*             it already is), or continuation(data, 1) when a later poll replaced this one.  */
/*             The continuation may be called on any thread, and may still be running when    */
/*             cancel or free return: keep the function callable for the life of the process  */
/*             and ignore data you no longer know.                                            */
/*   complete: the result, and the status: code 0, code 2 with the failure text, or code 3   */
/*             when the future was cancelled. The result belongs to the caller. Call it once, */
/*             after a ready continuation.                                                    */
/*   cancel:   gives the result up (a later complete reports code 3) and wakes the poller.    */
/*   free:     releases the future exactly once, at any time; a pending result is dropped and */
/*             the work it belongs to goes on.                                                */
/* One set per result kind K: u8 i8 u16 i16 u32 i32 u64 i64 f32 f64 buffer void.              */
/* ------------------------------------------------------------------------------------------ */

#define OVRA_DECLARE_FUTURE(K, T)                                                              \
  OVRA_EXPORT void ovra_future_poll_##K(uint64_t future, OvraContinuation continuation, uint64_t data); \
  OVRA_EXPORT void ovra_future_cancel_##K(uint64_t future);                                    \
  OVRA_EXPORT T ovra_future_complete_##K(uint64_t future, OvraCallStatus *status);             \
  OVRA_EXPORT void ovra_future_free_##K(uint64_t future);
OVRA_DECLARE_FUTURE(u8, uint8_t)
OVRA_DECLARE_FUTURE(i8, int8_t)
OVRA_DECLARE_FUTURE(u16, uint16_t)
OVRA_DECLARE_FUTURE(i16, int16_t)
OVRA_DECLARE_FUTURE(u32, uint32_t)
OVRA_DECLARE_FUTURE(i32, int32_t)
OVRA_DECLARE_FUTURE(u64, uint64_t)
OVRA_DECLARE_FUTURE(i64, int64_t)
OVRA_DECLARE_FUTURE(f32, float)
OVRA_DECLARE_FUTURE(f64, double)
OVRA_DECLARE_FUTURE(buffer, OvraBuffer)
OVRA_DECLARE_FUTURE(void, void)
#undef OVRA_DECLARE_FUTURE

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* OVRA_H */
