"""Workflow runtimes through the real library: a run paused at a human gate, answered and
resumed; tasks whose agent failed start-up or whose model raised; retries under each failure
policy; runs listed and inspected by a later runtime over the same home; start-up failures;
definitions and arguments that cannot be taken; cancelled starts; starts refused by the disk."""

from __future__ import annotations

import asyncio
import gc
import inspect
import json
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest

from ovra import Agent, OvraError, WorkflowError, WorkflowRuntime

from agent_support import Blocking, deep_mapping
from test_agent_runs import handles_released  # noqa: F401 - every test leaves no host handle behind

MISSING_MODEL = "Initialization error: Missing model. Set AgentDefinition.model or OVRA_MODEL."


@pytest.fixture(autouse=True)
def no_model_from_the_environment(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("OVRA_MODEL", raising=False)


def task(task_id: str, agent_id: str, **extra: Any) -> dict[str, Any]:
    return {"id": task_id, "target": {"type": "agent_id", "value": agent_id}, "prompt": f"Do {task_id}.", **extra}


def chain(workflow_id: str, *nodes: dict[str, Any], **extra: Any) -> dict[str, Any]:
    """A workflow whose nodes run one after the other (each on the previous one's success)."""
    edges = [
        {"from": a["id"], "to": b["id"], "transition": {"type": "on_success"}} for a, b in zip(nodes, nodes[1:])
    ]
    return {"id": workflow_id, "name": workflow_id, "nodes": list(nodes), "edges": edges, **extra}


def task_node(node_id: str, **extra: Any) -> dict[str, Any]:
    return {"id": node_id, "kind": "task", "task_id": node_id, **extra}


GATE = {"id": "gate", "kind": "human_gate", "prompt": "Go on?"}


def test_a_run_pauses_at_the_gate_and_completes_once_answered(tmp_path: Path) -> None:
    async def model(model: str, messages: list[dict[str, Any]], tools: Any) -> str:
        await asyncio.sleep(0)  # a coroutine model runs on the loop that awaits the workflow
        return f"wrote: {messages[-1]['content']}"

    async def main() -> None:
        writer = Agent("writer", llm=model, workspace_home=tmp_path)
        writer.configure_workflow("w1", ["write"])
        draft = {"id": "draft", "target": {"type": "capabilities", "value": ["write"]}, "prompt": "{{ input.topic }}"}
        workflow = chain("review", task_node("draft"), GATE)
        async with writer, WorkflowRuntime([writer], [draft], [workflow], workspace_home=tmp_path) as runtime:
            started = await runtime.start("review", {"topic": "owls"})
            assert started.status == "paused"
            assert [e.type for e in started.events][-2:] == ["intervention_requested", "workflow_paused"]
            assert started.context["draft"] == {
                "agent_id": "w1",
                "attempt": 1,
                "content": "wrote: owls",
                "session_id": f"wf-{started.run_id}-draft-attempt-1",
            }
            assert json.loads(started.raw)["run_id"] == started.run_id

            paused = await runtime.inspect(started.run_id)
            [question] = paused.pending_interventions
            assert (question.node_id, question.prompt, question.status) == ("gate", "Go on?", "pending")
            answered = await runtime.submit_intervention(started.run_id, question.id, "yes")
            assert answered.status == "paused"
            assert answered.pending_interventions[0].status == "resolved"
            assert answered.pending_interventions[0].response == "yes"

            resumed = await runtime.resume(started.run_id)
            assert resumed.status == "completed"
            assert [e.type for e in resumed.events] == ["intervention_resolved", "node_completed", "workflow_completed"]
            assert resumed.context["gate"] == {"approved": True, "response": "yes"}
            with pytest.raises(WorkflowError) as gone:
                await runtime.submit_intervention(started.run_id, question.id, "again")
            assert gone.value.text == f"Intervention '{question.id}' not found for run '{started.run_id}'."

        run = tmp_path / ".zelqaagent" / "workflows" / "runs" / started.run_id
        assert sorted(p.name for p in run.iterdir()) == [
            "events.jsonl", "interventions.json", "state.json", "tasks", "workflow.json",
        ]
        assert len((run / "events.jsonl").read_text().splitlines()) == len(started.events) + len(resumed.events)
        assert (tmp_path / ".zelqaagent" / "agents" / "writer" / "sessions" / f"wf-{started.run_id}-draft-attempt-1.json").is_file()

    asyncio.run(main())


def test_a_task_whose_agent_failed_start_up_fails_with_its_initialization_error(tmp_path: Path) -> None:
    async def main() -> None:
        with Agent("no-model", workspace_home=tmp_path) as agent, WorkflowRuntime(
            [agent], [task("work", "no-model", failure_policy="fail_workflow")], [chain("w", task_node("work"))],
            workspace_home=tmp_path,
        ) as runtime:
            result = await runtime.start("w")
            assert result.status == "failed"
            assert [(e.type, e.error) for e in result.events if e.type == "node_failed"] == [("node_failed", MISSING_MODEL)]
            state = await runtime.inspect(result.run_id)
            assert state.node_states["work"].last_error == MISSING_MODEL
            assert state.input == {}

    asyncio.run(main())


@pytest.mark.parametrize(
    ("policy", "status"),
    [
        ("continue_best_effort", "completed_with_failures"),
        ("fail_workflow", "failed"),
        ("pause_for_intervention", "paused"),
    ],
)
def test_a_node_is_retried_then_fails_under_its_policy(tmp_path: Path, policy: str, status: str) -> None:
    attempts: list[str] = []

    def overloaded(model: str, messages: list[dict[str, Any]], tools: Any) -> str:
        attempts.append(messages[-1]["content"])
        return "  LLM error: overloaded\n"

    async def main() -> None:
        with Agent("flaky", llm=overloaded, workspace_home=tmp_path) as agent, WorkflowRuntime(
            [agent],
            [task("work", "flaky")],
            [chain("w", task_node("work", retry_policy={"max_attempts": 2}), failure_policy=policy)],
            workspace_home=tmp_path,
        ) as runtime:
            result = await runtime.start("w")
            assert result.status == status
            retried = [e for e in result.events if e.type == "node_retry_scheduled"]
            assert [(e.attempt, e.error) for e in retried] == [(1, "LLM error: overloaded")]
            state = await runtime.inspect(result.run_id)
            work = state.node_states["work"]
            assert (work.attempts, work.last_error) == (2, "LLM error: overloaded")
            assert work.session_id == f"wf-{result.run_id}-work-attempt-2"
            if policy == "pause_for_intervention":
                assert [i.node_id for i in state.pending_interventions] == ["work"]
            else:
                assert state.failed_nodes == ["work"]

    asyncio.run(main())
    assert len(attempts) == 2


def test_a_later_runtime_lists_inspects_and_resumes_the_runs_of_an_earlier_one(tmp_path: Path) -> None:
    def model(model: str, messages: list[dict[str, Any]], tools: Any) -> str:
        return "done"

    tasks = [task("a", "worker")]
    workflows = [chain("w", task_node("a"), GATE)]

    async def first() -> str:
        with Agent("worker", llm=model, workspace_home=tmp_path) as agent:
            runtime = WorkflowRuntime([agent], tasks, workflows, workspace_home=tmp_path)
            run_id = (await runtime.start("w")).run_id
        del runtime
        gc.collect()
        return run_id

    run_id = asyncio.run(first())

    async def second() -> None:
        # The same definitions as JSON text this time, and no agent at all: the run needs none.
        async with WorkflowRuntime([], json.dumps(tasks), [json.dumps(w) for w in workflows], tmp_path) as runtime:
            [listed] = await runtime.list_runs()
            assert (listed.run_id, listed.status) == (run_id, "paused")
            assert json.loads(listed.raw)["run_id"] == run_id
            state = await runtime.inspect(run_id)
            assert state.context["a"]["content"] == "done"
            assert [w.id for w in await runtime.list_workflows()] == ["w"]
            await runtime.submit_intervention(run_id, state.pending_interventions[0].id, "no")
            resumed = await runtime.resume(run_id)
            assert resumed.status == "completed"
            assert resumed.context["gate"] == {"approved": False, "response": "no"}

    asyncio.run(second())


def test_a_runtime_that_cannot_start_fails_every_request_with_the_same_text(tmp_path: Path) -> None:
    expected = "Initialization error: duplicate workflow agent_id 'twin'."

    async def main() -> None:
        with Agent("twin", workspace_home=tmp_path) as a, Agent("twin", workspace_home=tmp_path) as b:
            async with WorkflowRuntime([a, b], [], [], workspace_home=tmp_path) as runtime:
                for call in (runtime.list_workflows(), runtime.list_runs(), runtime.start("w"), runtime.inspect("r")):
                    with pytest.raises(WorkflowError) as failed:
                        await call
                    assert failed.value.text == expected
                    assert isinstance(failed.value, OvraError)

    asyncio.run(main())


def test_repr_shows_the_home_and_whether_the_runtime_is_open(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.chdir(tmp_path)  # the run store of a runtime without a home
    runtime = WorkflowRuntime([], workspace_home=tmp_path / "home")
    assert repr(runtime) == f"<ovra.WorkflowRuntime home={str(tmp_path / 'home')!r} open>"
    runtime.close()
    assert repr(runtime) == f"<ovra.WorkflowRuntime home={str(tmp_path / 'home')!r} closed>" and runtime.closed
    with WorkflowRuntime([]) as here:
        assert repr(here) == "<ovra.WorkflowRuntime home='.' open>"


def test_failed_requests_raise_and_the_runtime_goes_on(tmp_path: Path) -> None:
    async def main() -> None:
        async with WorkflowRuntime([], [], [chain("w", GATE)], workspace_home=tmp_path) as runtime:
            with pytest.raises(WorkflowError, match=r"^Workflow 'nope' not found\.$"):
                await runtime.start("nope")
            with pytest.raises(WorkflowError, match=r"^Failed to read workflow file: "):
                await runtime.resume("../elsewhere")
            with pytest.raises(ValueError):
                await runtime.start("w", float("nan"))
            assert (await runtime.start("w", None)).status == "paused"
        with pytest.raises(OvraError, match="closed"):
            await runtime.list_runs()

    asyncio.run(main())


def test_a_cancelled_start_still_drives_and_saves_its_run(tmp_path: Path) -> None:
    model = Blocking()

    async def main() -> None:
        with Agent("slow", llm=model, workspace_home=tmp_path) as agent, WorkflowRuntime(
            [agent], [{**task("a", "slow"), "prompt": "slow"}], [chain("w", task_node("a"))], workspace_home=tmp_path
        ) as runtime:
            start = asyncio.ensure_future(runtime.start("w"))
            await asyncio.to_thread(model.entered.wait, 30)
            start.cancel()
            with pytest.raises(asyncio.CancelledError):
                await start
            model.release.set()
            [run] = await runtime.list_runs()
            assert run.status == "completed"
            assert run.context["a"]["content"] == "echo: slow"

    asyncio.run(main())


def nested(depth: int) -> str:
    return '{"a":' * depth + "1" + "}" * depth


# (id, constructor keywords, the start of every request's error text)
BAD_DEFINITION_TEXTS = [
    ("malformed-task", {"tasks": ["{bad"]}, "Initialization error: Invalid workflow task JSON: "),
    ("deep-task", {"tasks": [nested(100_000)]}, "Initialization error: Invalid workflow task JSON: "),
    (
        "deep-task-in-array-text",
        {"tasks": f"[{nested(100_000)}]"},
        "Initialization error: Invalid workflow task JSON: recursion limit exceeded",
    ),
    (
        # Brackets and escaped quotes inside strings do not count.
        "deep-task-with-brackets-in-its-strings-in-array-text",
        {"tasks": "[" + '{"s": "]}\\"[{\\\\", "a":' * 200 + "1" + "}" * 200 + "]"},
        "Initialization error: Invalid workflow task JSON: recursion limit exceeded",
    ),
    ("malformed-workflow", {"workflows": ["{bad"]}, "Initialization error: Invalid workflow definition JSON: "),
    (
        "deep-workflow-in-array-text",
        {"workflows": f"[{json.dumps(chain('ok', GATE))}, {nested(100_000)}]"},
        "Initialization error: Invalid workflow definition JSON: recursion limit exceeded",
    ),
]


@pytest.mark.parametrize(
    "keywords, error", [case[1:] for case in BAD_DEFINITION_TEXTS], ids=[case[0] for case in BAD_DEFINITION_TEXTS]
)
def test_a_definition_text_nested_too_deeply_fails_like_any_unreadable_one(
    tmp_path: Path, keywords: dict[str, Any], error: str
) -> None:
    async def main() -> None:
        async with WorkflowRuntime([], workspace_home=tmp_path, **keywords) as runtime:
            with pytest.raises(WorkflowError) as failed:
                await runtime.list_workflows()
            assert failed.value.text.startswith(error)

    asyncio.run(main())


def test_values_that_cannot_be_written_as_json_raise_value_error(tmp_path: Path) -> None:
    for definitions in ([{"id": "w", "x": float("nan")}], [deep_mapping(100_000)]):
        with pytest.raises(ValueError):
            WorkflowRuntime([], [], definitions, workspace_home=tmp_path)

    async def main() -> None:
        async with WorkflowRuntime([], [], [chain("w", GATE)], workspace_home=tmp_path) as runtime:
            for value in (float("inf"), deep_mapping(100_000)):
                with pytest.raises(ValueError):
                    await runtime.start("w", value)

    asyncio.run(main())


# (a call on a runtime, the TypeError's text); the calls break the annotations on purpose.
BAD_ARGUMENTS = [
    (lambda rt, home: rt.start(5), "workflow_id must be str, not int"),
    (lambda rt, home: rt.resume(None), "run_id must be str, not NoneType"),
    (lambda rt, home: rt.inspect(None), "run_id must be str, not NoneType"),
    (lambda rt, home: rt.submit_intervention("run", "gate", 123), "response must be str or None, not int"),
    (lambda rt, home: rt.submit_intervention("run", 1), "intervention_id must be str, not int"),
    (
        lambda rt, home: WorkflowRuntime([], workspace_home=7),
        "workspace_home must be str, os.PathLike[str] or None, not int",
    ),
    (lambda rt, home: WorkflowRuntime(5), "agents must be a sequence of Agent, not int"),
    (lambda rt, home: WorkflowRuntime(["writer"]), "agents[0] must be Agent, not str"),
    (
        lambda rt, home: WorkflowRuntime([], tasks=[{"id": "t"}, 5], workspace_home=home),
        "tasks[1] must be a mapping, a list or JSON text, not int",
    ),
    (
        lambda rt, home: WorkflowRuntime([], tasks=None, workspace_home=home),
        "tasks must be a sequence of definitions or JSON array text, not NoneType",
    ),
]


@pytest.mark.parametrize("call, message", BAD_ARGUMENTS, ids=[m for _, m in BAD_ARGUMENTS])
def test_an_argument_of_the_wrong_type_is_refused_naming_the_parameter(tmp_path: Path, call: Any, message: str) -> None:
    async def main() -> None:
        async with WorkflowRuntime([], [], [chain("w", GATE)], workspace_home=tmp_path) as runtime:
            with pytest.raises(TypeError) as refused:
                result = call(runtime, tmp_path)
                if inspect.isawaitable(result):
                    await result
            assert str(refused.value) == message
            assert (await runtime.start("w")).status == "paused"

    asyncio.run(main())


def test_a_task_on_an_agent_whose_model_raised_names_the_cause_in_the_run(tmp_path: Path) -> None:
    def model(model: str, messages: list[dict[str, Any]], tools: Any) -> str:
        raise RuntimeError("provider down")

    cause = "Callback interface failure: RuntimeError: provider down"
    dropped = f"Worker error: agent worker dropped reply channel: {cause}"
    stopped = f"Worker error: agent worker has stopped: {cause}"

    async def main() -> str:
        with Agent("fragile", llm=model, workspace_home=tmp_path) as agent, WorkflowRuntime(
            [agent],
            [task("work", "fragile", retry_policy={"max_attempts": 3})],
            [chain("w", task_node("work"))],
            workspace_home=tmp_path,
        ) as runtime:
            result = await runtime.start("w")
            assert result.status == "completed_with_failures"
            assert [(e.type, e.attempt, e.error) for e in result.events if e.error] == [
                ("node_retry_scheduled", 1, dropped),
                ("node_retry_scheduled", 2, stopped),
                ("node_failed", None, stopped),
            ]
            # The agent's own runs still raise, the handler's exception as their cause.
            assert agent.stopped
            with pytest.raises(OvraError) as later:
                await agent.run("s", "hi")
            assert isinstance(later.value.__cause__, RuntimeError)
            return result.run_id

    run_id = asyncio.run(main())

    async def inspect_later() -> None:
        # Read back by a runtime that never saw the agent stop.
        async with WorkflowRuntime([], [], [], workspace_home=tmp_path) as runtime:
            work = (await runtime.inspect(run_id)).node_states["work"]
            assert (work.status, work.attempts, work.last_error) == ("failed", 3, stopped)

    asyncio.run(inspect_later())
    log = tmp_path / ".zelqaagent" / "workflows" / "runs" / run_id / "events.jsonl"
    errors = [event["error"] for event in map(json.loads, log.read_text().splitlines()) if "error" in event]
    assert errors == [dropped, stopped, stopped]


# Starts "w" once with the size of the files it writes limited to argv[2] bytes (the library's
# writes then fail with EFBIG, "File too large", instead of raising SIGXFSZ), and prints what
# the start said.
START_UNDER_A_FILE_SIZE_LIMIT = """
import asyncio, resource, signal, sys
import ovra

async def main(home):
    workflow = {"id": "w", "name": "w", "nodes": [{"id": "gate", "kind": "human_gate", "prompt": "Go on?"}]}
    async with ovra.WorkflowRuntime([], [], [workflow], workspace_home=home) as runtime:
        await runtime.list_workflows()  # built, its store made
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (int(sys.argv[2]), resource.RLIM_INFINITY))
        try:
            await runtime.start("w", {"text": "x" * 4096})
        except ovra.WorkflowError as error:
            print(error.text)
            print(len(await runtime.list_runs()))
            sys.exit(3)
    print("started")

asyncio.run(main(sys.argv[1]))
"""


@pytest.mark.parametrize("refused", ["workflow.json", "state.json"])
def test_a_start_refused_by_the_disk_leaves_no_run_behind(tmp_path: Path, refused: str) -> None:
    script = tmp_path / "start.py"
    script.write_text(START_UNDER_A_FILE_SIZE_LIMIT)

    def start(home: Path, size: int) -> subprocess.CompletedProcess[str]:
        command = [sys.executable, str(script), str(home), str(size)]
        return subprocess.run(command, capture_output=True, text=True, timeout=60)

    # Without a real limit, to learn the size of workflow.json: the large input makes the
    # first state.json far larger, so that size lets the one through and stops the other.
    reference = start(tmp_path / "reference", 1 << 30)
    assert (reference.returncode, reference.stdout) == (0, "started\n"), reference.stderr
    [definition] = (tmp_path / "reference").glob(".zelqaagent/workflows/runs/*/workflow.json")
    size = {"workflow.json": 0, "state.json": definition.stat().st_size}[refused]

    home = tmp_path / "home"
    done = start(home, size)
    assert done.returncode == 3, done.stderr
    assert done.stdout == "Failed to write workflow state: File too large (os error 27)\n0\n"
    runs = home / ".zelqaagent" / "workflows" / "runs"
    assert list(runs.iterdir()) == []

    async def afterwards() -> None:
        async with WorkflowRuntime([], [], [chain("w", GATE)], workspace_home=home) as runtime:
            assert await runtime.list_runs() == []
            started = await runtime.start("w")
            assert [run.run_id for run in await runtime.list_runs()] == [started.run_id]
            assert (await runtime.inspect(started.run_id)).status == "paused"

    asyncio.run(afterwards())
