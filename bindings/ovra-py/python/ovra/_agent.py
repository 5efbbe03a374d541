"""Agents: the host side of ``OvraAgent``.

An :class:`Agent` is a handle to an agent that lives in the native library, served by one worker
thread of its own. Every method sends one request to that thread, which serves requests one at a
time in the order they were sent; separate agents run in parallel.

The library has eight agent constructors, one for each combination of host tools, host memories
and a model; :class:`Agent` picks the one its keywords call for.
"""

from __future__ import annotations

import asyncio
import ctypes
import functools
import operator
import os
import weakref
from collections.abc import Awaitable, Callable, Mapping, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, ClassVar, TypeVar

from ._arguments import (
    refusal,
    require_items,
    require_name,
    require_names,
    require_optional_path,
    require_text,
    require_utf8,
)
from ._buffers import buffer_from, check_status, fresh_status
from ._callbacks import describe_exception
from ._codec import bytes_text, decode_run_trace, encode_optional_text, encode_text_list, encode_tool_specs, text_bytes
from ._errors import OvraError
from ._futures import NativeFuture
from ._json_text import require_json_text
from ._layout import agent_directory
from ._handlers import (
    AgentLoopHandler,
    CallbackOwner,
    HostedHandler,
    LlmHandler,
    MemoryHandler,
    StepHandler,
    ToolHandler,
    as_agent_loop_handler,
    as_llm_handler,
    as_memory_handler,
    as_step_handler,
    as_tool_handler,
    callback_owner,
)
from ._native import NativeLibrary, default_library
from ._native_object import NativeObject
from ._records import ExecutionStep, RunTrace, ToolContext, ToolSpec
from ._registry import REGISTRY

__all__ = ["Agent", "Memories", "Tool", "ToolFunction"]

#: A tool's Python side: ``function(arguments, context)`` with the model's arguments (parsed JSON,
#: usually a dict) and where the call runs; returns the result text, or a coroutine giving it.
#: See docs/agents.md#tools.
ToolFunction = Callable[[Any, ToolContext], "str | Awaitable[str]"]

PathLike = str | os.PathLike[str]

#: The constructor for each (tools, memories, llm) combination.
_CONSTRUCTORS: Mapping[tuple[bool, bool, bool], str] = {
    (False, False, False): "ovra_agent_new",
    (False, False, True): "ovra_agent_with_llm",
    (False, True, False): "ovra_agent_with_memory",
    (False, True, True): "ovra_agent_with_memory_and_llm",
    (True, False, False): "ovra_agent_with_tools",
    (True, False, True): "ovra_agent_with_tools_and_llm",
    (True, True, False): "ovra_agent_with_tools_and_memory",
    (True, True, True): "ovra_agent_with_tools_memory_and_llm",
}

_SELF_WAIT = (
    "{} was called from inside a callback of the same agent: its worker is running that "
    "callback and could never reach the request"
)

#: The replies the agent's client makes itself when the worker has ended.
_WORKER_GONE = frozenset(
    {"Worker error: agent worker dropped reply channel", "Worker error: agent worker has stopped"}
)

T = TypeVar("T")


@dataclass(frozen=True)
class Tool:
    """A tool the agent offers its model, run by a Python function. See docs/agents.md#tools.

    ``function(arguments, context)`` receives the arguments the model chose (parsed JSON, usually
    a dict) and a :class:`ToolContext`, and returns the result text the model sees next (a
    coroutine function works too). An exception raised by the function, or a result that is not
    a str, becomes the result "Error: {type}: {message}" (as in ``Error: KeyError: 'path'``)
    and the run goes on, the model seeing the error; the traceback is logged to the logger
    "ovra".

    ``parameters`` is the JSON schema of the arguments, as a mapping or as JSON text (by
    default ``{"type": "object"}``: any arguments). A text is passed on as it is: an agent
    given a text that is not JSON answers every run with "Initialization error: ...".

    Raises TypeError when a field has the wrong type; ValueError when ``name`` or
    ``parameters`` holds a lone surrogate (UTF-8 cannot hold it), and when a mapping cannot be
    written as JSON the library reads: it holds NaN or an infinity, or nests more than 127
    levels of objects and arrays (TypeError for a value of a type JSON has no form for, such as
    a set).
    """

    name: str
    description: str
    function: ToolFunction
    parameters: Mapping[str, Any] | str = field(default_factory=lambda: {"type": "object"})

    def __post_init__(self) -> None:
        require_name(self.name, "name")
        require_text(self.description, "description")
        if not callable(self.function):
            raise refusal("function", "callable", self.function)
        if not isinstance(self.parameters, Mapping | str):
            raise refusal("parameters", "a mapping or str", self.parameters)
        self._parameters_json()

    def _parameters_json(self) -> str:
        what = f"the parameters of tool {self.name!r}"
        if isinstance(self.parameters, str):
            return require_utf8(self.parameters, what)
        return require_utf8(require_json_text(dict(self.parameters), what), what)

    def _spec(self) -> ToolSpec:
        """The tool as the library describes it to the model."""
        return ToolSpec(self.name, self.description, self._parameters_json())


#: What ``Agent(tools=...)`` takes: a :class:`Tool`, or a :class:`ToolSpec` paired with the
#: function or the :class:`ToolHandler` that runs it. See docs/agents.md#tools.
ToolLike = Tool | tuple[ToolSpec, ToolFunction | ToolHandler]


@dataclass(frozen=True)
class Memories:
    """The memories of an agent: their names, in recall order, and the one handler serving them.
    See docs/agents.md#memories.

    Every call of ``handler`` names the memory it is for, so one handler can serve several. An
    empty ``names`` gives the agent no memories at all; an agent built without ``memories`` has
    the library's built-in ones (a sliding window, a summary and structured notes, kept in the
    agent's directory). An exception raised by the handler stops the agent (see
    :attr:`Agent.stopped`).

    Raises TypeError when ``names`` is not a sequence of str or ``handler`` not a
    MemoryHandler, and ValueError when a name holds a lone surrogate (UTF-8 cannot hold it).
    """

    names: Sequence[str]
    handler: MemoryHandler

    def __post_init__(self) -> None:
        names = require_names(self.names, "names")
        as_memory_handler(self.handler, "handler")
        if not isinstance(self.names, Sequence):  # an iterator: keep what was read from it
            object.__setattr__(self, "names", names)


class _ToolTable(ToolHandler):
    """The tool handler behind an agent's tools: calls the function by name."""

    def __init__(self, functions: Mapping[str, ToolFunction]) -> None:
        self._functions = dict(functions)

    def execute(self, name: str, arguments: Any, context: ToolContext) -> Any:
        return self._functions[name](arguments, context)


def _tool_parts(tools: Sequence[ToolLike]) -> tuple[list[ToolSpec], _ToolTable]:
    specs: list[ToolSpec] = []
    functions: dict[str, ToolFunction] = {}
    items = require_items(tools, "tools", "a sequence of Tool or (ToolSpec, function or ToolHandler) pairs")
    for index, item in enumerate(items):
        if isinstance(item, Tool):
            spec, function = item._spec(), item.function
        elif isinstance(item, tuple) and len(item) == 2 and isinstance(item[0], ToolSpec):
            spec, runner = item
            if isinstance(runner, ToolHandler):
                # One handler may serve several specs: it is told which tool to run.
                function = functools.partial(runner.execute, spec.name)
            elif callable(runner):
                function = runner
            else:
                raise refusal(f"tools[{index}][1]", "a function or a ToolHandler", runner)
        else:
            raise refusal(f"tools[{index}]", "a Tool or a (ToolSpec, function or ToolHandler) pair", item)
        specs.append(spec)
        functions[spec.name] = function  # a later tool of the same name replaces an earlier one
    return specs, _ToolTable(functions)



class Agent(NativeObject):
    """An agent: a model you supply, tools, memories and a workspace on disk, driven from asyncio.
    See docs/agents.md#building-an-agent.

    ::

        agent = Agent("helper", "You are helpful.", model="my-model", llm=my_model,
                      tools=[Tool("add", "Adds two numbers.", add)],
                      workspace_home="/tmp/ovra")
        reply = await agent.run("session-1", "What is 2 + 3?")

    - ``name``: the agent's name (its :attr:`directory` is named after it, and it is the agent's
      first workflow ``agent_id``).
    - ``system_prompt``: instructions placed first in every new session.
    - ``model``: handed to ``llm`` with every call, as given.
    - ``max_iterations``: model calls allowed per run.
    - ``workspace_home``: the directory under which the agent keeps its sessions, memories and
      task workspaces (see :attr:`directory`); None means ``$HOME``.
    - ``llm``: the model, an :class:`LlmHandler` or a callable ``(model, messages, tools)``
      (plain or coroutine function); see docs/agents.md#the-model-function. Ovra has no model of
      its own: without ``llm`` every run answers "Initialization error: ...".
    - ``tools``: :class:`Tool` objects, or :class:`ToolSpec` records each paired with the
      function ``(arguments, context)`` or the :class:`ToolHandler` that runs it (one handler may
      serve several specs); offered beside the built-in ``read_file``, ``write_file`` and
      ``exec`` (a tool with a built-in's name replaces it). See docs/agents.md#tools.
    - ``memories``: a :class:`Memories` (names and one handler) in place of the built-in memories.

    Handlers run on the agent's worker thread; a coroutine handler runs on the event loop that
    awaits the run (so it must not block that loop). A tool that raises gives the model the
    error as its result and the run goes on. A model, memory, step or loop handler that raises
    stops the agent (see :attr:`stopped` and docs/agents.md#failures); other agents go on.

    Construction returns at once and raises only TypeError or ValueError, for an argument the
    library cannot take; anything that fails while the agent is built comes back as the
    "Initialization error: ..." text of every run. The agent is released by :meth:`close`, by
    leaving a ``with`` / ``async with`` block, or when it is garbage collected; runs already sent
    still complete. See docs/agents.md#closing-and-interpreter-exit.
    """

    _export_prefix = "ovra_agent"
    _kind = "agent"
    _open: ClassVar[weakref.WeakSet[NativeObject]] = weakref.WeakSet()

    def __init__(
        self,
        name: str,
        system_prompt: str = "",
        model: str = "",
        max_iterations: int = 10,
        workspace_home: str | os.PathLike[str] | None = None,
        *,
        llm: LlmHandler | Callable[..., Any] | None = None,
        tools: Sequence[Tool | tuple[ToolSpec, ToolFunction | ToolHandler]] | None = None,
        memories: Memories | None = None,
    ) -> None:
        self._handle = 0
        common = (name, system_prompt, model, max_iterations, workspace_home)
        specs, table = _tool_parts(tools) if tools is not None else (None, None)
        if memories is not None and not isinstance(memories, Memories):
            raise refusal("memories", "Memories or None", memories)
        self._construct(
            default_library(),
            common,
            tools=specs,
            tool_handler=table,
            memories=None if memories is None else memories.names,
            memory_handler=None if memories is None else memories.handler,
            llm_handler=llm,
        )

    @classmethod
    def _make(cls, common: tuple[str, str, str, int, PathLike | None], **parts: Any) -> Agent:
        """An agent made with exactly the parts given (``tools`` as ToolSpec records with one
        ``tool_handler``, ``memories`` as names with one ``memory_handler``, ``llm_handler``):
        they pick the library constructor as the keywords of :class:`Agent` do."""
        agent = cls.__new__(cls)
        agent._handle = 0
        agent._construct(default_library(), common, **parts)
        return agent

    def _construct(
        self,
        native: NativeLibrary,
        common: tuple[str, str, str, int, PathLike | None],
        *,
        tools: Sequence[ToolSpec] | None = None,
        tool_handler: Any = None,
        memories: Sequence[str] | None = None,
        memory_handler: Any = None,
        llm_handler: Any = None,
    ) -> None:
        self._start(native)
        # What this agent's handlers report as their owner (not the agent itself: the library
        # holds the handlers, and they must not keep the agent alive).
        self._owner = CallbackOwner()
        self._hosted: list[HostedHandler] = []
        self._loop_handler: HostedHandler | None = None
        name, system_prompt, model, max_iterations, workspace_home = common
        self._name = require_name(name, "name")
        home = require_optional_path(workspace_home, "workspace_home")
        try:
            max_iterations = operator.index(max_iterations)
        except TypeError:
            raise refusal("max_iterations", "int", max_iterations) from None
        if not 0 <= max_iterations <= 0xFFFFFFFF:
            raise ValueError(f"max_iterations must fit in 32 unsigned bits, not {max_iterations}")
        if (tools is None) != (tool_handler is None) or (memories is None) != (memory_handler is None):
            raise TypeError("tools and memories each come with their handler")
        # Everything that can fail in Python is done before the library owns anything.
        encoded: list[bytes] = [
            text_bytes(name),
            text_bytes(require_text(system_prompt, "system_prompt")),
            text_bytes(require_name(model, "model")),
            encode_optional_text(home),
        ]
        handlers: list[Any] = []
        if tools is not None:
            specs = list(tools)
            for index, spec in enumerate(specs):
                if not isinstance(spec, ToolSpec):
                    raise refusal(f"tools[{index}]", "ToolSpec", spec)
            encoded.append(encode_tool_specs(specs))
            handlers.append(as_tool_handler(tool_handler))
        if memories is not None:
            encoded.append(encode_text_list(require_names(memories, "memories")))
            handlers.append(as_memory_handler(memory_handler))
        if llm_handler is not None:
            handlers.append(as_llm_handler(llm_handler))
        export = _CONSTRUCTORS[(tools is not None, memories is not None, llm_handler is not None)]
        self._export = export

        buffers = [buffer_from(native, data) for data in encoded]
        hosted = [HostedHandler(h, owner=self._owner) for h in handlers]
        handles = [REGISTRY.insert(h) for h in hosted]
        args: list[Any] = [buffers[0], buffers[1], buffers[2], max_iterations, buffers[3]]
        rest_buffers = iter(buffers[4:])
        rest_handles = iter(handles)
        if tools is not None:
            args += [next(rest_buffers), next(rest_handles)]
        if memories is not None:
            args += [next(rest_buffers), next(rest_handles)]
        if llm_handler is not None:
            args.append(next(rest_handles))
        # From this call on the library owns every buffer and handle, also when it fails.
        status = fresh_status()
        handle = getattr(native.lib, export)(*args, ctypes.byref(status))
        check_status(native, status)
        self._hosted = hosted
        self._directory = agent_directory(name, home)
        self._adopt(handle)

    def __repr__(self) -> str:
        state = "closed" if self.closed else "stopped" if self.stopped else "open"
        return f"<ovra.Agent {self._name!r} {state}>"

    @property
    def name(self) -> str:
        """The name the agent was built with."""
        return self._name

    @property
    def directory(self) -> Path:
        """The agent's directory, ``{home}/.zelqaagent/agents/{slug}``, where it keeps
        ``sessions/``, ``memory/`` and ``tasks/`` (the agent creates them as it starts).

        The home is ``workspace_home``, else ``$HOME``, else ``$USERPROFILE``, else the current
        directory, as they were when the agent was built. The slug keeps the name's ASCII letters
        (lower-cased) and digits with one "-" for each run of anything else ("agent" when none
        is left); a name with any non-ASCII character also ends in "-" and 16 hex digits of its
        SHA-256. See docs/agents.md#sessions-and-files-on-disk.
        """
        return self._directory

    @property
    def stopped(self) -> bool:
        """True once a model, memory, step or loop handler of this agent raised: that ended the
        agent's worker, and every run of the agent now raises :class:`OvraError` naming the
        failure. See docs/agents.md#failures."""
        return self._owner.failure is not None

    def _bind_loop(self, loop: asyncio.AbstractEventLoop) -> None:
        """Run this agent's coroutine handlers on ``loop`` from now on (done by every run)."""
        for hosted in self._hosted:
            hosted.bind_loop(loop)
        if self._loop_handler is not None:
            self._loop_handler.bind_loop(loop)

    # ---- runs -------------------------------------------------------------------------------

    async def run(self, session_id: str, message: str) -> str:
        """Run one turn of the session ``session_id`` (a new id starts a new session, kept on
        disk) with the user ``message``; returns the reply text. See docs/agents.md#runs-and-steps.

        Failures of the turn come back as the reply: "Initialization error: ..." when the agent
        could not be built, "LLM error: ..." when the model kept failing. Raises
        :class:`OvraError` when a model, memory, step or loop handler of this agent raised,
        during this run, during one queued before it, or earlier (:attr:`stopped`): its
        ``__cause__`` is the handler's exception. Raises OvraError too once the agent is closed
        or the interpreter is exiting, TypeError when an argument is not a str, and ValueError
        when ``session_id`` holds a lone surrogate (UTF-8 cannot hold it; in ``message`` one
        becomes U+FFFD, as in every free text). Cancelling
        the awaiting task gives up the reply only: the turn still completes and its session is
        saved (docs/agents.md#concurrency-and-cancellation).
        """
        reply = await self._run("ovra_agent_run", session_id, message, bytes_text)
        self._check_reply(reply)
        return reply

    async def run_with_trace(self, session_id: str, message: str) -> RunTrace:
        """As :meth:`run`, returning a :class:`RunTrace`: the reply with the steps the turn
        recorded. Raises as :meth:`run` does."""
        trace = await self._run("ovra_agent_run_with_trace", session_id, message, decode_run_trace)
        self._check_reply(trace.output)
        return trace

    async def run_with_events(
        self, session_id: str, message: str, on_step: StepHandler | Callable[[ExecutionStep], Any]
    ) -> RunTrace:
        """As :meth:`run_with_trace`, calling ``on_step(step)`` for every
        :class:`ExecutionStep` as it is recorded, in order, before the turn goes on (on the
        agent's worker thread; a coroutine function runs on this event loop). ``on_step`` is a
        :class:`StepHandler` or a callable. Returns the :class:`RunTrace` and raises as
        :meth:`run` does; raising from ``on_step`` stops the agent, as any handler's failure
        does. See docs/agents.md#runs-and-steps."""
        hosted = HostedHandler(as_step_handler(on_step), owner=self._owner)
        hosted.bind_loop(asyncio.get_running_loop())
        trace = await self._run(
            "ovra_agent_run_with_events", session_id, message, decode_run_trace, step=hosted
        )
        self._check_reply(trace.output)
        return trace

    async def _run(
        self,
        export: str,
        session_id: str,
        message: str,
        convert: Callable[[bytes], T],
        step: HostedHandler | None = None,
    ) -> T:
        texts = (
            text_bytes(require_name(session_id, "session_id")),
            text_bytes(require_text(message, "message")),
        )
        self._raise_if_stopped()
        self._bind_loop(asyncio.get_running_loop())
        native = self._native
        handle = self._new_reference()
        # The call takes over the reference, the buffers and the step handle.
        args: list[Any] = [handle, *(buffer_from(native, t) for t in texts)]
        if step is not None:
            args.append(REGISTRY.insert(step))
        future = NativeFuture(native, "buffer", getattr(native.lib, export)(*args), convert=convert)
        return await future

    def _check_reply(self, output: str) -> None:
        """Raise the failure that ended the worker when ``output`` says the worker was gone."""
        if output in _WORKER_GONE:
            self._raise_if_stopped()

    def _raise_if_stopped(self) -> None:
        failure = self._owner.failure
        if failure is not None:
            method, error = failure
            raise OvraError(
                f"the agent {self._name!r} has stopped: its {method} raised {describe_exception(error)}"
            ) from error

    # ---- loop handler and workflow registration ---------------------------------------------

    async def set_agent_loop_handler(self, handler: AgentLoopHandler | Callable[[dict[str, Any]], Any]) -> None:
        """Run every later turn through ``handler`` instead of the built-in loop.
        See docs/agents.md#agent-loop-handlers.

        ``handler`` is an :class:`AgentLoopHandler` or a callable ``(request) -> reply`` (plain or
        coroutine function). Returns None once the worker has taken the request, after every
        request sent before it: a run in progress finishes with the loop it started with.
        Raises OvraError once the agent is closed, and at once when awaited from inside one of
        this agent's own callbacks (the worker is busy with that callback and could never take
        the request); TypeError when ``handler`` is neither a handler nor callable.
        """
        self._refuse_from_own_callback("set_agent_loop_handler")
        hosted = HostedHandler(as_agent_loop_handler(handler), owner=self._owner)
        hosted.bind_loop(asyncio.get_running_loop())
        self._loop_handler = hosted
        handle = self._new_reference()
        loop_handle = REGISTRY.insert(hosted)
        await asyncio.to_thread(self._blocking_call, "ovra_agent_set_agent_loop_handler", handle, loop_handle)

    async def clear_agent_loop_handler(self) -> None:
        """Go back to the built-in loop for every later turn. Returns and raises as
        :meth:`set_agent_loop_handler` does."""
        self._refuse_from_own_callback("clear_agent_loop_handler")
        handle = self._new_reference()
        await asyncio.to_thread(self._blocking_call, "ovra_agent_clear_agent_loop_handler", handle)

    def configure_workflow(self, agent_id: str, capabilities: Sequence[str]) -> None:
        """Set the id and capabilities by which workflow runtimes built from now on know this
        agent (at first: its name, and no capabilities). Any texts are taken, the empty one
        too. See docs/workflows.md#task-definitions.

        Returns None. Raises OvraError once the agent is closed, TypeError when ``agent_id`` is
        not a str or ``capabilities`` not a sequence of str, and ValueError when one of them
        holds a lone surrogate (UTF-8 cannot hold it).
        """
        id_bytes = text_bytes(require_name(agent_id, "agent_id"))
        capability_bytes = encode_text_list(require_names(capabilities, "capabilities"))
        native = self._native
        handle = self._new_reference()
        status = fresh_status()
        native.lib.ovra_agent_configure_workflow(
            handle, buffer_from(native, id_bytes), buffer_from(native, capability_bytes), ctypes.byref(status)
        )
        check_status(native, status)

    def _blocking_call(self, export: str, *args: Any) -> None:
        status = fresh_status()
        getattr(self._native.lib, export)(*args, ctypes.byref(status))
        check_status(self._native, status)

    def _refuse_from_own_callback(self, method: str) -> None:
        if callback_owner() is self._owner:
            raise OvraError(_SELF_WAIT.format(method))
