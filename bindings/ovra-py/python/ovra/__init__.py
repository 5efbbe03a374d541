"""Ovra: an agent framework in a native library, driven from Python.

Importing the package loads the native library (the one shipped inside the package, or the file
named by the environment variable ``OVRA_LIBRARY``; :data:`LIBRARY_PATH` says which), checks that
it implements exactly the interface this package expects (the import fails with an ImportError
naming every difference) and registers the package's callback tables with it.

:class:`Agent` is the agent: a model you supply (a handler, or a plain or coroutine function),
tools, memories and a workspace on disk, driven with ``await agent.run(session_id, message)``
(docs/agents.md). :class:`WorkflowRuntime` runs workflows of task nodes (run by agents),
decisions, human gates, transforms and joins, with every run kept on disk, driven with
``await runtime.start(...)`` (docs/workflows.md). Host objects (a model, tools, memories, a step
observer, an agent loop) implement the handler interfaces below; a plain callable or coroutine
function is accepted wherever a handler is.

The names in ``__all__`` are the package's public interface; everything else may change.
"""

from . import _exit  # noqa: F401 - registers what the package does at interpreter exit
from ._agent import Agent, Memories, Tool, ToolFunction
from ._errors import OvraError
from ._handlers import AgentLoopHandler, LlmHandler, MemoryHandler, StepHandler, ToolHandler
from ._logger import init_logger
from ._native import LIBRARY_PATH
from ._records import ExecutionStep, MemoryEntry, MemoryKind, RunTrace, ToolContext, ToolSpec
from ._workflow import WorkflowRuntime
from ._workflow_records import (
    InterventionRequest,
    NodeRunState,
    WorkflowDefinition,
    WorkflowError,
    WorkflowEvent,
    WorkflowRunResult,
    WorkflowRunState,
)

__all__ = [
    "LIBRARY_PATH",
    "Agent",
    "AgentLoopHandler",
    "ExecutionStep",
    "InterventionRequest",
    "LlmHandler",
    "MemoryEntry",
    "MemoryHandler",
    "Memories",
    "MemoryKind",
    "NodeRunState",
    "OvraError",
    "RunTrace",
    "StepHandler",
    "Tool",
    "ToolContext",
    "ToolFunction",
    "ToolHandler",
    "ToolSpec",
    "WorkflowDefinition",
    "WorkflowError",
    "WorkflowEvent",
    "WorkflowRunResult",
    "WorkflowRunState",
    "WorkflowRuntime",
    "init_logger",
]
