"""Agent runs through the real library: traces and step events, order of queued runs, loop
handlers, failing handlers and tools, cancellation, coroutine handlers, and 64 agents at once."""

from __future__ import annotations

import asyncio
import ctypes
import gc
import json
import logging
import os
import tempfile
import threading
import traceback
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from ovra import (
    Agent,
    ExecutionStep,
    Memories,
    MemoryEntry,
    MemoryHandler,
    OvraError,
    Tool,
    ToolContext,
    ToolHandler,
    ToolSpec,
)
from ovra._registry import REGISTRY

from agent_support import (
    Blocking,
    calls_tool_then_answers,
    echo,
    session_messages,
    wait_for_released_handles,
    wait_until,
)


@pytest.fixture(autouse=True)
def handles_released() -> Iterator[None]:
    baseline = REGISTRY.counts().live
    yield
    gc.collect()
    wait_for_released_handles(baseline)


def test_step_events_are_the_trace_in_order(tmp_path: Path) -> None:
    observed: list[ExecutionStep] = []

    async def main() -> Any:
        async with Agent(
            "stepper",
            llm=calls_tool_then_answers("note", {"text": "x"}),
            workspace_home=tmp_path,
            tools=[Tool("note", "Takes a note.", lambda arguments, context: f"noted {arguments['text']}")],
        ) as agent:
            return await agent.run_with_events("s", "go", on_step=observed.append)

    trace = asyncio.run(main())
    assert trace.output == "done: noted x"
    assert tuple(observed) == trace.steps
    assert [step.index for step in trace.steps] == list(range(1, len(trace.steps) + 1))
    assert {"tool_call", "tool_result", "final"} <= {step.kind for step in trace.steps}


def test_runs_sent_back_to_back_are_served_in_order(tmp_path: Path) -> None:
    seen: list[str] = []

    def model(model: str, messages: list[dict[str, Any]], tools: Any) -> str:
        seen.append(messages[-1]["content"])
        return echo(model, messages, tools)

    async def main() -> list[str]:
        async with Agent("ordered", llm=model, workspace_home=tmp_path) as agent:
            return await asyncio.gather(*(agent.run("s", f"m{i}") for i in range(10)))

    replies = asyncio.run(main())
    assert replies == [f"echo: m{i}" for i in range(10)]
    assert seen == [f"m{i}" for i in range(10)]
    assert [m["content"] for m in session_messages(tmp_path, "ordered", "s") if m["role"] == "user"] == seen


def test_a_loop_handler_set_during_a_run_serves_from_the_next_run(tmp_path: Path) -> None:
    model = Blocking()

    async def main() -> None:
        async with Agent("looped", llm=model, workspace_home=tmp_path) as agent:
            slow = asyncio.ensure_future(agent.run("s", "slow"))
            await asyncio.to_thread(model.entered.wait)
            setting = asyncio.ensure_future(agent.set_agent_loop_handler(lambda request: {"content": "from the loop"}))
            await asyncio.sleep(0.05)
            assert not setting.done(), "set_agent_loop_handler returned during the run"
            model.release.set()
            assert await slow == "echo: slow"
            await setting
            assert await agent.run("s", "next") == "from the loop"
            await agent.clear_agent_loop_handler()
            assert await agent.run("s", "after") == "echo: after"

    asyncio.run(main())


class Gate:
    """Holds a handler until the test has queued a second run behind the one it serves."""

    def __init__(self) -> None:
        self.entered = threading.Event()
        self.release = threading.Event()

    def wait(self) -> None:
        if not self.entered.is_set():
            self.entered.set()
            assert self.release.wait(30), "never released"


class FailingNotes(MemoryHandler):
    """Memories whose ``failing`` method (recall or record) raises once the gate opens."""

    def __init__(self, gate: Gate, failing: str) -> None:
        self.gate, self.failing = gate, failing

    def record(self, memory: str, session_id: str, user_text: str, assistant_text: str) -> None:
        if self.failing == "record":
            self.gate.wait()
            raise KeyError("record failed")

    def recall(self, memory: str, session_id: str, query: str, limit: int) -> list[MemoryEntry]:
        if self.failing == "recall":
            self.gate.wait()
            raise KeyError("recall failed")
        return []


def failing_model(gate: Gate, reply: Any) -> Any:
    """A model that waits at the gate, then raises ``reply`` if it is an exception, or returns it."""

    def model(model_name: str, messages: list[dict[str, Any]], tools: Any) -> Any:
        gate.wait()
        if isinstance(reply, BaseException):
            raise reply
        return reply

    return model


def failing_step(gate: Gate) -> Any:
    def on_step(step: ExecutionStep) -> None:
        gate.wait()
        raise RuntimeError("step failed")

    return on_step


def failing_loop(gate: Gate) -> Any:
    async def loop(request: dict[str, Any]) -> str:
        await asyncio.to_thread(gate.wait)
        raise RuntimeError("loop failed")

    return loop


# (id, agent keywords, loop handler, step handler, failing method, cause type, the cause's text,
# the name of the function that raised, None when the package refused what a handler returned)
HANDLER_FAILURES = [
    ("model-raises", lambda g: {"llm": failing_model(g, RuntimeError("model exploded"))}, None, None,
     "LlmHandler.complete", RuntimeError, "model exploded", "model"),
    ("model-returns-an-int", lambda g: {"llm": failing_model(g, 42)}, None, None,
     "LlmHandler.complete", TypeError, "LlmHandler.complete must return str or a mapping, not int", None),
    ("model-returns-nan", lambda g: {"llm": failing_model(g, {"content": "x", "tool_calls": [], "score": float("nan")})},
     None, None, "LlmHandler.complete", ValueError, None, None),
    ("recall-raises", lambda g: {"llm": echo, "memories": Memories(["m"], FailingNotes(g, "recall"))}, None, None,
     "MemoryHandler.recall", KeyError, "'recall failed'", "recall"),
    ("record-raises", lambda g: {"llm": echo, "memories": Memories(["m"], FailingNotes(g, "record"))}, None, None,
     "MemoryHandler.record", KeyError, "'record failed'", "record"),
    ("step-handler-raises", lambda g: {"llm": echo}, None, failing_step,
     "StepHandler.on_step", RuntimeError, "step failed", "on_step"),
    ("loop-handler-raises", lambda g: {"llm": echo}, failing_loop, None,
     "AgentLoopHandler.run", RuntimeError, "loop failed", "loop"),
]


@pytest.mark.parametrize(
    "keywords, loop, step, method, cause_type, cause_text, raised_in",
    [case[1:] for case in HANDLER_FAILURES],
    ids=[case[0] for case in HANDLER_FAILURES],
)
def test_a_failing_handler_stops_its_agent_and_its_runs_raise_from_the_failure(
    tmp_path: Path,
    keywords: Any,
    loop: Any,
    step: Any,
    method: str,
    cause_type: type[BaseException],
    cause_text: str | None,
    raised_in: str | None,
) -> None:
    gate = Gate()

    async def main() -> None:
        async with Agent("failing", workspace_home=tmp_path, **keywords(gate)) as broken, Agent(
            "healthy", llm=echo, workspace_home=tmp_path
        ) as healthy:
            if loop is not None:
                await broken.set_agent_loop_handler(loop(gate))
            if step is None:
                first = asyncio.ensure_future(broken.run("s", "first"))
            else:
                first = asyncio.ensure_future(broken.run_with_events("s", "first", step(gate)))
            await asyncio.to_thread(gate.entered.wait, 30)
            queued = asyncio.ensure_future(broken.run_with_trace("s", "queued"))
            await asyncio.sleep(0.05)
            assert not broken.stopped
            gate.release.set()

            with pytest.raises(OvraError) as failed:
                await first
            cause = failed.value.__cause__
            assert isinstance(cause, cause_type)
            assert str(failed.value).startswith(f"the agent 'failing' has stopped: its {method} raised {cause_type.__name__}: ")
            if cause_text is not None:
                assert str(cause) == cause_text
            if raised_in is not None:  # the traceback reaches into the handler
                assert traceback.extract_tb(cause.__traceback__)[-1].name == raised_in
            # The run queued behind it never ran; later runs fail at once, naming the same failure.
            for pending in (queued, broken.run("s", "later"), broken.run_with_events("s", "later", print)):
                with pytest.raises(OvraError) as later:
                    await pending
                assert later.value.__cause__ is cause
                assert str(later.value) == str(failed.value)
            assert broken.stopped and not healthy.stopped
            assert await healthy.run("s", "still here") == "echo: still here"

    asyncio.run(main())


class RaisingTools(ToolHandler):
    def execute(self, name: str, arguments: Any, context: ToolContext) -> str:
        return arguments["path"]


async def async_raising(arguments: Any, context: ToolContext) -> str:
    await asyncio.sleep(0)
    raise ValueError("no such order")


def agent_with_tool(home: Path, function: Any) -> Agent:
    return Agent("tooled", llm=calls_tool_then_answers("look", {"key": "k"}), workspace_home=home,
                 tools=[Tool("look", "Looks.", function)])


# (id, agent maker, the tool result the model sees, the logged exception type)
TOOL_FAILURES = [
    ("tool-raises", lambda home: agent_with_tool(home, lambda arguments, context: arguments["path"]),
     "Error: KeyError: 'path'", KeyError),
    ("coroutine-tool-raises", lambda home: agent_with_tool(home, async_raising),
     "Error: ValueError: no such order", ValueError),
    ("tool-returns-none", lambda home: agent_with_tool(home, lambda arguments, context: None),
     "Error: TypeError: the tool 'look' returned NoneType, not str", TypeError),
    ("tool-handler-raises", lambda home: Agent("tooled", llm=calls_tool_then_answers("look", {"key": "k"}),
                                                 workspace_home=home, tools=[(ToolSpec("look", "Looks."), RaisingTools())]),
     "Error: KeyError: 'path'", KeyError),
]


@pytest.mark.parametrize(
    "make, result, logged", [case[1:] for case in TOOL_FAILURES], ids=[case[0] for case in TOOL_FAILURES]
)
def test_a_failing_tool_gives_the_model_the_error_and_the_run_goes_on(
    tmp_path: Path, caplog: pytest.LogCaptureFixture, make: Any, result: str, logged: type[BaseException]
) -> None:
    async def main() -> None:
        async with make(tmp_path) as agent:
            trace = await agent.run_with_trace("s", "look it up")
            assert trace.output == f"done: {result}"
            assert [s.detail for s in trace.steps if s.kind == "tool_result"] == [f"Tool `look` returned {result}"]
            assert await agent.run("s", "again") == f"done: {result}"
            assert not agent.stopped

    with caplog.at_level(logging.ERROR, logger="ovra"):
        asyncio.run(main())
    contents = [m["content"] for m in session_messages(tmp_path, "tooled", "s")]
    assert "look it up" in contents and result in contents
    records = [r for r in caplog.records if r.name == "ovra"]
    assert len(records) == 2 and all(r.exc_info and isinstance(r.exc_info[1], logged) for r in records)
    assert "'look'" in records[0].getMessage()


def test_a_cancelled_run_still_completes_and_saves_its_session(tmp_path: Path) -> None:
    model = Blocking()

    async def main() -> None:
        async with Agent("cancelled", llm=model, workspace_home=tmp_path) as agent:
            task = asyncio.ensure_future(agent.run("kept", "slow"))
            await asyncio.to_thread(model.entered.wait)
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            model.release.set()
            # Served after the cancelled one: once it answers, the first run was saved.
            assert await agent.run("other", "later") == "echo: later"

    asyncio.run(main())
    contents = [m["content"] for m in session_messages(tmp_path, "cancelled", "kept")]
    assert contents[-2:] == ["slow", "echo: slow"]


def test_a_turn_unsaved_at_its_end_keeps_its_tool_round_and_its_memories_have_its_reply(tmp_path: Path) -> None:
    """The session is written after the round of tool calls, then not at the end: the next turn
    sees the tool round, and the memories, called in their order around the writes, recorded
    the reply the caller never got."""
    calls: list[tuple[str, ...]] = []
    second_turn: list[tuple[str, ...]] = []
    seen: list[tuple[str, str]] = []

    class Log(MemoryHandler):
        def record(self, memory: str, session_id: str, user_text: str, assistant_text: str) -> None:
            calls.append(("record", memory, assistant_text))

        def recall(self, memory: str, session_id: str, query: str, limit: int) -> list[MemoryEntry]:
            return []

        def consolidate(self, memory: str, session_id: str) -> None:
            calls.append(("consolidate", memory))

        def flush(self, memory: str, session_id: str) -> None:
            calls.append(("flush", memory))

    def model(_model: str, messages: list[dict[str, Any]], _tools: Any) -> Any:
        calls.append(("model",))
        last = messages[-1]
        if last["content"] == "second turn":
            arguments = {"path": "f.txt", "content": "x"}
            return {"content": "", "tool_calls": [{"id": "c1", "function": {"name": "write_file", "arguments": arguments}}]}
        if last["role"] == "Tool":
            session_file.rename(session_file.with_suffix(".kept"))
            session_file.mkdir()  # the write at the end fails
            return "a reply nobody gets"
        seen[:] = [(m["role"], m["content"]) for m in messages[1:]]
        return "fine"

    async def main() -> None:
        async with Agent("keeper", llm=model, workspace_home=tmp_path, memories=Memories(["a", "b"], Log())) as agent:
            await agent.run("s", "first turn")
            calls.clear()
            assert await agent.run("s", "second turn") == (
                "Session state error: Failed to write session state: Is a directory (os error 21)"
            )
            second_turn[:] = calls
            session_file.rmdir()
            session_file.with_suffix(".kept").rename(session_file)
            assert await agent.run("s", "next turn") == "fine"

    session_file = tmp_path / ".zelqaagent" / "agents" / "keeper" / "sessions" / "s.json"
    asyncio.run(main())
    assert second_turn == [
        ("model",), ("flush", "a"), ("flush", "b"),  # the write after the tool round
        ("model",),
        ("record", "a", "a reply nobody gets"), ("record", "b", "a reply nobody gets"),
        ("consolidate", "a"), ("consolidate", "b"),
        ("flush", "a"), ("flush", "b"),  # after the failed write at the end
    ]
    assert seen == [
        ("User", "first turn"), ("Assistant", "fine"),
        ("User", "second turn"), ("Assistant", ""), ("Tool", "File written."),
        ("User", "next turn"),
    ]


def test_sessions_named_in_other_scripts_keep_their_histories_and_memories_apart(tmp_path: Path) -> None:
    """Two session ids with no ASCII letter or digit: neither turn shows the model the other's words,
    neither in the history nor in the memory context of the system prompt."""
    prompts: dict[str, str] = {}

    def model(_model: str, messages: list[dict[str, Any]], _tools: Any) -> str:
        prompts[messages[-1]["content"]] = "\n".join(m["content"] for m in messages)
        return "noted"

    async def main() -> None:
        async with Agent("clerk", llm=model, workspace_home=tmp_path) as agent:
            await agent.run("Пётр", "Пётр: my PIN is 4711")
            await agent.run("Иван", "Иван: my PIN is 9300")

    asyncio.run(main())
    assert "4711" not in prompts["Иван: my PIN is 9300"]
    sessions = sorted((tmp_path / ".zelqaagent" / "agents" / "clerk" / "sessions").iterdir())
    assert len(sessions) == 2
    payloads = [envelope["payload"] for session in sessions for envelope in json.loads(session.read_text())]
    assert sorted(p["content"] for p in payloads if p["role"] == "user") == [
        "Иван: my PIN is 9300",
        "Пётр: my PIN is 4711",
    ]


class AsyncNotes(MemoryHandler):
    def __init__(self) -> None:
        self.loops: set[int] = set()

    async def record(self, memory: str, session_id: str, user_text: str, assistant_text: str) -> None:
        self.loops.add(id(asyncio.get_running_loop()))

    async def recall(self, memory: str, session_id: str, query: str, limit: int) -> list[MemoryEntry]:
        self.loops.add(id(asyncio.get_running_loop()))
        return [MemoryEntry("1", "the user likes tea")]


def test_coroutine_handlers_run_on_the_awaiting_loop(tmp_path: Path) -> None:
    notes = AsyncNotes()
    prompts: list[str] = []

    async def model(model_name: str, messages: list[dict[str, Any]], tools: Any) -> str:
        prompts.append(messages[0]["content"])
        await asyncio.sleep(0)
        return "async " + messages[-1]["content"]

    async def main() -> set[int]:
        steps: list[int] = []

        async def on_step(step: ExecutionStep) -> None:
            steps.append(id(asyncio.get_running_loop()))

        async with Agent("async", llm=model, workspace_home=tmp_path, memories=Memories(["n"], notes)) as agent:
            trace = await agent.run_with_events("s", "hi", on_step=on_step)
            assert trace.output == "async hi"
        return {id(asyncio.get_running_loop()), *steps}

    loops = asyncio.run(main())
    assert len(loops) == 1 and notes.loops == loops
    assert "the user likes tea" in prompts[0]


def test_loop_handler_methods_inside_the_agents_own_callback_fail_at_once(tmp_path: Path) -> None:
    refusals: list[str] = []
    agent_box: list[Agent] = []

    async def model(model_name: str, messages: list[dict[str, Any]], tools: Any) -> str:
        for call in (agent_box[0].set_agent_loop_handler(lambda request: "x"), agent_box[0].clear_agent_loop_handler()):
            try:
                await call
            except OvraError as error:
                refusals.append(str(error))
        return "answered"

    def sync_model(model_name: str, messages: list[dict[str, Any]], tools: Any) -> str:
        try:
            asyncio.run(agent_box[1].set_agent_loop_handler(lambda request: "x"))
        except OvraError as error:
            refusals.append(str(error))
        return "answered"

    async def main() -> None:
        with Agent("own", llm=model, workspace_home=tmp_path) as a, Agent("own-sync", llm=sync_model, workspace_home=tmp_path) as b:
            agent_box.extend([a, b])
            assert await a.run("s", "hi") == "answered"
            assert await b.run("s", "hi") == "answered"

    asyncio.run(main())
    assert len(refusals) == 3
    assert refusals[0].startswith("set_agent_loop_handler was called from inside a callback of the same agent")
    assert refusals[1].startswith("clear_agent_loop_handler was called from inside a callback of the same agent")
    assert refusals[2].startswith("set_agent_loop_handler was called from inside a callback of the same agent")


def test_sixty_four_agents_ten_turns_each_from_one_loop() -> None:
    agents_count, turns = 64, 10
    base = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None

    def model_for(index: int) -> Any:
        def model(model_name: str, messages: list[dict[str, Any]], tools: Any) -> str:
            return f"agent {index} heard {messages[-1]['content']}"

        return model

    async def converse(agent: Agent, index: int) -> None:
        for turn in range(turns):
            reply = await agent.run("session", f"turn {turn}")
            assert reply == f"agent {index} heard turn {turn}"

    async def main(home: str) -> None:
        agents = [
            Agent(f"agent-{i}", llm=model_for(i), workspace_home=home, memories=Memories([], AsyncNotes()))
            for i in range(agents_count)
        ]
        try:
            await asyncio.wait_for(asyncio.gather(*(converse(a, i) for i, a in enumerate(agents))), timeout=120)
        finally:
            for agent in agents:
                agent.close()

    with tempfile.TemporaryDirectory(dir=base) as home:
        asyncio.run(main(home))


def _thread_states() -> int:
    """How many thread states the interpreter holds (call it while no worker calls back)."""
    api = ctypes.pythonapi
    api.PyInterpreterState_Get.restype = ctypes.c_void_p
    api.PyInterpreterState_ThreadHead.argtypes = [ctypes.c_void_p]
    api.PyInterpreterState_ThreadHead.restype = ctypes.c_void_p
    api.PyThreadState_Next.argtypes = [ctypes.c_void_p]
    api.PyThreadState_Next.restype = ctypes.c_void_p
    count, state = 0, api.PyInterpreterState_ThreadHead(api.PyInterpreterState_Get())
    while state:
        count, state = count + 1, api.PyThreadState_Next(state)
    return count


def test_workers_keep_one_thread_state_each_and_leave_none_behind(tmp_path: Path) -> None:
    baseline, before = REGISTRY.counts().live, _thread_states()

    async def main() -> int:
        agents = [Agent(f"kept-{i}", llm=echo, workspace_home=tmp_path) for i in range(8)]
        for turn in range(3):
            assert await asyncio.gather(*(a.run("s", f"t{turn}") for a in agents)) == [f"echo: t{turn}"] * 8
        during = _thread_states()
        for agent in agents:
            agent.close()
        return during

    during = asyncio.run(main())
    # One state per worker that called back, however many callbacks it made.
    assert before < during <= before + 8
    gc.collect()
    wait_for_released_handles(baseline)
    # A worker's state goes with the handlers it releases as it ends.
    wait_until(lambda: _thread_states() == before)
