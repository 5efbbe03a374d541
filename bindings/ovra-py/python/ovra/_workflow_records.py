"""What a workflow runtime answers, as frozen dataclasses read from its JSON replies.

Every record keeps the JSON text it was read from in ``raw``: exactly the library's text for a
whole reply, and for an element of a list reply the exact slice of the reply that holds it.
Times are nanoseconds since the Unix epoch (Python ints; they may exceed 64 bits).
"""

from __future__ import annotations

import json
import re
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

from ._errors import OvraError

__all__ = [
    "InterventionRequest",
    "NodeRunState",
    "WorkflowDefinition",
    "WorkflowError",
    "WorkflowEvent",
    "WorkflowRunResult",
    "WorkflowRunState",
    "json_array_elements",
    "json_array_texts",
    "parse_reply",
]


class WorkflowError(OvraError):
    """A workflow runtime answered a request with ``{"error": text}``: the run, task or
    intervention does not exist, a start request or definition is invalid, a file could not be
    written, or the runtime could not start (then every request fails with the same text, which
    begins "Initialization error: "). ``text`` is the library's text exactly.
    See docs/workflows.md#crashes-and-errors."""

    def __init__(self, text: str) -> None:
        super().__init__(text)
        self.text = text


@dataclass(frozen=True)
class WorkflowEvent:
    """One step of a run, as appended to its ``events.jsonl``. ``type`` is one of
    workflow_started, node_ready, node_started, node_completed, node_failed,
    node_retry_scheduled, node_skipped, intervention_requested, intervention_resolved,
    workflow_paused, workflow_completed; the fields that type carries are set, the others None.
    See docs/workflows.md#events.
    """

    type: str
    workflow_id: str | None = None
    run_id: str | None = None
    node_id: str | None = None
    intervention_id: str | None = None
    output_key: str | None = None
    error: str | None = None
    reason: str | None = None
    attempt: int | None = None
    status: str | None = None

    @classmethod
    def _from_json(cls, value: dict[str, Any]) -> WorkflowEvent:
        known = {name: value.get(name) for name in cls.__dataclass_fields__ if name != "type"}
        return cls(type=value["type"], **known)

    def __repr__(self) -> str:
        carried = ", ".join(
            f"{name}={getattr(self, name)!r}" for name in self.__dataclass_fields__ if getattr(self, name) is not None
        )
        return f"WorkflowEvent({carried})"


@dataclass(frozen=True)
class NodeRunState:
    """One node's state within a run. ``status`` is pending, running, completed, failed,
    skipped or paused; ``output`` is what the node stored under ``output_key`` (for a task node
    {"agent_id", "attempt", "content", "session_id"}); ``session_id`` names the agent session
    of the node's last task attempt. See docs/workflows.md#node-kinds."""

    node_id: str
    status: str
    attempts: int
    started_at: int | None
    completed_at: int | None
    last_error: str | None
    output_key: str
    output: Any
    activated_incoming: list[str]
    session_id: str | None

    @classmethod
    def _from_json(cls, value: dict[str, Any]) -> NodeRunState:
        return cls(**{name: value[name] for name in cls.__dataclass_fields__})


@dataclass(frozen=True)
class InterventionRequest:
    """A question a run waits on: a human gate (``reason`` "human_gate"), or a node whose
    attempts ran out under the pause_for_intervention policy (answer retry, skip, continue or
    fail). ``status`` is pending until answered, then resolved until the next resume applies
    the answer. See docs/workflows.md#human-gates-and-interventions."""

    id: str
    workflow_id: str
    run_id: str
    node_id: str
    prompt: str
    reason: str
    response: str | None
    status: str
    created_at: int
    resolved_at: int | None

    @classmethod
    def _from_json(cls, value: dict[str, Any]) -> InterventionRequest:
        return cls(**{name: value[name] for name in cls.__dataclass_fields__})


@dataclass(frozen=True)
class WorkflowRunState:
    """A run as stored in its ``state.json``. ``status`` is pending, running, paused, failed,
    completed or completed_with_failures; ``context`` maps each context key (the run input
    under "input", each completed node's output under its output key) to its value.
    See docs/workflows.md#the-run-store."""

    workflow_id: str
    run_id: str
    status: str
    created_at: int
    updated_at: int
    input: Any
    context: dict[str, Any]
    node_states: dict[str, NodeRunState]
    pending_interventions: list[InterventionRequest]
    failed_nodes: list[str]
    raw: str = field(repr=False, compare=False)

    @classmethod
    def _from_json(cls, value: dict[str, Any], raw: str) -> WorkflowRunState:
        return cls(
            workflow_id=value["workflow_id"],
            run_id=value["run_id"],
            status=value["status"],
            created_at=value["created_at"],
            updated_at=value["updated_at"],
            input=value["input"],
            context=value["context"]["values"],
            node_states={key: NodeRunState._from_json(node) for key, node in value["node_states"].items()},
            pending_interventions=[InterventionRequest._from_json(i) for i in value["pending_interventions"]],
            failed_nodes=value["failed_nodes"],
            raw=raw,
        )


@dataclass(frozen=True)
class WorkflowRunResult:
    """What one start or resume did: the run's status and context when the drive stopped
    (paused, failed or done), and the events it emitted, in order.
    See docs/workflows.md#starting-resuming-inspecting-and-listing."""

    workflow_id: str
    run_id: str
    status: str
    context: dict[str, Any]
    events: list[WorkflowEvent]
    raw: str = field(repr=False, compare=False)

    @classmethod
    def _from_json(cls, value: dict[str, Any], raw: str) -> WorkflowRunResult:
        return cls(
            workflow_id=value["workflow_id"],
            run_id=value["run_id"],
            status=value["status"],
            context=value["context"]["values"],
            events=[WorkflowEvent._from_json(event) for event in value["events"]],
            raw=raw,
        )


@dataclass(frozen=True)
class WorkflowDefinition:
    """A registered workflow: its id and name, its nodes and edges as JSON objects, and its
    workflow-wide policies (None when it has none). See docs/workflows.md#workflow-definitions."""

    id: str
    name: str
    nodes: list[dict[str, Any]]
    edges: list[dict[str, Any]]
    retry_policy: dict[str, Any] | None
    failure_policy: str | None
    raw: str = field(repr=False, compare=False)

    @classmethod
    def _from_json(cls, value: dict[str, Any], raw: str) -> WorkflowDefinition:
        return cls(
            id=value["id"],
            name=value["name"],
            nodes=value["nodes"],
            edges=value["edges"],
            retry_policy=value["retry_policy"],
            failure_policy=value["failure_policy"],
            raw=raw,
        )


def parse_reply(text: str) -> Any:
    """The JSON value of a reply; raises WorkflowError for an ``{"error": text}`` reply."""
    value = json.loads(text)
    if isinstance(value, dict) and len(value) == 1 and isinstance(value.get("error"), str):
        raise WorkflowError(value["error"])
    return value


_DECODER = json.JSONDecoder()
_WHITE_SPACE = " \t\n\r"


def _skip(text: str, at: int) -> int:
    while at < len(text) and text[at] in _WHITE_SPACE:
        at += 1
    return at


def json_array_elements(text: str) -> list[tuple[Any, str]]:
    """Each element of the JSON array ``text`` as (value, the exact text of the element).

    Raises ValueError when ``text`` is not one JSON array.
    """
    return _array_elements(text, _DECODER.raw_decode)


def json_array_texts(text: str, levels: int) -> list[str]:
    """The exact text of each element of the JSON array ``text``.

    An array or object element is first measured by its brackets, without recursion; one
    nested more than ``levels`` levels is passed on whole, unread, for its reader to judge, so
    that no depth of text can exhaust the stack of the thread that reads it. Raises ValueError
    when ``text`` is not one JSON array, and when such a deep element holds a string the
    decoder cannot read (the decoder's own error) or brackets that do not match.
    """

    def decode_or_skip(text: str, at: int) -> tuple[Any, int]:
        if text.startswith(_OPENING, at):
            end = _deep_value_end(text, at, levels)
            if end is not None:
                return None, end
        return _DECODER.raw_decode(text, at)

    return [raw for _, raw in _array_elements(text, decode_or_skip)]


_OPENING = ("[", "{")
_CLOSING = {"[": "]", "{": "}"}
# Brackets and the quotes that open strings: what the scan below stops at.
_STRUCTURAL = re.compile(r'[\[\]{}"]')


def _deep_value_end(text: str, at: int, levels: int) -> int | None:
    """Where the array or object that opens at ``at`` ends, when it nests more than ``levels``
    levels of arrays and objects; None when it nests at most that many up to its end or up to
    the first fault the scan meets, so that the JSON decoder can read it with little stack and
    give its own message for a fault.

    Each string is read whole by the decoder (a string holds no nesting), so the scan stops only
    at brackets and at the quotes that open strings. Raises ValueError for a value nested that
    deep which is not JSON: the decoder's own error for a string it cannot read, or one saying
    that the brackets do not match.
    """
    expected: list[str] = []
    deep = False
    position = at
    while (match := _STRUCTURAL.search(text, position)) is not None:
        index = match.start()
        char = text[index]
        if char == '"':
            try:
                position = _DECODER.raw_decode(text, index)[1]
            except ValueError:
                if deep:
                    raise
                return None
            continue
        position = index + 1
        if char in _CLOSING:
            expected.append(_CLOSING[char])
            if len(expected) > levels:
                deep = True
        elif expected.pop() != char:
            break
        elif not expected:
            return position if deep else None
    if deep:
        raise ValueError(f"the array or object at character {at} is not closed by a matching bracket")
    return None


def _array_elements(text: str, read: Callable[[str, int], tuple[Any, int]]) -> list[tuple[Any, str]]:
    at = _skip(text, 0)
    if not text.startswith("[", at):
        raise ValueError("expected a JSON array")
    at = _skip(text, at + 1)
    elements: list[tuple[Any, str]] = []
    if text.startswith("]", at):
        at += 1
    else:
        while True:
            value, end = read(text, at)
            elements.append((value, text[at:end]))
            at = _skip(text, end)
            if text.startswith(",", at):
                at = _skip(text, at + 1)
            elif text.startswith("]", at):
                at += 1
                break
            else:
                raise ValueError(f"expected ',' or ']' at character {at} of the JSON array")
    if _skip(text, at) != len(text):
        raise ValueError("extra data after the JSON array")
    return elements
