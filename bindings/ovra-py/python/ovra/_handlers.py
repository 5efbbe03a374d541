"""The five host interfaces, and how plain callables and coroutine functions stand in for them.

A handler method runs on the library's worker thread of the agent that uses it, never on the
event loop's thread. A method may be a coroutine function: its coroutine is then submitted to
the event loop bound to the handler (the loop that awaits the run) and the worker waits for it.

An exception raised by a tool (or a tool result that is not a str) becomes the tool's result
text "Error: {type}: {message}", which the model sees next; its traceback goes to the logger
"ovra". The other handlers have no way to report a failure to the agent: an exception raised by
a model, memory, step or loop handler ends the worker of the agent whose handler raised. The run
waiting on it, and every run queued behind it, raise :class:`~ovra.OvraError` whose
``__cause__`` is that exception; later runs of the agent raise OvraError at once, and
:attr:`Agent.stopped <ovra.Agent.stopped>` is True. A workflow task on that agent fails with
the library's "Worker error: " text. See docs/agents.md#failures.
"""

from __future__ import annotations

import abc
import asyncio
import contextvars
import inspect
import threading
from collections.abc import Awaitable, Callable, Mapping, Sequence
from typing import Any, TypeVar, cast

from ._arguments import refusal
from ._records import ExecutionStep, MemoryEntry, ToolContext

__all__ = [
    "AgentLoopHandler",
    "CallbackOwner",
    "HostedHandler",
    "LlmHandler",
    "MemoryHandler",
    "StepHandler",
    "ToolHandler",
    "as_agent_loop_handler",
    "as_llm_handler",
    "as_memory_handler",
    "as_step_handler",
    "as_tool_handler",
    "callback_owner",
]


class CallbackOwner:
    """Stands for the object a set of handlers serves (an agent) without keeping it alive: what
    :func:`callback_owner` reports while one of them runs, and the first failure of one of them
    that ended the object's worker. Safe to share between threads."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._failure: tuple[str, BaseException] | None = None

    @property
    def failure(self) -> tuple[str, BaseException] | None:
        """The handler method that failed first (as "LlmHandler.complete") and its exception;
        None while none has."""
        with self._lock:
            return self._failure

    def record_failure(self, method: str, error: BaseException) -> None:
        """Keep ``error`` as the failure of ``method`` unless a failure is kept already."""
        with self._lock:
            if self._failure is None:
                self._failure = (method, error)


#: The object whose callback is running in this context (the agent that owns the handler), so
#: that a method of that same object can refuse to wait for its own busy worker. Set around every
#: handler call; a coroutine handler's task inherits it.
_CALLBACK_OWNER: contextvars.ContextVar[CallbackOwner | None] = contextvars.ContextVar(
    "ovra_callback_owner", default=None
)


def callback_owner() -> CallbackOwner | None:
    """The owner of the handler whose call is running in this context, or None."""
    return _CALLBACK_OWNER.get()


class LlmHandler(abc.ABC):
    """The model of an agent. Called once per model call of a run.
    See docs/agents.md#the-model-function."""

    @abc.abstractmethod
    def complete(
        self, model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]
    ) -> str | Mapping[str, Any] | Awaitable[str | Mapping[str, Any]]:
        """Answer the conversation (docs/agents.md#what-the-model-receives and
        docs/agents.md#what-the-model-may-return).

        ``messages`` are ``{"role": "System" | "User" | "Assistant" | "Tool", "content": str}``
        dicts, with ``"tool_call_id"`` on tool results; ``tools`` are ``{"name": str,
        "description": str | None}`` dicts. Return plain text (the reply), or a mapping sent as
        JSON: a full response ``{"content", "tool_calls", "model", "usage", "finish_reason"}``
        (each tool call as its JSON text), or any object with ``"content"`` and ``"tool_calls"``
        (tool calls as ``{"id", "function": {"name", "arguments"}}`` objects; a str there reads
        as a call with an empty name). A str is always the reply text as it is, even when it
        reads as JSON. Raising, or returning a mapping that is not JSON (one holding NaN) or
        that nests more than 127 levels of objects and arrays (the most the library reads in a
        reply), ends this agent's worker: its waiting runs raise OvraError.
        """


class ToolHandler(abc.ABC):
    """Runs tools described by :class:`ToolSpec` records; one handler may serve several.

    Give it to an agent paired with each spec it serves:
    ``Agent(..., tools=[(spec_a, handler), (spec_b, handler)])``. See docs/agents.md#tools.
    """

    @abc.abstractmethod
    def execute(self, name: str, arguments: Any, context: ToolContext) -> str | Awaitable[str]:
        """Run the tool ``name`` (the name of the ToolSpec it was paired with) with its parsed JSON
        ``arguments`` and return the result text.

        An exception, or a result that is not a str, becomes the result "Error: {type}:
        {message}" and the run goes on; the traceback is logged to the logger "ovra".
        """


class MemoryHandler(abc.ABC):
    """The memories an agent was given by name (see :class:`Memories`); every call names the
    memory it is for. See docs/agents.md#memories.

    Raising from any method ends this agent's worker: its waiting runs raise OvraError."""

    @abc.abstractmethod
    def record(
        self, memory: str, session_id: str, user_text: str, assistant_text: str
    ) -> None | Awaitable[None]:
        """Remember one finished exchange (called at the end of every turn)."""

    @abc.abstractmethod
    def recall(
        self, memory: str, session_id: str, query: str, limit: int
    ) -> Sequence[MemoryEntry] | Awaitable[Sequence[MemoryEntry]]:
        """Entries relevant to ``query`` (called when a session starts); the agent ranks the
        entries of all its memories and keeps the best."""

    def flush(self, memory: str, session_id: str) -> None | Awaitable[None]:
        """Persist what is pending (called on every session save). Does nothing by default."""

    def consolidate(self, memory: str, session_id: str) -> None | Awaitable[None]:
        """Tidy up after a record (called at the end of every turn). Does nothing by default."""


class StepHandler(abc.ABC):
    """Observes the steps of a run as they are recorded (``Agent.run_with_events``).
    See docs/agents.md#runs-and-steps."""

    @abc.abstractmethod
    def on_step(self, step: ExecutionStep) -> None | Awaitable[None]:
        """Called once per step, in order; the run waits for it. Raising ends this agent's
        worker: its waiting runs raise OvraError."""


class AgentLoopHandler(abc.ABC):
    """A whole agent loop run by the host, one call per turn (``Agent.set_agent_loop_handler``).
    See docs/agents.md#agent-loop-handlers."""

    @abc.abstractmethod
    def run(self, request: dict[str, Any]) -> (
        Mapping[str, Any] | list[Any] | tuple[Any, ...] | str
        | Awaitable[Mapping[str, Any] | list[Any] | tuple[Any, ...] | str]
    ):
        """Run one turn. ``request`` carries the session id, the user message, the agent's
        settings, the history, the tools and the directories; return
        ``{"content": str, "steps": [...], "messages": [...] (optional)}``, the same as a list
        or tuple ``[content, steps, messages]``, or plain text (the reply, even when it reads as
        JSON). A mapping or list that does not read as a reply is taken as text: its JSON text
        is the reply. Raising, or returning a mapping or list that is not JSON (one holding NaN)
        or that nests more than 127 levels of objects and arrays, ends this agent's worker: its
        waiting runs raise OvraError."""


# ---- Plain callables ------------------------------------------------------------------------


class _CallableLlm(LlmHandler):
    def __init__(self, fn: Callable[..., Any]) -> None:
        self._fn = fn

    def complete(self, model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> Any:
        return self._fn(model, messages, tools)


class _CallableTool(ToolHandler):
    def __init__(self, fn: Callable[..., Any]) -> None:
        self._fn = fn

    def execute(self, name: str, arguments: Any, context: ToolContext) -> Any:
        return self._fn(name, arguments, context)


class _CallableStep(StepHandler):
    def __init__(self, fn: Callable[..., Any]) -> None:
        self._fn = fn

    def on_step(self, step: ExecutionStep) -> Any:
        return self._fn(step)


class _CallableLoop(AgentLoopHandler):
    def __init__(self, fn: Callable[..., Any]) -> None:
        self._fn = fn

    def run(self, request: dict[str, Any]) -> Any:
        return self._fn(request)


H = TypeVar("H")


def _adapt(obj: Any, abc_type: type, wrapper: Callable[[Callable[..., Any]], H], name: str, expected: str) -> H:
    if isinstance(obj, abc_type):
        return cast(H, obj)
    if callable(obj):
        return wrapper(obj)
    raise refusal(name, expected, obj)


def as_llm_handler(obj: LlmHandler | Callable[..., Any], name: str = "llm") -> LlmHandler:
    """``obj`` itself, or a callable ``(model, messages, tools)`` as an LlmHandler; TypeError
    naming the parameter ``name`` for anything else."""
    return _adapt(obj, LlmHandler, _CallableLlm, name, "an LlmHandler or a callable")


def as_tool_handler(obj: ToolHandler | Callable[..., Any], name: str = "tool_handler") -> ToolHandler:
    """``obj`` itself, or a callable ``(name, arguments, context)`` as a ToolHandler; TypeError
    naming the parameter ``name`` for anything else."""
    return _adapt(obj, ToolHandler, _CallableTool, name, "a ToolHandler or a callable")


def as_step_handler(obj: StepHandler | Callable[..., Any], name: str = "on_step") -> StepHandler:
    """``obj`` itself, or a callable ``(step)`` as a StepHandler; TypeError naming the parameter
    ``name`` for anything else."""
    return _adapt(obj, StepHandler, _CallableStep, name, "a StepHandler or a callable")


def as_agent_loop_handler(obj: AgentLoopHandler | Callable[..., Any], name: str = "handler") -> AgentLoopHandler:
    """``obj`` itself, or a callable ``(request)`` as an AgentLoopHandler; TypeError naming the
    parameter ``name`` for anything else."""
    return _adapt(obj, AgentLoopHandler, _CallableLoop, name, "an AgentLoopHandler or a callable")


# ---- What the registry holds ----------------------------------------------------------------


class HostedHandler:
    """A handler as the library holds it: the handler, the event loop its coroutines run on,
    and the object it serves.

    :meth:`bind_loop` names that loop (the one awaiting the agent's runs); a coroutine returned
    while no running loop is bound runs to completion on a fresh loop in the calling thread.
    ``owner`` (the agent the handler belongs to, if any) is what :func:`callback_owner` reports
    while the handler runs.
    """

    def __init__(self, handler: Any, owner: CallbackOwner | None = None) -> None:
        self.handler = handler
        self.owner = owner
        self._loop: asyncio.AbstractEventLoop | None = None

    def bind_loop(self, loop: asyncio.AbstractEventLoop | None) -> None:
        """Run this handler's coroutines on ``loop`` from now on (None: on a fresh loop)."""
        self._loop = loop

    def call(self, method: str, *args: Any) -> Any:
        """Call the handler's ``method`` and, when it gives an awaitable, wait for its result."""
        token = _CALLBACK_OWNER.set(self.owner)
        try:
            result = getattr(self.handler, method)(*args)
            if not inspect.isawaitable(result):
                return result
            return self._wait(result)
        finally:
            _CALLBACK_OWNER.reset(token)

    def _wait(self, awaitable: Awaitable[Any]) -> Any:
        async def await_it() -> Any:
            return await awaitable

        loop = self._loop
        if loop is not None and loop.is_running():
            try:
                current = asyncio.get_running_loop()
            except RuntimeError:
                current = None
            if current is loop:
                raise RuntimeError(
                    "a coroutine handler was called on the thread of the event loop it must run on"
                )
            return asyncio.run_coroutine_threadsafe(await_it(), loop).result()
        if threading.current_thread() is threading.main_thread():
            try:
                asyncio.get_running_loop()
            except RuntimeError:
                pass
            else:
                raise RuntimeError("a coroutine handler was called inside a running event loop")
        return asyncio.run(await_it())


def as_memory_handler(obj: Any, name: str = "handler") -> Any:
    """``obj`` itself when it is a MemoryHandler or has ``record`` and ``recall`` methods
    (``flush`` and ``consolidate`` are then optional); TypeError naming the parameter ``name``
    for anything else."""
    if isinstance(obj, MemoryHandler) or (callable(getattr(obj, "record", None)) and callable(getattr(obj, "recall", None))):
        return obj
    raise refusal(name, "a MemoryHandler", obj)
