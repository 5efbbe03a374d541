"""Workflow runtimes: the host side of ``OvraWorkflowRuntime``.

A :class:`WorkflowRuntime` is a handle to a workflow runtime that lives in the native library,
served by one worker thread of its own. Every method sends one request to that thread, which
carries requests out one at a time in the order they were sent; the task nodes of a run are run
by the agents given to the runtime, each on that agent's own worker.
"""

from __future__ import annotations

import asyncio
import ctypes
import json
import os
import weakref
from collections.abc import Callable, Mapping, Sequence
from typing import Any, ClassVar, TypeVar

from ._agent import Agent
from ._arguments import (
    refusal,
    require_items,
    require_name,
    require_optional_path,
    require_optional_text,
    require_utf8,
)
from ._buffers import buffer_from, check_status, fresh_status
from ._codec import Writer, bytes_text, encode_optional_text, encode_text_list, text_bytes
from ._futures import NativeFuture
from ._json_text import JSON_LEVELS, require_json_text
from ._native import default_library
from ._native_object import NativeObject
from ._workflow_records import (
    WorkflowDefinition,
    WorkflowRunResult,
    WorkflowRunState,
    json_array_elements,
    json_array_texts,
    parse_reply,
)

__all__ = ["WorkflowRuntime"]

#: A task or workflow definition: a mapping (or the array form, as a list) or its JSON text.
Definition = Mapping[str, Any] | Sequence[Any] | str

T = TypeVar("T")


class _NoInput:
    """The default of ``input``: no input given (None is a JSON value of its own)."""

    def __repr__(self) -> str:
        return "_NO_INPUT"


_NO_INPUT: Any = _NoInput()


def _definition_texts(argument: Sequence[Definition] | str, name: str) -> list[str]:
    """One JSON text per definition. A str argument is one JSON array text, whose elements are
    passed on exactly as written; other elements are written as JSON, refused when the library
    could not read them (nested more than it reads). Texts are judged by the library, whatever
    their depth: a definition that does not read fails the runtime's start. Definitions hold
    ids, so a lone surrogate (which UTF-8 cannot hold) is refused in every form."""
    if isinstance(argument, str):
        require_utf8(argument, name)
        try:
            return json_array_texts(argument, JSON_LEVELS)
        except ValueError as error:
            raise ValueError(f"{name} given as text must be a JSON array: {error}") from error
    if not isinstance(argument, Sequence):
        raise refusal(name, "a sequence of definitions or JSON array text", argument)
    texts: list[str] = []
    for index, item in enumerate(argument):
        item_name = f"{name}[{index}]"
        if isinstance(item, str):
            texts.append(require_utf8(item, item_name))
        elif isinstance(item, Mapping | Sequence):
            texts.append(require_utf8(require_json_text(item, item_name), item_name))
        else:
            raise refusal(item_name, "a mapping, a list or JSON text", item)
    return texts


def start_request(workflow_id: object, input: Any = _NO_INPUT) -> bytes:  # noqa: A002
    """The request text of a start, checked as :meth:`WorkflowRuntime.start` describes.

    Put together from the UTF-8 bytes of its members, so that a large input is never held in
    more than two copies at once."""
    workflow_id_json = json.dumps(require_name(workflow_id, "workflow_id"), ensure_ascii=False)
    members = [b'{"workflow_id":', text_bytes(workflow_id_json)]
    if input is not _NO_INPUT:
        # The library reads the input inside the request object, one of its levels.
        members += [b',"input":', text_bytes(require_json_text(input, "input", levels=JSON_LEVELS - 1))]
    members.append(b"}")
    return b"".join(members)


def _run_result(text: str) -> WorkflowRunResult:
    return WorkflowRunResult._from_json(parse_reply(text), text)


def _run_state(text: str) -> WorkflowRunState:
    return WorkflowRunState._from_json(parse_reply(text), text)


def _run_states(text: str) -> list[WorkflowRunState]:
    parse_reply(text)
    return [WorkflowRunState._from_json(value, raw) for value, raw in json_array_elements(text)]


def _definitions(text: str) -> list[WorkflowDefinition]:
    return [WorkflowDefinition._from_json(json.loads(definition), definition) for definition in parse_reply(text)]


class WorkflowRuntime(NativeObject):
    """A workflow runtime: registered tasks and workflows, run by the given agents, with every
    run kept on disk so that it can be listed, inspected and resumed by later runtimes too.
    See docs/workflows.md#a-first-workflow.

    ::

        runtime = WorkflowRuntime([writer], tasks=[draft_task], workflows=[review],
                                  workspace_home="/tmp/ovra")
        result = await runtime.start("review", {"topic": "owls"})  # driven until it pauses or ends
        state = await runtime.inspect(result.run_id)
        await runtime.submit_intervention(result.run_id, state.pending_interventions[0].id, "yes")
        result = await runtime.resume(result.run_id)

    - ``agents``: the :class:`Agent` objects that task nodes run on, each known by its workflow
      registration (:meth:`Agent.configure_workflow`; at first its name and no capabilities) as
      it was when this runtime was made. The runtime keeps each agent alive until it is closed
      and its worker has ended, also when the agent itself is closed earlier.
    - ``tasks`` and ``workflows``: task and workflow definitions, each a mapping (or list) or its
      JSON text; or all of them as one JSON array text. A later one with the id of an earlier
      one replaces it. See docs/workflows.md#task-definitions and
      docs/workflows.md#workflow-definitions.
    - ``workspace_home``: the directory the run store goes under:
      ``{home}/.zelqaagent/workflows/runs/{run id}/`` holds ``workflow.json``, ``state.json``,
      ``interventions.json``, ``events.jsonl`` and ``tasks/{node id}/`` (each task node's working
      directory). None means the current directory. See docs/workflows.md#the-run-store.

    Construction returns at once; it raises TypeError or ValueError for an argument it cannot
    take (ValueError: ``tasks`` or ``workflows`` given as one text that is not a JSON array, a
    definition mapping that holds NaN or nests more than 127 levels of arrays and objects, a
    lone surrogate in a definition or in ``workspace_home``), and OvraError when one of the
    agents is closed. A runtime that cannot start (two agents with one agent id, a definition
    that does not read or names an unknown task, a store that cannot be created) raises
    :class:`WorkflowError` with the same "Initialization error: ..." text from every method.
    Every method raises WorkflowError for a failed request, OvraError once the runtime is
    closed, and returns a parsed record whose ``raw`` holds the library's JSON text. A run is
    driven inside the call that starts or resumes it, so later calls on the same runtime wait
    for it; cancelling the awaiting task gives the reply up but not the request (the run is
    still driven and saved). A handler of one of its agents must not await this runtime's
    methods while the runtime runs a task on that agent: the runtime waits for the handler,
    which would wait for the runtime.
    See docs/workflows.md#crashes-and-errors.

    The runtime is released by :meth:`close`, by leaving a ``with`` / ``async with`` block, or
    when it is garbage collected; requests already sent are still carried out.
    """

    _export_prefix = "ovra_workflow_runtime"
    _kind = "workflow runtime"
    _open: ClassVar[weakref.WeakSet[NativeObject]] = weakref.WeakSet()

    def __init__(
        self,
        agents: Sequence[Agent],
        tasks: Sequence[Mapping[str, Any] | Sequence[Any] | str] | str = (),
        workflows: Sequence[Mapping[str, Any] | Sequence[Any] | str] | str = (),
        workspace_home: str | os.PathLike[str] | None = None,
    ) -> None:
        self._handle = 0
        native = default_library()
        self._start(native)
        agents = require_items(agents, "agents", "a sequence of Agent")
        for index, agent in enumerate(agents):
            if not isinstance(agent, Agent):
                raise refusal(f"agents[{index}]", "Agent", agent)
        # Everything that can fail in Python is done before the library owns anything.
        home = require_optional_path(workspace_home, "workspace_home")
        encoded = [
            encode_text_list(_definition_texts(tasks, "tasks")),
            encode_text_list(_definition_texts(workflows, "workflows")),
            encode_optional_text(home),
        ]
        self._home = "." if home is None else home
        self._agents = agents
        handles: list[int] = []
        try:
            for agent in agents:
                handles.append(agent._new_reference())
        except BaseException:
            for handle in handles:
                native.lib.ovra_agent_free(handle, ctypes.byref(fresh_status()))
            raise
        writer = Writer()
        writer.count(len(handles))
        for handle in handles:
            writer.u64(handle)
        buffers = [buffer_from(native, data) for data in (writer.getvalue(), *encoded)]
        # From this call on the library owns every buffer and agent reference, also when it fails.
        status = fresh_status()
        handle = native.lib.ovra_workflow_runtime_new(*buffers, ctypes.byref(status))
        check_status(native, status)
        self._adopt(handle)

    def __repr__(self) -> str:
        return f"<ovra.WorkflowRuntime home={self._home!r} {'closed' if self.closed else 'open'}>"

    # ---- runs -------------------------------------------------------------------------------

    async def start(self, workflow_id: str, input: Any = _NO_INPUT) -> WorkflowRunResult:  # noqa: A002
        """Start a run of the registered workflow ``workflow_id`` with ``input`` (any JSON value;
        when left out, an empty object) and drive it until it pauses, fails or completes.
        See docs/workflows.md#starting-resuming-inspecting-and-listing.

        Task nodes run on the agents; a coroutine handler of theirs runs on this event loop.
        Returns the :class:`WorkflowRunResult` of the drive. Raises :class:`WorkflowError` when the
        request fails (an unknown workflow, a file that cannot be written); ValueError for an
        ``input`` JSON cannot hold (NaN, the infinities) or nested more than 126 levels of
        arrays and objects, and for a ``workflow_id`` holding a lone surrogate (UTF-8 cannot
        hold it; in ``input`` one becomes U+FFFD); TypeError for an ``input`` JSON cannot write.
        """
        return await self._call("ovra_workflow_runtime_start_json", _run_result, start_request(workflow_id, input))

    async def resume(self, run_id: str) -> WorkflowRunResult:
        """Drive the stored run ``run_id`` again (it may have been started by another runtime
        over the same workspace home), applying the answers given since it paused. Returns the
        :class:`WorkflowRunResult` of the drive; raises :class:`WorkflowError` for an unknown
        run, ValueError for a ``run_id`` holding a lone surrogate (UTF-8 cannot hold it).
        See docs/workflows.md#starting-resuming-inspecting-and-listing."""
        run_id_bytes = text_bytes(require_name(run_id, "run_id"))
        return await self._call("ovra_workflow_runtime_resume_json", _run_result, run_id_bytes)

    async def submit_intervention(
        self, run_id: str, intervention_id: str, response: str | None = None
    ) -> WorkflowRunState:
        """Answer the run's pending intervention ``intervention_id`` (None stores no answer) and
        return the run's :class:`WorkflowRunState` with it resolved. The run stays paused:
        :meth:`resume` applies the answer. A human gate takes a yes-like answer ("yes", "true",
        "1") as approval; a paused failure takes "retry", "skip", "continue" or "fail". Raises
        :class:`WorkflowError` for an unknown run or intervention, ValueError for an id holding a
        lone surrogate (UTF-8 cannot hold it; in ``response`` one becomes U+FFFD).
        See docs/workflows.md#human-gates-and-interventions."""
        return await self._call(
            "ovra_workflow_runtime_submit_intervention_json",
            _run_state,
            text_bytes(require_name(run_id, "run_id")),
            text_bytes(require_name(intervention_id, "intervention_id")),
            encode_optional_text(require_optional_text(response, "response")),
        )

    async def inspect(self, run_id: str) -> WorkflowRunState:
        """The stored :class:`WorkflowRunState` of run ``run_id``; raises :class:`WorkflowError`
        for an unknown run, ValueError for a ``run_id`` holding a lone surrogate.
        See docs/workflows.md#starting-resuming-inspecting-and-listing."""
        run_id_bytes = text_bytes(require_name(run_id, "run_id"))
        return await self._call("ovra_workflow_runtime_inspect_json", _run_state, run_id_bytes)

    async def list_runs(self) -> list[WorkflowRunState]:
        """The :class:`WorkflowRunState` of every run in the store whose state loads, by run id
        (also runs of other runtimes over the same workspace home).
        See docs/workflows.md#starting-resuming-inspecting-and-listing."""
        return await self._call("ovra_workflow_runtime_list_runs_json", _run_states)

    async def list_workflows(self) -> list[WorkflowDefinition]:
        """The :class:`WorkflowDefinition` of each workflow registered with this runtime, by id.
        See docs/workflows.md#workflow-definitions."""
        return await self._call("ovra_workflow_runtime_list_workflows_json", _definitions)

    async def _call(self, export: str, convert: Callable[[str], T], *arguments: bytes) -> T:
        loop = asyncio.get_running_loop()
        for agent in self._agents:
            agent._bind_loop(loop)
        native = self._native
        handle = self._new_reference()
        # The call takes over the reference and the buffers.
        args = [handle, *(buffer_from(native, data) for data in arguments)]
        future = NativeFuture(native, "buffer", getattr(native.lib, export)(*args), convert=bytes_text)
        return convert(await future)
