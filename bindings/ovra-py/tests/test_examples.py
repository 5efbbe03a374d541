"""The examples run as a new user runs them: a separate Python process, from another directory."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

from conftest import REPO


def run_example(name: str, cwd: Path, *args: str) -> str:
    done = subprocess.run(
        [sys.executable, str(REPO / "examples" / name), *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_agent_example_writes_its_note_and_prints_the_trace(tmp_path: Path) -> None:
    out = run_example("agent.py", tmp_path, str(tmp_path / "home")).splitlines()
    assert out[0] == "reply: I saved your note to note.md (11 words)."
    assert out[1] == "steps:"
    steps = out[2:-1]
    assert [line.split()[0] for line in steps] == [str(i) for i in range(1, len(steps) + 1)]
    assert any("tool_call" in line and "Calling tool `write_file`" in line for line in steps)
    assert any("tool_result" in line and "Tool `count_words` returned 11 words" in line for line in steps)
    assert steps[-1].split()[1:3] == ["Finalize", "final"]
    assert out[-1] == (
        ".zelqaagent/agents/note-keeper/tasks/demo/note.md: "
        "Ovra agents keep their sessions, memories and task files on disk."
    )


def test_workflow_example_pauses_at_the_gate_and_completes_after_the_answer(tmp_path: Path) -> None:
    out = run_example("workflow.py", tmp_path, str(tmp_path / "home")).splitlines()
    run_id = out[1].split()[-1]
    assert out[0] == "start: paused"
    assert [line.split()[0].rstrip(":") for line in out[1:12]] == [
        "workflow_started", "node_ready", "node_started", "node_completed", "node_ready", "node_started",
        "node_completed", "node_ready", "node_started", "intervention_requested", "workflow_paused",
    ]
    assert out[12] == "gate manager: The clerk escalated this refund. Approve it? -> yes"
    assert out[13] == "resume: completed"
    assert out[14:20] == [
        "  intervention_resolved manager",
        "  node_completed manager -> context['manager']",
        "  node_ready refund",
        "  node_started refund (attempt 1)",
        "  node_completed refund -> context['refund']",
        "  workflow_completed: completed",
    ]
    assert out[20] == "clerk said: escalate; refunded: {'amount': 120, 'customer': 'Ada'}"
    assert out[21] == "run store: ['events.jsonl', 'interventions.json', 'state.json', 'tasks', 'workflow.json']"
    runs = tmp_path / "home" / ".zelqaagent" / "workflows" / "runs"
    assert [p.name for p in runs.iterdir()] == [run_id]
    assert len((runs / run_id / "events.jsonl").read_text().splitlines()) == 17
