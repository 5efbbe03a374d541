"""The package's public surface: what Agent and WorkflowRuntime offer, and signatures that read
well in help()."""

from __future__ import annotations

import inspect
from typing import Any

import pytest

import ovra


def public_members(cls: type) -> set[str]:
    return {name for name in dir(cls) if not name.startswith("_")}


def test_agent_and_runtime_offer_only_their_documented_members() -> None:
    lifetime = {"close", "closed"}
    assert public_members(ovra.Agent) == lifetime | {
        "name",
        "directory",
        "stopped",
        "run",
        "run_with_trace",
        "run_with_events",
        "set_agent_loop_handler",
        "clear_agent_loop_handler",
        "configure_workflow",
    }
    assert public_members(ovra.WorkflowRuntime) == lifetime | {
        "start",
        "resume",
        "submit_intervention",
        "inspect",
        "list_runs",
        "list_workflows",
    }


def public_callables() -> list[tuple[str, Any]]:
    found: list[tuple[str, Any]] = []
    for name in ovra.__all__:
        value = getattr(ovra, name)
        if inspect.isclass(value):
            found.append((name, value))
            found += [(f"{name}.{m}", getattr(value, m)) for m in public_members(value) if callable(getattr(value, m))]
        elif inspect.isfunction(value):
            found.append((name, value))
    return found


@pytest.mark.parametrize("name, value", public_callables(), ids=[name for name, _ in public_callables()])
def test_every_public_signature_reads_well(name: str, value: Any) -> None:
    try:
        signature = str(inspect.signature(value))
    except ValueError:  # no signature to show (an enum member's int methods)
        return
    assert " at 0x" not in signature, signature
