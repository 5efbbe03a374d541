"""The records and the enum that cross the interface, as Python values."""

from __future__ import annotations

import enum
from dataclasses import dataclass
from pathlib import Path

from ._arguments import require_name, require_text, require_utf8

__all__ = ["ExecutionStep", "MemoryEntry", "MemoryKind", "RunTrace", "ToolContext", "ToolSpec"]


class MemoryKind(enum.IntEnum):
    """What kind of memory an entry comes from; the values are the interface's numbers.
    See docs/agents.md#memories."""

    RECENT = 1
    SUMMARY = 2
    ENTITY = 3
    PREFERENCE = 4


@dataclass(frozen=True)
class ToolSpec:
    """A tool an agent offers its model, paired with the function or :class:`ToolHandler` that
    runs it in ``Agent(tools=[(spec, handler)])``. See docs/agents.md#tools.

    ``parameters_json`` is the JSON text of the tool's parameter schema; an agent whose tool
    has a ``parameters_json`` that is not JSON fails to start (its runs answer
    "Initialization error: ..."). Raises TypeError when a field is not a str, and ValueError
    when ``name`` or ``parameters_json`` holds a lone surrogate (UTF-8 cannot hold it).
    """

    name: str
    description: str
    parameters_json: str = '{"type":"object"}'

    def __post_init__(self) -> None:
        require_name(self.name, "name")
        require_text(self.description, "description")
        require_utf8(require_text(self.parameters_json, "parameters_json"), "parameters_json")


@dataclass(frozen=True)
class MemoryEntry:
    """One remembered item, as a memory handler's ``recall`` returns it.
    See docs/agents.md#memories.

    ``score`` ranks entries (higher first; it travels as a 32-bit float) and
    ``timestamp_ns`` (nanoseconds since the Unix epoch, 0 to 2**64 - 1) breaks ties, newer first.
    """

    id: str
    content: str
    kind: MemoryKind = MemoryKind.RECENT
    score: float = 0.0
    timestamp_ns: int = 0


@dataclass(frozen=True)
class ExecutionStep:
    """One recorded step of an agent run: its position, loop phase, kind and detail.
    See docs/agents.md#runs-and-steps."""

    index: int
    phase: str
    kind: str
    detail: str


@dataclass(frozen=True)
class RunTrace:
    """A run's reply text and the steps it recorded, in order.
    See docs/agents.md#runs-and-steps."""

    output: str
    steps: tuple[ExecutionStep, ...] = ()


@dataclass(frozen=True)
class ToolContext:
    """Where a tool call runs: the agent's directory (:attr:`Agent.directory`), the run's
    workspace directory (relative paths resolve against it) and the agent's sessions directory.
    See docs/agents.md#sessions-and-files-on-disk."""

    agent_dir: Path
    workspace_dir: Path
    sessions_dir: Path
