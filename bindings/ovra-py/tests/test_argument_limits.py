"""What the package takes, the library takes too: values are refused where a program gives them
when the library would refuse them later.

- JSON the package writes for the library (tool parameters, task and workflow definitions given
  as mappings, a start's input, the mapping replies of models and agent loop handlers) is
  measured against the nesting the library reads where it ends up: at the edge it works end to
  end, one level more raises ValueError naming the argument (for a reply, the agent stops with
  that ValueError as the cause). The measure never recurses into the value: a value nested
  100,000 levels deep is refused in a thread with a small stack too, and a RecursionError of
  the caller's own stack stays a RecursionError. It measures what json.dumps writes: a
  subclass by what its items() lists or its iteration gives, a dict another thread changes as
  it stands, a loop the first time round.
- A definitions text whose element is nested too deep to read says what is wrong with it when
  its strings do not read or its brackets do not match.
- A name (agent, session, tool, memory, workflow, run, intervention ...) that UTF-8 cannot hold
  raises ValueError naming the argument; in free text a lone surrogate becomes U+FFFD.
"""

from __future__ import annotations

import asyncio
import inspect
import itertools
import json
import re
import subprocess
import sys
import threading
from collections.abc import Awaitable, Callable, Iterator
from pathlib import Path
from typing import Any

import pytest

from ovra import Agent, Memories, OvraError, Tool, ToolSpec, WorkflowRuntime
from ovra._registry import REGISTRY

from agent_support import echo
from test_agent_runs import handles_released  # noqa: F401 - every test leaves no host handle behind

# The library's JSON reader takes 127 levels of arrays and objects in one text.
LIBRARY_LEVELS = 127


def objects(levels: int) -> Any:
    """``{"a": {"a": ... 0}}`` with ``levels`` objects."""
    value: Any = 0
    for _ in range(levels):
        value = {"a": value}
    return value


def arrays(levels: int) -> Any:
    """``[[... [0]]]`` with ``levels`` arrays."""
    value: Any = 0
    for _ in range(levels):
        value = [value]
    return value


def identity_workflow(**extra: Any) -> dict[str, Any]:
    node = {"id": "copy", "kind": "transform", "transform_id": "identity", "input_key": "input"}
    return {"id": "copy", "name": "copy", "nodes": [node], **extra}


def task_workflow() -> dict[str, Any]:
    return {"id": "ask", "name": "ask", "nodes": [{"id": "ask", "kind": "task", "task_id": "ask"}]}


def ask_task(**extra: Any) -> dict[str, Any]:
    return {"id": "ask", "target": {"type": "agent_id", "value": "worker"}, "prompt": "Go.", **extra}


async def tool_parameters(home: Path, levels: int) -> None:
    seen: list[Any] = []

    def model(model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> str:
        seen.append([tool["name"] for tool in tools])
        return "ok"

    before = REGISTRY.counts()
    try:
        tool = Tool("deep", "A deep schema.", lambda arguments, context: "r", objects(levels))
    except ValueError:
        assert REGISTRY.counts() == before
        raise
    async with Agent("schemer", llm=model, tools=[tool], workspace_home=home) as agent:
        assert await agent.run("s", "hi") == "ok"
    assert "deep" in seen[0]


async def task_definition(home: Path, levels: int) -> None:
    # Unknown keys are read past and dropped: their depth is what the library reads.
    task = ask_task(notes=objects(levels - 1))
    async with Agent("worker", llm=echo, workspace_home=home) as worker:
        async with WorkflowRuntime([worker], [task], [task_workflow()], workspace_home=home) as runtime:
            result = await runtime.start("ask")
            assert result.status == "completed"
            assert result.context["ask"]["content"] == "echo: Go."


async def workflow_definition(home: Path, levels: int) -> None:
    workflow = identity_workflow(notes=arrays(levels - 1))
    async with WorkflowRuntime([], [], [workflow], workspace_home=home) as runtime:
        assert [w.id for w in await runtime.list_workflows()] == ["copy"]
        result = await runtime.start("copy", 1)
        assert (result.status, result.context["copy"]) == ("completed", 1)
        assert (await runtime.resume(result.run_id)).status == "completed"  # workflow.json reads back


async def start_input(home: Path, levels: int) -> None:
    value = {"list": arrays(levels - 1)}
    async with WorkflowRuntime([], [], [identity_workflow()], workspace_home=home) as runtime:
        result = await runtime.start("copy", value)
        assert (result.status, result.context["copy"]) == ("completed", value)
        # state.json keeps the input and the node's copy a few levels down, and reads back.
        assert (await runtime.inspect(result.run_id)).input == value
        assert [run.context["copy"] for run in await runtime.list_runs()] == [value]
        assert (await runtime.resume(result.run_id)).status == "completed"


def deep_reply(levels: int) -> dict[str, Any]:
    """A reply whose text nests ``levels`` levels: its own object is the first."""
    return {"content": "hello", "extra": objects(levels - 1)}


async def answers_hello(agent: Agent) -> None:
    """The agent's next run answers "hello"; when the agent stops instead, the cause of its
    stop is raised."""
    try:
        assert await agent.run("s", "hi") == "hello"
    except OvraError as stopped:
        assert agent.stopped
        assert stopped.__cause__ is not None
        raise stopped.__cause__ from None


async def model_reply(home: Path, levels: int) -> None:
    async with Agent("replier", llm=lambda model, messages, tools: deep_reply(levels), workspace_home=home) as agent:
        await answers_hello(agent)


async def loop_reply(home: Path, levels: int) -> None:
    async with Agent("looper", llm=echo, workspace_home=home) as agent:
        await agent.set_agent_loop_handler(lambda request: deep_reply(levels))
        await answers_hello(agent)


# (the value, the most levels the library takes, the ValueError's text one level past it)
NESTING = [
    (tool_parameters, LIBRARY_LEVELS, "the parameters of tool 'deep' cannot be written as JSON: it is nested more than 127 levels deep"),
    (task_definition, LIBRARY_LEVELS, "tasks[0] cannot be written as JSON: it is nested more than 127 levels deep"),
    (workflow_definition, LIBRARY_LEVELS, "workflows[0] cannot be written as JSON: it is nested more than 127 levels deep"),
    # The start request wraps the input in an object of its own.
    (start_input, LIBRARY_LEVELS - 1, "input cannot be written as JSON: it is nested more than 126 levels deep"),
    # A reply is read whole, as one text.
    (model_reply, LIBRARY_LEVELS, "the reply of LlmHandler.complete cannot be written as JSON: it is nested more than 127 levels deep"),
    (loop_reply, LIBRARY_LEVELS, "the reply of AgentLoopHandler.run cannot be written as JSON: it is nested more than 127 levels deep"),
]


@pytest.mark.parametrize(("use", "edge", "refusal"), NESTING, ids=[case[0].__name__ for case in NESTING])
def test_json_at_the_librarys_nesting_limit_works_end_to_end_and_one_level_more_is_refused_at_once(
    tmp_path: Path, use: Callable[[Path, int], Awaitable[None]], edge: int, refusal: str
) -> None:
    asyncio.run(use(tmp_path / "edge", edge))
    with pytest.raises(ValueError) as refused:
        asyncio.run(use(tmp_path / "past", edge + 1))
    assert str(refused.value) == refusal


def _tool(arguments: Any, context: Any) -> str:
    return "r"


def _inside_itself(levels: int) -> dict[str, Any]:
    """An object that holds itself ``levels`` levels down, through objects and an array."""
    outer: dict[str, Any] = {}
    inner = outer
    for _ in range(levels - 2):
        inner["a"] = {}
        inner = inner["a"]
    inner["loop"] = [outer]
    return outer


def test_a_container_inside_itself_is_refused_saying_so_and_one_held_twice_is_not() -> None:
    for levels in (2, 5, 100):
        with pytest.raises(ValueError) as refused:
            Tool("t", "d", _tool, _inside_itself(levels))
        assert str(refused.value) == "the parameters of tool 't' cannot be written as JSON: Circular reference detected"
    shared = objects(LIBRARY_LEVELS - 1)
    Tool("t", "d", _tool, {"a": shared, "b": shared})  # one object held twice, 127 levels deep


class Listing(dict[str, Any]):
    """A dict whose ``items()`` lists other pairs than it stores: json.dumps writes the listed
    ones, or ``{}`` when it stores none."""

    def __init__(self, stored: dict[str, Any], listed: dict[str, Any]) -> None:
        super().__init__(stored)
        self.listed = listed

    def items(self) -> Any:
        return self.listed.items()


class Hollow(dict[str, Any]):
    """A dict whose length says 0: json.dumps writes what it stores all the same."""

    def __len__(self) -> int:
        return 0


class Iterating(list[Any]):
    """A list whose iteration gives other items than it stores (json.dumps writes those); it
    counts how often it is iterated."""

    def __init__(self, stored: list[Any], iterated: list[Any]) -> None:
        super().__init__(stored)
        self.iterated = iterated
        self.iterations = 0

    def __iter__(self) -> Iterator[Any]:
        self.iterations += 1
        return iter(self.iterated)


class Unsized(Iterating):
    """An Iterating list whose length says 0."""

    def __len__(self) -> int:
        return 0


# (id, tool parameters json.dumps writes ``levels`` levels deep, through a subclass whose stored
# items or length say otherwise)
SUBCLASSES: list[tuple[str, Callable[[int], Any]]] = [
    ("dict-listing-deeper-than-it-stores", lambda levels: {"p": Listing({"a": 0}, {"a": objects(levels - 2)})}),
    ("dict-storing-deeper-than-it-lists", lambda levels: {"p": Listing({"a": objects(300)}, {"a": objects(levels - 2)})}),
    ("dict-storing-nothing", lambda levels: {"p": Listing({}, {"a": objects(300)}), "q": objects(levels - 1)}),
    ("dict-whose-length-says-0", lambda levels: {"p": Hollow({"a": objects(levels - 2)})}),
    ("list-whose-length-says-0", lambda levels: {"p": Unsized([], [arrays(levels - 2)])}),
    ("list-storing-deeper-than-it-iterates", lambda levels: {"p": Iterating([arrays(300)], [arrays(levels - 2)])}),
]


def written_levels(value: Any) -> int:
    """How deep the arrays and objects of ``json.dumps(value)`` nest (its strings hold no
    brackets here)."""
    return max(itertools.accumulate((char in "[{") - (char in "]}") for char in json.dumps(value)))


@pytest.mark.parametrize("parameters", [case[1] for case in SUBCLASSES], ids=[case[0] for case in SUBCLASSES])
def test_a_subclass_is_measured_by_what_json_dumps_writes_of_it(parameters: Callable[[int], Any]) -> None:
    assert written_levels(parameters(LIBRARY_LEVELS)) == LIBRARY_LEVELS
    Tool("t", "d", _tool, parameters(LIBRARY_LEVELS))
    with pytest.raises(ValueError) as refused:
        Tool("t", "d", _tool, parameters(LIBRARY_LEVELS + 1))
    assert str(refused.value) == "the parameters of tool 't' cannot be written as JSON: it is nested more than 127 levels deep"


def test_a_loop_behind_a_large_value_is_found_the_first_time_round() -> None:
    shared = Iterating([], [[index] for index in range(10_000)])
    loop: list[Any] = [shared]
    loop.append(loop)
    with pytest.raises(ValueError) as refused:
        Tool("t", "d", _tool, {"loop": loop})
    assert str(refused.value) == "the parameters of tool 't' cannot be written as JSON: Circular reference detected"
    assert shared.iterations == 1  # as json.dumps, which writes it once before it meets the loop


def test_a_dict_another_thread_changes_during_the_call_is_taken_every_time() -> None:
    properties = {f"p{index}": {"type": "string"} for index in range(3000)}
    schema = {"type": "object", "properties": properties}
    stop = threading.Event()

    def change_keys() -> None:
        index = 0
        while not stop.is_set():
            properties[f"x{index}"] = {"type": "string"}
            properties.pop(f"x{index - 1}", None)
            index += 1

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    changer = threading.Thread(target=change_keys)
    changer.start()
    try:
        for _ in range(300):
            Tool("t", "d", _tool, schema)
    finally:
        stop.set()
        changer.join()
        sys.setswitchinterval(interval)


# (a string deep inside a definitions text, what the ValueError says of it after "tasks given as
# text must be a JSON array: ")
DEEP_TEXT_FAULTS = [
    ('"a\tb"', "Invalid control character at: line 1 column 204 (char 203)"),
    ('"a\\qb"', "Invalid \\escape: line 1 column 204 (char 203)"),
    ('"ab', "Unterminated string starting at: line 1 column 202 (char 201)"),
    ('"ab"}', "the array or object at character 1 is not closed by a matching bracket"),
]


@pytest.mark.parametrize(("string", "fault"), DEEP_TEXT_FAULTS, ids=["tab", "escape", "unterminated", "brackets"])
def test_a_deep_definition_text_that_is_not_json_is_refused_saying_what_is_wrong_and_where(
    tmp_path: Path, string: str, fault: str
) -> None:
    text = "[" + "[" * 200 + string + "]" * 200 + "]"
    with pytest.raises(ValueError) as refused:
        WorkflowRuntime([], text, workspace_home=tmp_path)
    assert str(refused.value) == f"tasks given as text must be a JSON array: {fault}"


# Gives each value 100,000 levels deep in a thread whose stack is 512 KiB, and prints what
# became of it: the package must refuse it there without recursing into it.
SMALL_STACK_PROGRAM = r"""
import asyncio, sys, threading
from ovra import Agent, OvraError, Tool, WorkflowError, WorkflowRuntime

home = sys.argv[1]
LEVELS = 100_000
IDENTITY = {"id": "copy", "name": "copy",
            "nodes": [{"id": "copy", "kind": "transform", "transform_id": "identity", "input_key": "input"}]}


def deep():
    value = 0
    for _ in range(LEVELS):
        value = [value]
    return value


# Stores a flat object, but json.dumps writes what items() lists: the deep value.
class Listing(dict):
    def items(self):
        return [("a", deep())]


async def start():
    async with WorkflowRuntime([], [], [IDENTITY], workspace_home=home) as runtime:
        await runtime.start("copy", deep())


async def model_reply():
    async with Agent("replier", llm=lambda *call: {"content": "x", "extra": deep()}, workspace_home=home) as agent:
        try:
            await agent.run("s", "hi")
        except OvraError as stopped:
            raise stopped.__cause__


async def definitions_text():
    # Passed on as written: the library refuses it when the runtime starts.
    text = "[" + "[" * LEVELS + "]" * LEVELS + "]"
    async with WorkflowRuntime([], [], text, workspace_home=home) as runtime:
        await runtime.list_workflows()


CALLS = [
    lambda: Tool("t", "d", lambda arguments, context: "r", {"deep": deep()}),
    lambda: Tool("t", "d", lambda arguments, context: "r", {"deep": Listing(a=0)}),
    lambda: WorkflowRuntime([], [{"id": "t", "deep": deep()}], workspace_home=home),
    lambda: asyncio.run(start()),
    lambda: asyncio.run(model_reply()),
    lambda: asyncio.run(definitions_text()),
]


def main():
    for call in CALLS:
        try:
            call()
        except (ValueError, WorkflowError) as error:
            print(f"{type(error).__name__}: {error}"[:120], flush=True)
        else:
            print("accepted", flush=True)


threading.stack_size(512 * 1024)
thread = threading.Thread(target=main)
thread.start()
thread.join()
"""


def test_a_value_nested_far_too_deep_is_refused_in_a_thread_with_a_small_stack(tmp_path: Path) -> None:
    script = tmp_path / "small_stack.py"
    script.write_text(SMALL_STACK_PROGRAM)
    done = subprocess.run(
        [sys.executable, str(script), str(tmp_path / "home")], capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:5] == [
        "ValueError: the parameters of tool 't' cannot be written as JSON: it is nested more than 127 levels deep",
        "ValueError: the parameters of tool 't' cannot be written as JSON: it is nested more than 127 levels deep",
        "ValueError: tasks[0] cannot be written as JSON: it is nested more than 127 levels deep",
        "ValueError: input cannot be written as JSON: it is nested more than 126 levels deep",
        "ValueError: the reply of LlmHandler.complete cannot be written as JSON: it is nested more than 127 levels deep",
    ]
    assert lines[5].startswith("WorkflowError: Initialization error: "), lines[5]
    assert len(lines) == 6


def test_a_caller_whose_stack_is_nearly_full_gets_pythons_own_recursion_error() -> None:
    schema = objects(50)

    def frames() -> int:
        count, frame = 0, sys._getframe()
        while frame is not None:
            count, frame = count + 1, frame.f_back
        return count

    def make_tool(frames_left: int) -> str:
        if frames_left > 0:
            return make_tool(frames_left - 1)
        try:
            Tool("t", "d", _tool, schema)
        except RecursionError:
            return "RecursionError"
        return "made"

    # From a stack full but for a few frames up to one with room to spare; the depth ValueError
    # would escape from here.
    outcomes = set()
    for room in range(150):
        try:
            outcomes.add(make_tool(sys.getrecursionlimit() - frames() - room))
        except RecursionError:  # the stack filled up before the call was reached
            pass
    assert outcomes == {"RecursionError", "made"}


async def _on_agent(home: Path, call: Callable[[Agent], Any]) -> None:
    async with Agent("target", llm=echo, workspace_home=home) as agent:
        result = call(agent)
        if inspect.isawaitable(result):
            await result


async def _on_runtime(home: Path, call: Callable[[WorkflowRuntime], Any]) -> None:
    async with WorkflowRuntime([], [], [identity_workflow()], workspace_home=home) as runtime:
        await call(runtime)


LONE = "\udc80"  # what os.fsdecode makes of the byte 0x80

# (a call given a name UTF-8 cannot hold, the parameter the ValueError names)
NAMES: list[tuple[Callable[[Path], Any], str]] = [
    (lambda home: Agent(LONE, workspace_home=home), "name"),
    (lambda home: Agent("a", model=f"m{LONE}", workspace_home=home), "model"),
    (lambda home: Agent("a", workspace_home=home / LONE), "workspace_home"),
    (lambda home: Tool(LONE, "d", _tool), "name"),
    (lambda home: Tool("t", "d", _tool, {"properties": {LONE: {}}}), "the parameters of tool 't'"),
    (lambda home: Tool("t", "d", _tool, f'{{"{LONE}": 1}}'), "the parameters of tool 't'"),
    (lambda home: ToolSpec(LONE, "d"), "name"),
    (lambda home: ToolSpec("t", "d", f'{{"{LONE}": 1}}'), "parameters_json"),
    (lambda home: Memories(["notes", LONE], lambda *call: []), "names[1]"),
    (lambda home: _on_agent(home, lambda agent: agent.run(LONE, "hi")), "session_id"),
    (lambda home: _on_agent(home, lambda agent: agent.run_with_trace(f"a{LONE}", "hi")), "session_id"),
    (lambda home: _on_agent(home, lambda agent: agent.configure_workflow(LONE, [])), "agent_id"),
    (lambda home: _on_agent(home, lambda agent: agent.configure_workflow("w", ["ok", LONE])), "capabilities[1]"),
    (lambda home: WorkflowRuntime([], [ask_task(id=LONE)], workspace_home=home), "tasks[0]"),
    (lambda home: WorkflowRuntime([], [], [f'{{"id": "{LONE}", "name": "w"}}'], workspace_home=home), "workflows[0]"),
    (lambda home: WorkflowRuntime([], [], f'[{{"id": "{LONE}", "name": "w"}}]', workspace_home=home), "workflows"),
    (lambda home: WorkflowRuntime([], workspace_home=home / LONE), "workspace_home"),
    (lambda home: _on_runtime(home, lambda runtime: runtime.start(LONE)), "workflow_id"),
    (lambda home: _on_runtime(home, lambda runtime: runtime.resume(LONE)), "run_id"),
    (lambda home: _on_runtime(home, lambda runtime: runtime.inspect(LONE)), "run_id"),
    (lambda home: _on_runtime(home, lambda runtime: runtime.submit_intervention("wf-1", LONE)), "intervention_id"),
]


@pytest.mark.parametrize(("call", "parameter"), NAMES, ids=[f"{i}-{case[1]}" for i, case in enumerate(NAMES)])
def test_a_name_utf8_cannot_hold_is_refused_naming_the_parameter(
    tmp_path: Path, call: Callable[[Path], Any], parameter: str
) -> None:
    async def main() -> None:
        result = call(tmp_path)
        if inspect.isawaitable(result):
            await result

    expected = re.escape(f"{parameter} cannot be written as UTF-8: it holds the lone surrogate '\\udc80' at index ")
    with pytest.raises(ValueError, match=rf"^{expected}\d+$"):
        asyncio.run(main())
    assert not list(tmp_path.glob("**/*.json"))  # no session, no run


def test_session_ids_that_differ_only_in_an_unencodable_character_never_share_a_session(tmp_path: Path) -> None:
    async def main() -> None:
        async with Agent("clerk", llm=echo, workspace_home=tmp_path) as agent:
            for session_id in ("\udc80", "\udc81", "a\udc81"):
                with pytest.raises(ValueError):
                    await agent.run(session_id, "hi")
            assert await agent.run("\ufffd", "hi") == "echo: hi"  # U+FFFD itself is a character like any other

    asyncio.run(main())
    assert len(list(tmp_path.glob("**/sessions/*.json"))) == 1


def test_in_free_text_a_lone_surrogate_becomes_u_fffd(tmp_path: Path) -> None:
    seen: list[list[dict[str, Any]]] = []

    def model(model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> Any:
        seen.append(messages)
        if messages[-1]["role"] == "Tool":
            return f"reply {LONE}"
        return {"content": "", "tool_calls": [{"id": "c1", "function": {"name": "t", "arguments": {}}}]}

    def tool(arguments: Any, context: Any) -> str:
        return f"result {LONE}"

    async def main() -> None:
        tools = [Tool("t", f"A tool {LONE}.", tool)]
        async with Agent("clerk", f"Be brief {LONE}.", llm=model, tools=tools, workspace_home=tmp_path) as agent:
            assert await agent.run("s", f"hi {LONE}") == "reply \ufffd"
            async with WorkflowRuntime([agent], [], [identity_workflow()], workspace_home=tmp_path) as runtime:
                result = await runtime.start("copy", {"k": f"v {LONE}"})
                assert result.context["copy"] == {"k": "v \ufffd"}

    asyncio.run(main())
    system, user, _, tool_message = seen[-1]
    assert "Be brief \ufffd." in system["content"]
    assert (user["content"], tool_message["content"]) == ("hi \ufffd", "result \ufffd")
