"""ctypes declarations of the C interface in ``ovra.h``: its types and every export.

Nothing here calls the library; :func:`declare` only sets argument and result types on a loaded
library so that every later call is type-checked by ctypes.
"""

from __future__ import annotations

import ctypes
import enum
from typing import Final, Protocol

__all__ = [
    "AGENT_CONSTRUCTORS",
    "AgentLoopHandlerVTable",
    "Buffer",
    "Bytes",
    "CallStatus",
    "Continuation",
    "FUTURE_KINDS",
    "LlmHandlerVTable",
    "LoadedLibrary",
    "MemoryHandlerVTable",
    "PollResult",
    "StatusCode",
    "StepHandlerVTable",
    "ToolHandlerVTable",
    "declare",
]


class Buffer(ctypes.Structure):
    """``OvraBuffer``: capacity, length and data of a byte buffer."""

    _fields_ = [
        ("capacity", ctypes.c_uint64),
        ("len", ctypes.c_uint64),
        ("data", ctypes.POINTER(ctypes.c_uint8)),
    ]


class StatusCode(enum.IntEnum):
    """The ``code`` of an ``OvraCallStatus``."""

    OK = 0
    DECLARED_ERROR = 1
    FAILURE = 2
    CANCELLED = 3


class CallStatus(ctypes.Structure):
    """``OvraCallStatus``: a :class:`StatusCode` and a message."""

    _fields_ = [("code", ctypes.c_int8), ("message", Buffer)]


class Bytes(ctypes.Structure):
    """``OvraBytes``: bytes borrowed for the length of one call."""

    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class PollResult(enum.IntEnum):
    """The ``poll_result`` an ``OvraContinuation`` receives."""

    READY = 0
    POLL_AGAIN = 1


#: ``OvraContinuation``: (data, :class:`PollResult`).
Continuation = ctypes.CFUNCTYPE(None, ctypes.c_uint64, ctypes.c_int8)


class LoadedLibrary(Protocol):
    """A loaded library whose exports :func:`declare` typed (``ovra._native.NativeLibrary``):
    what the modules that move bytes, answer callbacks and await futures need of it."""

    @property
    def lib(self) -> ctypes.CDLL: ...

_u64 = ctypes.c_uint64
_u32 = ctypes.c_uint32
_pbuf = ctypes.POINTER(Buffer)
_pstatus = ctypes.POINTER(CallStatus)
_pscratch = ctypes.POINTER(ctypes.c_uint8)

FreeFn = ctypes.CFUNCTYPE(None, _u64)
CloneFn = ctypes.CFUNCTYPE(_u64, _u64)
LlmCompleteFn = ctypes.CFUNCTYPE(None, _u64, Buffer, Buffer, Buffer, _pbuf, _pstatus)
ToolExecuteFn = ctypes.CFUNCTYPE(None, _u64, Buffer, Buffer, Buffer, Buffer, Buffer, _pbuf, _pstatus)
MemoryRecordFn = ctypes.CFUNCTYPE(None, _u64, Buffer, Buffer, Buffer, Buffer, _pscratch, _pstatus)
MemoryRecallFn = ctypes.CFUNCTYPE(None, _u64, Buffer, Buffer, Buffer, _u32, _pbuf, _pstatus)
MemorySessionFn = ctypes.CFUNCTYPE(None, _u64, Buffer, Buffer, _pscratch, _pstatus)
StepFn = ctypes.CFUNCTYPE(None, _u64, Buffer, _pscratch, _pstatus)
LoopRunFn = ctypes.CFUNCTYPE(None, _u64, Buffer, _pbuf, _pstatus)


class LlmHandlerVTable(ctypes.Structure):
    """``OvraLlmHandlerVTable``."""

    _fields_ = [("free", FreeFn), ("clone", CloneFn), ("complete", LlmCompleteFn)]


class ToolHandlerVTable(ctypes.Structure):
    """``OvraToolHandlerVTable``."""

    _fields_ = [("free", FreeFn), ("clone", CloneFn), ("execute", ToolExecuteFn)]


class MemoryHandlerVTable(ctypes.Structure):
    """``OvraMemoryHandlerVTable``."""

    _fields_ = [
        ("free", FreeFn),
        ("clone", CloneFn),
        ("record", MemoryRecordFn),
        ("recall", MemoryRecallFn),
        ("flush", MemorySessionFn),
        ("consolidate", MemorySessionFn),
    ]


class StepHandlerVTable(ctypes.Structure):
    """``OvraStepHandlerVTable``."""

    _fields_ = [("free", FreeFn), ("clone", CloneFn), ("on_step", StepFn)]


class AgentLoopHandlerVTable(ctypes.Structure):
    """``OvraAgentLoopHandlerVTable``."""

    _fields_ = [("free", FreeFn), ("clone", CloneFn), ("run", LoopRunFn)]


#: The twelve future result kinds: suffix of the exports and the C type ``complete`` returns.
FUTURE_KINDS: Final[dict[str, type | None]] = {
    "u8": ctypes.c_uint8,
    "i8": ctypes.c_int8,
    "u16": ctypes.c_uint16,
    "i16": ctypes.c_int16,
    "u32": ctypes.c_uint32,
    "i32": ctypes.c_int32,
    "u64": ctypes.c_uint64,
    "i64": ctypes.c_int64,
    "f32": ctypes.c_float,
    "f64": ctypes.c_double,
    "buffer": Buffer,
    "void": None,
}


def _set(lib: ctypes.CDLL, name: str, restype: object, argtypes: list[object]) -> None:
    func = getattr(lib, name)
    func.restype = restype
    func.argtypes = argtypes


#: The common arguments of every ``OvraAgent`` constructor: name, system prompt, model,
#: max_iterations, workspace_home (optional text).
_AGENT_COMMON: list[object] = [Buffer, Buffer, Buffer, _u32, Buffer]

#: Each agent constructor's arguments after the common five (the call status follows).
AGENT_CONSTRUCTORS: Final[dict[str, list[object]]] = {
    "ovra_agent_new": [],
    "ovra_agent_with_llm": [_u64],
    "ovra_agent_with_memory": [Buffer, _u64],
    "ovra_agent_with_memory_and_llm": [Buffer, _u64, _u64],
    "ovra_agent_with_tools": [Buffer, _u64],
    "ovra_agent_with_tools_and_llm": [Buffer, _u64, _u64],
    "ovra_agent_with_tools_and_memory": [Buffer, _u64, Buffer, _u64],
    "ovra_agent_with_tools_memory_and_llm": [Buffer, _u64, Buffer, _u64, _u64],
}


def declare(lib: ctypes.CDLL) -> None:
    """Set the argument and result types of every export of ``ovra.h`` on ``lib``.

    Raises AttributeError when the library lacks one of them.
    """
    for name, extra in AGENT_CONSTRUCTORS.items():
        _set(lib, name, _u64, [*_AGENT_COMMON, *extra, _pstatus])
    _set(lib, "ovra_agent_clone", _u64, [_u64, _pstatus])
    _set(lib, "ovra_agent_free", None, [_u64, _pstatus])
    _set(lib, "ovra_agent_run", _u64, [_u64, Buffer, Buffer])
    _set(lib, "ovra_agent_run_with_trace", _u64, [_u64, Buffer, Buffer])
    _set(lib, "ovra_agent_run_with_events", _u64, [_u64, Buffer, Buffer, _u64])
    _set(lib, "ovra_agent_configure_workflow", None, [_u64, Buffer, Buffer, _pstatus])
    _set(lib, "ovra_agent_set_agent_loop_handler", None, [_u64, _u64, _pstatus])
    _set(lib, "ovra_agent_clear_agent_loop_handler", None, [_u64, _pstatus])
    _set(lib, "ovra_workflow_runtime_new", _u64, [Buffer, Buffer, Buffer, Buffer, _pstatus])
    _set(lib, "ovra_workflow_runtime_clone", _u64, [_u64, _pstatus])
    _set(lib, "ovra_workflow_runtime_free", None, [_u64, _pstatus])
    _set(lib, "ovra_workflow_runtime_list_workflows_json", _u64, [_u64])
    _set(lib, "ovra_workflow_runtime_list_runs_json", _u64, [_u64])
    _set(lib, "ovra_workflow_runtime_inspect_json", _u64, [_u64, Buffer])
    _set(lib, "ovra_workflow_runtime_start_json", _u64, [_u64, Buffer])
    _set(lib, "ovra_workflow_runtime_resume_json", _u64, [_u64, Buffer])
    _set(lib, "ovra_workflow_runtime_submit_intervention_json", _u64, [_u64, Buffer, Buffer, Buffer])
    _set(lib, "ovra_init_logger", None, [Buffer, _pstatus])
    _set(lib, "ovra_register_llm_handler", None, [ctypes.POINTER(LlmHandlerVTable)])
    _set(lib, "ovra_register_tool_handler", None, [ctypes.POINTER(ToolHandlerVTable)])
    _set(lib, "ovra_register_memory_handler", None, [ctypes.POINTER(MemoryHandlerVTable)])
    _set(lib, "ovra_register_step_handler", None, [ctypes.POINTER(StepHandlerVTable)])
    _set(lib, "ovra_register_agent_loop_handler", None, [ctypes.POINTER(AgentLoopHandlerVTable)])
    _set(lib, "ovra_host_shutdown", None, [])
    _set(lib, "ovra_buffer_alloc", Buffer, [_u64, _pstatus])
    _set(lib, "ovra_buffer_from_bytes", Buffer, [Bytes, _pstatus])
    _set(lib, "ovra_buffer_free", None, [Buffer, _pstatus])
    _set(lib, "ovra_buffer_reserve", Buffer, [Buffer, _u64, _pstatus])
    for kind, ctype in FUTURE_KINDS.items():
        _set(lib, f"ovra_future_poll_{kind}", None, [_u64, Continuation, _u64])
        _set(lib, f"ovra_future_cancel_{kind}", None, [_u64])
        _set(lib, f"ovra_future_complete_{kind}", ctype, [_u64, _pstatus])
        _set(lib, f"ovra_future_free_{kind}", None, [_u64])
