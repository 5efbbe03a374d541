"""Programs that end while the library is still busy end with their own exit status.

Each case runs a small program as a separate process, 20 times, as a user runs it: agents whose
plain handlers of every kind are busy with queued turns, workflow runtimes whose task nodes run
on agents (closed, and left open), a long series of awaited workflow runs, and Ctrl-C in the
middle of a batch. Crashes at exit are intermittent, so each program runs many times, several
at once to load the machine as a real one is. Every session and run file left behind must
still read as JSON.
"""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

RUNS = 20
AT_ONCE = 4

PROGRAM = r"""
import signal

# As a program started from a terminal: a suite started as a background job of a
# non-interactive shell runs with SIGINT ignored, and the program would inherit that.
signal.signal(signal.SIGINT, signal.default_int_handler)

import asyncio, sys, time
import ovra

kind, ending, home = sys.argv[1], sys.argv[2], sys.argv[3]


def pause():
    time.sleep(0.05)


def model(model, messages, tools):
    pause()
    if kind == "tool" and messages[-1]["role"] != "Tool":
        return {"content": "", "tool_calls": [{"id": "c1", "function": {"name": "t", "arguments": {}}}]}
    return "ok"


def tool(arguments, context):
    pause()
    return "done"


class Notes(ovra.MemoryHandler):
    def record(self, memory, session_id, user_text, assistant_text):
        pause()

    def recall(self, memory, session_id, query, limit):
        pause()
        return []


def on_step(step):
    pause()


def loop(request):
    pause()
    return {"content": "looped", "steps": []}


def make_agent(i):
    options = {"llm": model, "workspace_home": home}
    if kind == "tool":
        options["tools"] = [ovra.Tool("t", "A tool.", tool)]
    if kind == "memory":
        options["memories"] = ovra.Memories(["notes"], Notes())
    return ovra.Agent(f"agent{i}", **options)


async def agents_busy():
    agents = [make_agent(i) for i in range(4)]
    if kind == "loop":
        for agent in agents:
            await agent.set_agent_loop_handler(loop)
    runs = []
    for agent in agents:
        for j in range(200):
            if kind == "step":
                runs.append(asyncio.ensure_future(agent.run_with_events(f"s{j}", "hi", on_step)))
            else:
                runs.append(asyncio.ensure_future(agent.run(f"s{j}", "hi")))
    await asyncio.sleep(0.1)
    print("started", flush=True)
    if ending == "sigint":
        await asyncio.gather(*runs)  # until the Ctrl-C
    else:
        await asyncio.sleep(0.1)  # then leave, turns still queued
    return agents


def task_workflow():
    tasks = [{"id": f"step{i}", "target": {"type": "agent_id", "value": f"agent{i % 2}"}, "prompt": "go"} for i in range(2)]
    nodes = [{"id": f"n{i}", "kind": "task", "task_id": f"step{i}"} for i in range(2)]
    nodes.append({"id": "out", "kind": "transform", "transform_id": "identity", "input_key": "n1"})
    edges = [{"from": a["id"], "to": b["id"], "transition": {"type": "on_success"}} for a, b in zip(nodes, nodes[1:])]
    return tasks, [{"id": "flow", "name": "flow", "nodes": nodes, "edges": edges}]


async def workflow_busy():
    agents = [make_agent(i) for i in range(2)]
    tasks, workflows = task_workflow()
    runtime = ovra.WorkflowRuntime(agents, tasks, workflows, workspace_home=home)
    starts = [asyncio.ensure_future(runtime.start("flow", {"n": i})) for i in range(100)]
    await asyncio.sleep(0.2)
    if ending == "close":
        runtime.close()
    return agents, runtime, starts


def chain():
    nodes = [
        {"id": f"n{i}", "kind": "transform", "transform_id": "identity", "input_key": "input" if i == 0 else f"n{i - 1}"}
        for i in range(3)
    ]
    edges = [{"from": f"n{i - 1}", "to": f"n{i}", "transition": {"type": "on_success"}} for i in range(1, 3)]
    return {"id": "chain", "name": "chain", "nodes": nodes, "edges": edges}


async def chain_runs():
    async with ovra.WorkflowRuntime([], [], [chain()], workspace_home=home) as runtime:
        for i in range(100):
            result = await runtime.start("chain", {"n": i})
            assert result.status == "completed", result


main = {"workflow": workflow_busy, "chain": chain_runs}.get(kind, agents_busy)
kept = asyncio.run(main())
"""


def run_program(script: Path, home: Path, kind: str, ending: str) -> subprocess.CompletedProcess[str]:
    environment = dict(os.environ, OVRA_EXIT_GRACE_SECONDS="0")
    if ending != "sigint":
        return subprocess.run(
            [sys.executable, str(script), kind, ending, str(home)],
            capture_output=True, text=True, timeout=120, env=environment,
        )
    with subprocess.Popen(
        [sys.executable, str(script), kind, ending, str(home)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment,
    ) as process:
        assert process.stdout is not None
        assert process.stdout.readline() == "started\n"
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=120)
        return subprocess.CompletedProcess(process.args, process.returncode, out, err)


def files_read_as_json(home: Path) -> list[str]:
    """The session and run files under ``home`` that do not read as JSON."""
    broken = []
    for path in [*home.glob(".zelqaagent/agents/*/sessions/*.json"), *home.glob(".zelqaagent/workflows/runs/*/*.json")]:
        try:
            json.loads(path.read_text())
        except ValueError:
            broken.append(str(path))
    return broken


@pytest.mark.parametrize(
    ("kind", "ending", "status"),
    [
        ("model", "leave", 0),
        ("tool", "leave", 0),
        ("memory", "leave", 0),
        ("step", "leave", 0),
        ("loop", "leave", 0),
        ("workflow", "close", 0),
        ("workflow", "leave-open", 0),
        ("chain", "close", 0),
        ("model", "sigint", -signal.SIGINT),
    ],
)
def test_a_program_ends_with_its_own_status_whatever_is_still_running(
    tmp_path: Path, kind: str, ending: str, status: int
) -> None:
    script = tmp_path / "program.py"
    script.write_text(PROGRAM)
    homes = [tmp_path / f"home{i}" for i in range(RUNS)]
    with ThreadPoolExecutor(AT_ONCE) as pool:
        done = list(pool.map(lambda home: run_program(script, home, kind, ending), homes))
    failed = [f"status {d.returncode}: {d.stderr[-500:]}" for d in done if d.returncode != status]
    assert not failed, f"{len(failed)} of {RUNS} runs failed; first: {failed[0]}"
    assert [d.stderr for d in done if d.stderr and ending != "sigint"] == []
    for home in homes:
        assert files_read_as_json(home) == []


CTRL_C_PROGRAM = r"""
import signal

# As a program started from a terminal: a suite started as a background job of a
# non-interactive shell runs with SIGINT ignored, and the program would inherit that.
signal.signal(signal.SIGINT, signal.default_int_handler)

import asyncio, atexit, sys, time


def after_the_package():
    import ovra  # registered before the import, so this hook runs after the package's own
    try:
        asyncio.run(ovra.Agent("late", workspace_home=home).run("s", "hi"))
    except ovra.OvraError:
        print("late run refused", flush=True)


atexit.register(after_the_package)

import ovra

home, status = sys.argv[1], int(sys.argv[2])


def model(model, messages, tools):
    if messages[-1]["content"] == "slow":
        time.sleep(60)  # longer than the test waits: only the Ctrl-C ends the exit wait
    return "ok"


class Busy(ovra.Agent):
    def close(self):
        super().close()
        # Closed by the package's exit hook, which waits for the worker from here on.
        print("closed", flush=True)


async def main():
    agent = Busy("busy", llm=model, workspace_home=home)
    assert await agent.run("s", "fast") == "ok"
    asyncio.ensure_future(agent.run("s", "slow"))
    await asyncio.sleep(0.1)  # the model call has begun
    return agent


kept = asyncio.run(main())
sys.exit(status)
"""


def interrupt_while_exiting(script: Path, home: Path, status: int) -> subprocess.CompletedProcess[str]:
    """Runs the program and sends it SIGINT once the package's exit hook has closed the agent
    and so is waiting for its worker, whose model call outlasts both the grace and the test's
    patience: a program that is not ended by the Ctrl-C is killed and the test fails."""
    environment = dict(os.environ, OVRA_EXIT_GRACE_SECONDS="120")
    with subprocess.Popen(
        [sys.executable, str(script), str(home), str(status)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=environment,
    ) as process:
        assert process.stdout is not None
        try:
            assert process.stdout.readline() == "closed\n"
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=30)
        finally:
            process.kill()
        return subprocess.CompletedProcess(process.args, process.returncode, out, err)


@pytest.mark.parametrize("status", [0, 3])
def test_ctrl_c_during_the_exit_wait_ends_it_quietly_and_still_shuts_the_library_down(
    tmp_path: Path, status: int
) -> None:
    script = tmp_path / "program.py"
    script.write_text(CTRL_C_PROGRAM)
    homes = [tmp_path / f"home{i}" for i in range(4)]
    with ThreadPoolExecutor(len(homes)) as pool:
        done = list(pool.map(lambda home: interrupt_while_exiting(script, home, status), homes))
    for finished, home in zip(done, homes):
        assert (finished.returncode, finished.stderr) == (status, "")
        assert finished.stdout == "late run refused\n"
        assert (home / ".zelqaagent/agents/busy/sessions/s.json").is_file()
        assert files_read_as_json(home) == []


LOOP_ENDS_PROGRAM = r"""
import asyncio, sys, time
import ovra

home = sys.argv[1]
entered = None


async def model(model, messages, tools):
    entered.set()
    await asyncio.sleep(60)  # still running when the event loop ends
    return "ok"


async def main():
    global entered
    entered = asyncio.Event()
    agent = ovra.Agent("coro", llm=model, workspace_home=home)
    for i in range(4):
        asyncio.ensure_future(agent.run(f"s{i}", "hi"))  # never awaited
    await entered.wait()
    return agent


agent = asyncio.run(main())
deadline = time.monotonic() + 60
while not agent.stopped and time.monotonic() < deadline:
    time.sleep(0.01)
try:
    asyncio.run(agent.run("later", "hi"))
except ovra.OvraError as error:
    print(f"{error} | {error.__cause__!r}", flush=True)
"""


def test_a_coroutine_call_cut_off_by_its_event_loop_ending_stops_the_agent_unsaved(tmp_path: Path) -> None:
    script = tmp_path / "program.py"
    script.write_text(LOOP_ENDS_PROGRAM)
    home = tmp_path / "home"
    # A grace far beyond the timeout: the exit must not wait for the stopped agent's worker.
    environment = dict(os.environ, OVRA_EXIT_GRACE_SECONDS="600")
    done = subprocess.run(
        [sys.executable, str(script), str(home)], capture_output=True, text=True, timeout=120, env=environment
    )
    assert done.returncode == 0
    assert done.stdout == (
        "the agent 'coro' has stopped: its LlmHandler.complete raised "
        "concurrent.futures._base.CancelledError | CancelledError()\n"
    )
    assert done.stderr == "ovra: agent worker stopped: Callback interface failure: concurrent.futures._base.CancelledError\n"
    assert list(home.glob(".zelqaagent/agents/coro/sessions/*")) == []
