"""Turns whose session cannot be saved, run as a user runs them: a program in a process of its own
writes its sessions under a file-size limit, on a small disk that fills up, or after its sessions
directory was swapped for a file. A turn that returns normally is in its session file; a turn
that could not be saved says so in its reply and its last step, and is logged at error level."""

from __future__ import annotations

import json
import os
import subprocess
import sys
from collections.abc import Sequence
from pathlib import Path
from typing import Any

import pytest

PROGRAM = r"""
import asyncio, json, re, resource, signal, sys
from pathlib import Path
import ovra

fault, home = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # a write over the limit fails with EFBIG instead
ovra.init_logger("error")
seen = []
seen_prompts = []
during_calls = []  # what befalls the disk during the next model calls, one per call


def model(model, messages, tools):
    seen.append([m["content"] for m in messages if m["role"] == "User"])
    seen_prompts.append(messages[0]["content"])
    if during_calls:
        during_calls.pop(0)()
    return "noted"


def summary(trace):
    last = trace.steps[-1]
    return {"output": trace.output, "last": [last.phase, last.kind, last.detail]}


def swap_for_a_file(directory):
    def swap():
        directory.rename(directory.with_name("kept"))
        directory.write_text("not a directory")

    def undo():
        directory.unlink()
        directory.with_name("kept").rename(directory)

    return swap, undo


async def workflow_task(agent):
    # The first attempt's session file turns into a directory while the attempt runs; the
    # second attempt runs in a session (and a file) of its own.
    def block_the_session_file():
        workspace = Path(re.search("Current task workspace: (.*)", seen_prompts[-1]).group(1))
        run_id = workspace.parts[-3]  # .../runs/<run id>/tasks/<node id>
        (agent.directory / "sessions" / f"wf-{run_id}-n-attempt-1.json").mkdir()

    during_calls.append(block_the_session_file)
    task = {"id": "t", "target": {"type": "agent_id", "value": "keeper"}, "prompt": "go"}
    flow = {"id": "w", "name": "w", "nodes": [{"id": "n", "kind": "task", "task_id": "t",
                                               "retry_policy": {"max_attempts": 2}}], "edges": []}
    async with ovra.WorkflowRuntime([agent], [task], [flow], workspace_home=home) as runtime:
        result = await runtime.start("w")
        node = (await runtime.inspect(result.run_id)).node_states["n"]
    retries = [e.error for e in result.events if e.type == "node_retry_scheduled"]
    return {"status": result.status, "attempts": node.attempts, "retries": retries}


async def main():
    turns = []
    async with ovra.Agent("keeper", llm=model, workspace_home=home) as agent:
        session_file = agent.directory / "sessions" / "s.json"
        if fault == "workflow-task":
            print(json.dumps(await workflow_task(agent)))
            return
        if fault == "full-disk":
            # Forty turns, each larger than the last, until the disk is full.
            for n in range(40):
                turns.append(summary(await agent.run_with_trace("s", f"turn {n} " + "x" * 4000 * n)))
        else:
            turns.append(summary(await agent.run_with_trace("s", "first")))
            if fault == "file-size-limit":
                soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
                limit = session_file.stat().st_size + 1024
                during_calls.append(lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard)))
                turns.append(summary(await agent.run_with_trace("s", "second " + "x" * 8192)))
                resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
            else:
                swap, undo = swap_for_a_file(session_file.parent)
                during_calls.append(swap)
                turns.append(summary(await agent.run_with_trace("s", "second")))
                undo()
            turns.append(summary(await agent.run_with_trace("s", "third")))
    stored = [m["payload"]["content"] for m in json.loads(session_file.read_text())
              if m["payload"]["role"] == "user"]
    print(json.dumps({"turns": turns, "seen": seen, "stored": stored}))


asyncio.run(main())
"""


def run_program(
    tmp_path: Path, fault: str, home: Path, wrapper: Sequence[str] = ()
) -> tuple[dict[str, Any], list[str]]:
    script = tmp_path / "program.py"
    script.write_text(PROGRAM)
    done = subprocess.run(
        [*wrapper, sys.executable, str(script), fault, str(home)],
        capture_output=True, text=True, timeout=120, env=dict(os.environ, NO_COLOR="1"),
    )
    assert done.returncode == 0, done.stderr
    *log, result = done.stdout.strip().splitlines()
    return json.loads(result), log


def saved(turn: dict[str, Any]) -> bool:
    return turn["last"][1] == "final"


def assert_failed_turn(turn: dict[str, Any], cause: str) -> None:
    assert turn["output"] == f"Session state error: {cause}"
    assert turn["last"] == ["Finalize", "error", turn["output"]]


@pytest.mark.parametrize(
    "fault, cause",
    [
        ("file-size-limit", "Failed to write session state: File too large (os error 27)"),
        ("swapped-directory", "Failed to create session directory: File exists (os error 17)"),
    ],
)
def test_an_unsaved_turn_fails_and_the_next_turn_sees_the_file(tmp_path: Path, fault: str, cause: str) -> None:
    result, log = run_program(tmp_path, fault, tmp_path / "home")
    first, second, third = result["turns"]
    assert saved(first) and saved(third)
    assert_failed_turn(second, cause)
    # The third turn's model saw the first turn, not the second: the file as it was.
    assert result["seen"][2] == ["first", "third"]
    assert result["stored"] == ["first", "third"]
    failures = [line for line in log if "Failed to save session" in line]
    assert len(failures) == 1 and " ERROR " in failures[0], log
    assert 'session_id="s"' in failures[0] and second["output"] in failures[0]


def test_a_workflow_attempt_whose_session_cannot_be_saved_fails_and_is_retried(tmp_path: Path) -> None:
    result, _ = run_program(tmp_path, "workflow-task", tmp_path / "home")
    assert (result["status"], result["attempts"]) == ("completed", 2)
    assert result["retries"] == ["Session state error: Failed to write session state: Is a directory (os error 21)"]


@pytest.fixture
def small_disk(tmp_path: Path) -> tuple[Path, list[str]]:
    """A directory and the command prefix that runs a program with a 256 KiB tmpfs mounted
    there, in a mount namespace of its own (so the mount goes when the program ends); skips
    where this process may not mount."""
    mount_point = tmp_path / "disk"
    mount_point.mkdir()
    wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
               'mount -t tmpfs -o size=256k tmpfs "$0" && exec "$@"', str(mount_point)]
    try:
        tried = subprocess.run([*wrapper, "true"], capture_output=True, text=True)
    except FileNotFoundError as error:
        pytest.skip(f"cannot mount a tmpfs here: {error}")
    if tried.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {tried.stderr.strip()}")
    return mount_point, wrapper


def test_on_a_disk_that_fills_up_every_returned_turn_is_saved(
    tmp_path: Path, small_disk: tuple[Path, list[str]]
) -> None:
    result, log = run_program(tmp_path, "full-disk", *small_disk)
    turns = result["turns"]
    returned = [n for n, turn in enumerate(turns) if saved(turn)]
    failed = [n for n, turn in enumerate(turns) if not saved(turn)]
    assert returned and failed, turns  # the disk filled up part way
    for n in failed:
        assert turns[n]["output"].startswith("Session state error: "), turns[n]
        assert turns[n]["last"] == ["Finalize", "error", turns[n]["output"]]
    # Every turn that returned normally is in the session file, in order, and nothing else is.
    assert [text.split(" ")[1] for text in result["stored"]] == [str(n) for n in returned]
    assert sum("Failed to save session" in line for line in log) == len(failed)
