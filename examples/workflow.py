"""An Ovra workflow end to end: an agent task, a decision, a human gate answered from Python.

A refund request goes through four nodes:

    assess (task, run by the agent "clerk") -> needs_review (decision)
        -> manager (human gate, only when the clerk escalated) -> refund (transform)

The clerk's model is a small scripted stand-in for a real one: it escalates refunds above
100 EUR. The run pauses at the manager's gate; this program plays the manager, answers the gate
and resumes the run, printing the events of both drives. Every run is kept on disk, so it could
just as well be answered and resumed later, by another process.

Run it with ``python examples/workflow.py`` once the package is installed (``bash scripts/demo.sh``
does both). Pass a directory to keep the workspace there; by default a temporary one is used and
removed.
"""

from __future__ import annotations

import asyncio
import re
import sys
import tempfile
from pathlib import Path
from typing import Any

import ovra

ASSESS = {
    "id": "assess",
    "target": {"type": "agent_id", "value": "clerk"},
    "prompt": "{{ input.customer }} asks for a refund of {{ input.amount }} EUR. Reply approve or escalate.",
}

REFUND = {
    "id": "refund",
    "name": "Refund request",
    "nodes": [
        {"id": "assess", "kind": "task", "task_id": "assess"},
        {"id": "needs_review", "kind": "decision", "condition": 'assess.content == "escalate"'},
        {"id": "manager", "kind": "human_gate", "prompt": "The clerk escalated this refund. Approve it?"},
        {"id": "refund", "kind": "transform", "transform_id": "identity", "input_key": "input"},
    ],
    "edges": [
        {"from": "assess", "to": "needs_review", "transition": {"type": "on_success"}},
        {"from": "needs_review", "to": "manager", "transition": {"type": "condition", "value": "needs_review.matched"}},
        {"from": "needs_review", "to": "refund", "transition": {"type": "condition", "value": "!needs_review.matched"}},
        {"from": "manager", "to": "refund", "transition": {"type": "condition", "value": "manager.approved"}},
    ],
}


def clerk_model(model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> str:
    """Reads the amount from the request and decides, as a real model would from its prompt."""
    asked = re.search(r"refund of (\d+) EUR", messages[-1]["content"])
    return "escalate" if asked is None or int(asked.group(1)) > 100 else "approve"


def manager_answer(state: ovra.WorkflowRunState) -> str:
    """The person at the gate: approves refunds up to 500 EUR."""
    return "yes" if state.input["amount"] <= 500 else "no"


def show(event: ovra.WorkflowEvent) -> str:
    """One event as a line."""
    if event.type == "node_started":
        return f"{event.type} {event.node_id} (attempt {event.attempt})"
    if event.type == "node_completed":
        return f"{event.type} {event.node_id} -> context[{event.output_key!r}]"
    if event.type == "intervention_requested":
        return f"{event.type} {event.node_id}: {event.reason}"
    if event.type == "workflow_paused":
        return f"{event.type}: {event.reason}"
    if event.type == "workflow_completed":
        return f"{event.type}: {event.status}"
    return f"{event.type} {event.node_id or event.run_id}"


async def main(home: Path) -> None:
    clerk = ovra.Agent("clerk", "You assess refund requests.", model="scripted", workspace_home=home, llm=clerk_model)
    async with ovra.WorkflowRuntime([clerk], tasks=[ASSESS], workflows=[REFUND], workspace_home=home) as runtime:
        result = await runtime.start("refund", {"customer": "Ada", "amount": 120})
        print(f"start: {result.status}")
        for event in result.events:
            print(f"  {show(event)}")

        state = await runtime.inspect(result.run_id)
        question = state.pending_interventions[0]
        answer = manager_answer(state)
        print(f"gate {question.node_id}: {question.prompt} -> {answer}")
        await runtime.submit_intervention(result.run_id, question.id, answer)

        result = await runtime.resume(result.run_id)
        print(f"resume: {result.status}")
        for event in result.events:
            print(f"  {show(event)}")
        print(f"clerk said: {result.context['assess']['content']}; refunded: {result.context['refund']}")
    clerk.close()

    run = home / ".zelqaagent" / "workflows" / "runs" / result.run_id
    print(f"run store: {sorted(entry.name for entry in run.iterdir())}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        asyncio.run(main(Path(sys.argv[1])))
    else:
        with tempfile.TemporaryDirectory() as directory:
            asyncio.run(main(Path(directory)))
