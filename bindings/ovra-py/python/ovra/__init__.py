"""Ovra: an agent framework in a native library, driven from Python.

Importing the package loads the native library (the one shipped inside the package, or the file
named by the environment variable ``OVRA_LIBRARY``), checks that it implements exactly the
interface this package expects (the import fails with an ImportError naming every difference)
and registers the package's callback tables with it.

Host objects (a model, tools, memories, a step observer, an agent loop) implement the handler
interfaces below; a plain callable or coroutine function is accepted wherever a handler is.
"""

from __future__ import annotations

from ._errors import OvraError
from ._handlers import AgentLoopHandler, LlmHandler, MemoryHandler, StepHandler, ToolHandler
from ._logger import init_logger
from ._native import CONTRACT_VERSION, LIBRARY_PATH
from ._records import ExecutionStep, MemoryEntry, MemoryKind, RunTrace, ToolContext, ToolSpec

__all__ = [
    "CONTRACT_VERSION",
    "LIBRARY_PATH",
    "AgentLoopHandler",
    "ExecutionStep",
    "LlmHandler",
    "MemoryEntry",
    "MemoryHandler",
    "MemoryKind",
    "OvraError",
    "RunTrace",
    "StepHandler",
    "ToolContext",
    "ToolHandler",
    "ToolSpec",
    "init_logger",
]
