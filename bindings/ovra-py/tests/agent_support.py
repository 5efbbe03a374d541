"""Models, tools and helpers shared by the agent tests."""

from __future__ import annotations

import json
import threading
import time
from pathlib import Path
from typing import Any

from ovra._registry import REGISTRY


def echo(model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> str:
    """A model that answers the last message with ``echo: {content}``."""
    return f"echo: {messages[-1]['content']}"


def calls_tool_then_answers(tool: str, arguments: dict[str, Any]) -> Any:
    """A stateless model: after a tool result it answers with it, otherwise it calls ``tool``."""

    def model(_model: str, messages: list[dict[str, Any]], _tools: list[dict[str, Any]]) -> Any:
        last = messages[-1]
        if last["role"] == "Tool":
            return f"done: {last['content']}"
        return {"content": "", "tool_calls": [{"id": "c1", "function": {"name": tool, "arguments": arguments}}]}

    return model


def deep_mapping(depth: int) -> dict[str, Any]:
    """``{"a": {"a": ... {}}}``, ``depth`` levels deep: too deep for Python's JSON encoder at
    100,000."""
    value: dict[str, Any] = {}
    for _ in range(depth):
        value = {"a": value}
    return value


class Blocking:
    """A model that, for the message ``slow``, waits until released; ``entered`` is set once it
    is waiting. Other messages are echoed."""

    def __init__(self) -> None:
        self.entered = threading.Event()
        self.release = threading.Event()

    def __call__(self, model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> str:
        if messages[-1]["content"] == "slow":
            self.entered.set()
            assert self.release.wait(30), "never released"
        return echo(model, messages, tools)


def session_messages(home: Path, agent: str, session: str) -> list[dict[str, Any]]:
    """The stored messages of one session (the payload of each envelope)."""
    path = home / ".zelqaagent" / "agents" / agent / "sessions" / f"{session}.json"
    return [envelope["payload"] for envelope in json.loads(path.read_text())]


def wait_until(condition: Any, timeout: float = 20.0) -> None:
    """Poll ``condition()`` until it is true; fail after ``timeout`` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.005)


def wait_for_released_handles(baseline_live: int) -> None:
    """Wait until every handle made since the registry held ``baseline_live`` was released (the
    workers of closed agents release theirs as they end)."""
    wait_until(lambda: REGISTRY.counts().live <= baseline_live)
