"""What the package takes, the library takes too: values are refused where a program gives them
when the library would refuse them later.

- JSON the package writes for the library (tool parameters, task and workflow definitions given
  as mappings, a start's input) is measured against the nesting the library reads where it ends
  up: at the edge it works end to end, one level more raises ValueError naming the argument.
- A name (agent, session, tool, memory, workflow, run, intervention ...) that UTF-8 cannot hold
  raises ValueError naming the argument; in free text a lone surrogate becomes U+FFFD.
"""

from __future__ import annotations

import asyncio
import inspect
import re
from collections.abc import Awaitable, Callable
from pathlib import Path
from typing import Any

import pytest

from ovra import Agent, Memories, Tool, ToolSpec, WorkflowRuntime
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


# (the value, the most levels the library takes, the ValueError's text one level past it)
NESTING = [
    (tool_parameters, LIBRARY_LEVELS, "the parameters of tool 'deep' cannot be written as JSON: it is nested more than 127 levels deep"),
    (task_definition, LIBRARY_LEVELS, "tasks[0] cannot be written as JSON: it is nested more than 127 levels deep"),
    (workflow_definition, LIBRARY_LEVELS, "workflows[0] cannot be written as JSON: it is nested more than 127 levels deep"),
    # The start request wraps the input in an object of its own.
    (start_input, LIBRARY_LEVELS - 1, "input cannot be written as JSON: it is nested more than 126 levels deep"),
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
