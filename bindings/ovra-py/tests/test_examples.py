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
