"""Agents through the real library: construction and the constructor each keyword set picks,
initialization errors, tools, the agent's directory, host handles released exactly once, and the
object's life."""

from __future__ import annotations

import asyncio
import gc
import inspect
import json
import os
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest

from ovra import (
    Agent,
    MemoryEntry,
    MemoryHandler,
    Memories,
    OvraError,
    Tool,
    ToolContext,
    ToolHandler,
    ToolSpec,
    init_logger,
)
from ovra._registry import REGISTRY

from agent_support import calls_tool_then_answers, deep_mapping, echo, session_messages, wait_for_released_handles

MISSING_MODEL = "Initialization error: Missing model. Set AgentDefinition.model or OVRA_MODEL."


def no_provider(model: str) -> str:
    return (
        f"Initialization error: No built-in LLM provider is available for model `{model}`. "
        "Supply a custom LlmProvider or enable the `universal-llm-provider` feature."
    )


class Notes(MemoryHandler):
    """Memories that remember every exchange and recall them all."""

    def __init__(self) -> None:
        self.records: list[tuple[str, str, str, str]] = []

    def record(self, memory: str, session_id: str, user_text: str, assistant_text: str) -> None:
        self.records.append((memory, session_id, user_text, assistant_text))

    def recall(self, memory: str, session_id: str, query: str, limit: int) -> list[MemoryEntry]:
        return [MemoryEntry(str(i), f"{r[2]} -> {r[3]}") for i, r in enumerate(self.records) if r[0] == memory]


@pytest.fixture(autouse=True)
def handles_released() -> Iterator[None]:
    """Every test leaves no host handle behind once its agents' workers have ended."""
    baseline = REGISTRY.counts().live
    yield
    gc.collect()
    wait_for_released_handles(baseline)


@pytest.mark.parametrize(
    ("env_model", "make", "expected"),
    [
        (None, lambda home: Agent("a", model="  ", workspace_home=home), MISSING_MODEL),
        ("env-model", lambda home: Agent("a", model="", workspace_home=home), no_provider("env-model")),
        (None, lambda home: Agent("a", model="named", workspace_home=home), no_provider("named")),
        (
            None,
            lambda home: Agent("a", max_iterations=4, workspace_home=home, tools=[(ToolSpec("t", "d"), _tool)]),
            MISSING_MODEL,
        ),
        (
            None,
            lambda home: Agent("a", workspace_home=home, memories=Memories(["n"], Notes())),
            MISSING_MODEL,
        ),
        (
            None,
            lambda home: Agent(
                "a", workspace_home=home, llm=echo, tools=[(ToolSpec("ok", "d", "1"), str), (ToolSpec("bad", "d", "{"), str)]
            ),
            "Initialization error: Invalid parameters_json for tool 'bad': ",
        ),
    ],
    ids=["blank-model", "model-from-env", "named-model", "tools-without-llm", "memories-without-llm", "bad-schema"],
)
def test_initialization_errors_are_every_runs_reply(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path, env_model: str | None, make: Any, expected: str
) -> None:
    if env_model is None:
        monkeypatch.delenv("OVRA_MODEL", raising=False)
    else:
        monkeypatch.setenv("OVRA_MODEL", env_model)

    async def main() -> None:
        with make(tmp_path) as agent:
            for _ in range(2):
                trace = await agent.run_with_trace("s", "hi")
                assert trace.output.startswith(expected), trace.output
                assert trace.steps == ()
            # Loop handlers are acknowledged with the failure, which is not reported.
            await agent.set_agent_loop_handler(lambda request: "never")
            await agent.clear_agent_loop_handler()

    asyncio.run(main())


@pytest.mark.parametrize(
    ("keywords", "constructor"),
    [
        ({}, "new"),
        ({"llm": echo}, "with_llm"),
        ({"memories": "notes"}, "with_memory"),
        ({"memories": "notes", "llm": echo}, "with_memory_and_llm"),
        ({"tools": []}, "with_tools"),
        ({"tools": [], "llm": echo}, "with_tools_and_llm"),
        ({"tools": [], "memories": "notes"}, "with_tools_and_memory"),
        ({"tools": [], "memories": "notes", "llm": echo}, "with_tools_memory_and_llm"),
    ],
)
def test_keywords_pick_the_constructor(tmp_path: Path, keywords: dict[str, Any], constructor: str) -> None:
    notes = Notes()
    if "memories" in keywords:
        keywords["memories"] = Memories(["notes"], notes)

    async def main() -> None:
        with Agent("picker", "p", "m", 3, tmp_path, **keywords) as agent:
            assert agent._export == f"ovra_agent_{constructor}"
            reply = await agent.run("s", "hello")
            if "llm" in keywords:
                assert reply == "echo: hello"
                if "memories" in keywords:
                    assert notes.records == [("notes", "s", "hello", "echo: hello")]
            else:
                assert reply.startswith("Initialization error: ")

    asyncio.run(main())


def test_tools_are_plain_and_coroutine_functions_beside_the_builtin_ones(tmp_path: Path) -> None:
    seen: list[tuple[Any, ToolContext]] = []

    async def lookup(arguments: Any, context: ToolContext) -> str:
        seen.append((arguments, context))
        await asyncio.sleep(0)
        return f"found {arguments['key']}"

    async def main() -> None:
        agent = Agent(
            "tooled",
            llm=calls_tool_then_answers("lookup", {"key": "k1"}),
            workspace_home=tmp_path,
            tools=[Tool("lookup", "Looks a key up.", lookup, {"type": "object", "properties": {"key": {"type": "string"}}})],
        )
        async with agent:
            assert await agent.run("s", "find k1") == "done: found k1"
        assert agent.closed

    asyncio.run(main())
    arguments, context = seen[0]
    assert arguments == {"key": "k1"}
    assert context.workspace_dir == tmp_path / ".zelqaagent" / "agents" / "tooled" / "tasks" / "s"


class Desk(ToolHandler):
    """One handler serving several tools: it is told which one to run."""

    def __init__(self) -> None:
        self.calls: list[str] = []

    async def execute(self, name: str, arguments: Any, context: ToolContext) -> str:
        self.calls.append(name)
        return f"{name} ran"


def calls_each_tool_then_answers(*names: str) -> Any:
    """A model that calls the tools ``names`` one per reply, then answers with their results."""

    def model(_model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> Any:
        assert set(names) <= {tool["name"] for tool in tools}
        results = [m["content"] for m in messages if m["role"] == "Tool"]
        if len(results) < len(names):
            call = {"id": f"c{len(results)}", "function": {"name": names[len(results)], "arguments": {}}}
            return {"content": "", "tool_calls": [call]}
        return " / ".join(results)

    return model


def test_one_tool_handler_serves_several_specs(tmp_path: Path) -> None:
    desk = Desk()

    async def main() -> None:
        tools = [(ToolSpec("stamp", "Stamps."), desk), (ToolSpec("file", "Files."), desk)]
        model = calls_each_tool_then_answers("stamp", "file")
        with Agent("clerk", llm=model, workspace_home=tmp_path, tools=tools) as agent:
            assert await agent.run("s", "stamp and file it") == "stamp ran / file ran"

    asyncio.run(main())
    assert desk.calls == ["stamp", "file"]


def where_the_library_puts(agent_name: str, home: Path | None) -> tuple[Path, Path]:
    """The ``agent.directory`` of an agent and the ``context.agent_dir`` its tool receives."""
    seen: list[Path] = []

    def where(arguments: Any, context: ToolContext) -> str:
        seen.append(context.agent_dir)
        return "here"

    async def main() -> Path:
        tools = [Tool("where", "Says where the agent lives.", where)]
        with Agent(agent_name, llm=calls_tool_then_answers("where", {}), workspace_home=home, tools=tools) as agent:
            assert await agent.run("s", "where are you?") == "done: here"
            return agent.directory

    directory = asyncio.run(main())
    return directory, seen[0]


@pytest.mark.parametrize(
    "name", ["Helper", "My Bot: v2!", "!!!", "", "Пётр", "Пётр the 2nd", "--x--"],
    ids=["ascii", "punctuation", "punctuation-only", "empty", "cyrillic", "mixed", "trimmed"],
)
def test_the_directory_is_the_one_the_library_gives_the_agent(tmp_path: Path, name: str) -> None:
    directory, agent_dir = where_the_library_puts(name, tmp_path)
    assert directory == agent_dir
    assert directory.parent == tmp_path / ".zelqaagent" / "agents"
    assert (directory / "sessions").is_dir()


@pytest.mark.parametrize(
    ("home", "userprofile", "expected"),
    [
        (b"home", b"profile", "home"),
        (None, b"profile", "profile"),
        (b"h\xffome", b"profile", "profile"),  # not UTF-8: the library passes it over
        (None, None, "."),
    ],
    ids=["home", "userprofile", "home-not-utf8", "current-directory"],
)
def test_without_a_workspace_home_the_directory_follows_the_environment(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch, home: bytes | None, userprofile: bytes | None, expected: str
) -> None:
    monkeypatch.chdir(tmp_path)
    for variable, value in ((b"HOME", home), (b"USERPROFILE", userprofile)):
        if value is None:
            monkeypatch.delitem(os.environb, variable, raising=False)
        else:
            monkeypatch.setitem(os.environb, variable, bytes(tmp_path) + b"/" + value)
    directory, agent_dir = where_the_library_puts("Пётр", None)
    assert directory == agent_dir
    base = Path(".") if expected == "." else tmp_path / os.fsdecode(home if expected == "home" else userprofile)
    assert directory == base / ".zelqaagent" / "agents" / "agent-57328c188c243c4b"


def test_repr_shows_the_name_and_whether_the_agent_is_open_stopped_or_closed(tmp_path: Path) -> None:
    def broken(model: str, messages: Any, tools: Any) -> str:
        raise RuntimeError("no model today")

    async def main() -> None:
        failing = Agent("broken", llm=broken, workspace_home=tmp_path)
        with Agent("Helper", llm=echo, workspace_home=tmp_path) as agent, failing:
            assert repr(agent) == "<ovra.Agent 'Helper' open>"
            assert agent.name == "Helper" and not agent.closed
            with pytest.raises(OvraError):
                await failing.run("s", "hi")
            assert repr(failing) == "<ovra.Agent 'broken' stopped>"
        assert repr(agent) == "<ovra.Agent 'Helper' closed>" and agent.closed
        assert repr(failing) == "<ovra.Agent 'broken' closed>"

    asyncio.run(main())


@pytest.mark.parametrize(
    "text", ["42", "true", "null", "[1, 2]", '"quoted"', "{}", '{"answer": 42}', ' {"model": "m"} ', "plain words"]
)
def test_a_text_the_model_or_loop_returns_is_the_reply_even_when_it_reads_as_json(tmp_path: Path, text: str) -> None:
    async def main() -> None:
        with Agent("texts", llm=lambda model, messages, tools: text, workspace_home=tmp_path) as agent:
            assert await agent.run("s", "hi") == text
            await agent.set_agent_loop_handler(lambda request: text)
            assert await agent.run("s", "hi") == text.strip()  # a loop's reply is trimmed

    asyncio.run(main())


@pytest.mark.parametrize(
    "reply",
    [["looped", [{"index": 1, "phase": "Act", "kind": "answer", "detail": "d"}], None],
     ("looped", [{"index": 1, "phase": "Act", "kind": "answer", "detail": "d"}])],
    ids=["list", "tuple"],
)
def test_a_loop_handler_may_answer_with_the_list_form(tmp_path: Path, reply: Any) -> None:
    async def main() -> None:
        async with Agent("lister", llm=echo, workspace_home=tmp_path) as agent:
            await agent.set_agent_loop_handler(lambda request: reply)
            trace = await agent.run_with_trace("s", "hi")
            assert (trace.output, [step.kind for step in trace.steps]) == ("looped", ["answer"])

    asyncio.run(main())


# Replies the library cannot read as a loop's reply, by what is wrong with them.
UNREADABLE_LOOP_REPLIES = {
    "steps-not-a-list": ["c", "notalist"],
    "content-not-text": [5],
    "steps-null": ["c", None, None],
    "content-a-number": {"content": 5},
    "content-and-output": {"content": "a", "output": "b"},
    "messages-a-number": {"content": "c", "messages": 5},
}


@pytest.mark.parametrize("reply", UNREADABLE_LOOP_REPLIES.values(), ids=UNREADABLE_LOOP_REPLIES.keys())
def test_a_loop_reply_the_library_cannot_read_is_taken_as_its_json_text(tmp_path: Path, reply: Any) -> None:
    text = json.dumps(reply, separators=(",", ":"))

    async def main() -> None:
        async with Agent("shaper", llm=echo, workspace_home=tmp_path) as agent:
            await agent.set_agent_loop_handler(lambda request: reply)
            trace = await agent.run_with_trace("s", "hi")
            assert (trace.output, list(trace.steps)) == (text, [])

    asyncio.run(main())
    assert session_messages(tmp_path, "shaper", "s")[-1] == {"role": "assistant", "content": text}


def test_a_tool_call_given_as_text_outside_a_full_response_is_a_call_with_an_empty_name(tmp_path: Path) -> None:
    call = json.dumps({"id": "c1", "function": {"name": "note", "arguments": {"text": "x"}}})
    results: list[dict[str, Any]] = []

    def model(_model: str, messages: list[dict[str, Any]], _tools: list[dict[str, Any]]) -> Any:
        if messages[-1]["role"] == "Tool":
            results.append(messages[-1])
            return "done"
        return {"content": "", "tool_calls": [call]}

    async def main() -> None:
        tools = [Tool("note", "Takes a note.", lambda arguments, context: "noted")]
        async with Agent("caller", llm=model, tools=tools, workspace_home=tmp_path) as agent:
            assert await agent.run("s", "note x") == "done"

    asyncio.run(main())
    assert results == [{"role": "Tool", "content": "Unknown tool: "}]


def text_form_caller(reply: Any) -> Any:
    """A model without native tool calls: answers with ``reply``, then with the tool's result."""

    def model(_model: str, messages: list[dict[str, Any]], _tools: list[dict[str, Any]]) -> Any:
        last = messages[-1]
        return f"done: {last['content']}" if last["role"] == "Tool" else reply

    return model


@pytest.mark.parametrize(
    "reply",
    [
        '{"tool": "note", "args": {"text": "x"}}',
        '\n  {"tool": "note", "args": {"text": "x"}}\n',
        {"tool": "note", "args": {"text": "x"}},
    ],
    ids=["text", "text-with-white-space", "mapping"],
)
def test_a_tool_call_in_the_text_form_calls_the_tool(tmp_path: Path, reply: Any) -> None:
    async def main() -> None:
        with Agent(
            "texter",
            llm=text_form_caller(reply),
            workspace_home=tmp_path,
            tools=[Tool("note", "Takes a note.", lambda arguments, context: f"noted {arguments['text']}")],
        ) as agent:
            assert await agent.run("s", "note x") == "done: noted x"

    asyncio.run(main())


def test_every_host_handle_is_released_exactly_once(tmp_path: Path) -> None:
    before = REGISTRY.counts()
    notes = Notes()

    async def main() -> None:
        agent = Agent(
            "counted",
            llm=calls_tool_then_answers("note", {}),
            workspace_home=tmp_path,
            tools=[Tool("note", "Notes.", lambda arguments, context: "noted")],
            memories=Memories(["a", "b", "a"], notes),
        )
        await agent.run_with_events("s", "one", on_step=lambda step: None)
        await agent.set_agent_loop_handler(lambda request: {"content": "looped"})
        await agent.set_agent_loop_handler(lambda request: {"content": "looped again"})
        assert await agent.run("s", "two") == "looped again"
        await agent.clear_agent_loop_handler()
        agent.close()
        agent.close()  # a second close does nothing

    asyncio.run(main())
    # tool, memory and LLM handlers, one step handler, two loop handlers
    wait_for_released_handles(before.live)
    after = REGISTRY.counts()
    assert after.created - before.created == 6
    assert after.released - before.released == 6
    assert after.unknown_releases == before.unknown_releases
    # Three memory names, one handler: each exchange is recorded once per name.
    assert [r[0] for r in notes.records[:3]] == ["a", "b", "a"]


def test_a_closed_agent_refuses_calls_and_garbage_collection_releases_an_open_one(tmp_path: Path) -> None:
    before = REGISTRY.counts()
    agent = Agent("collected", llm=echo, workspace_home=tmp_path)
    assert REGISTRY.counts().live == before.live + 1
    del agent
    gc.collect()
    wait_for_released_handles(before.live)

    closed = Agent("closed", llm=echo, workspace_home=tmp_path)
    closed.close()
    with pytest.raises(OvraError, match="closed"):
        asyncio.run(closed.run("s", "x"))
    with pytest.raises(OvraError, match="closed"):
        closed.configure_workflow("id", [])


def test_configure_workflow_takes_any_registration_and_refuses_a_bare_string(tmp_path: Path) -> None:
    with Agent("registered", llm=echo, workspace_home=tmp_path) as agent:
        agent.configure_workflow("writer", ["write", "review"])
        agent.configure_workflow("", [])
        with pytest.raises(TypeError):
            agent.configure_workflow("writer", "write")


def test_arguments_the_library_cannot_take_fail_before_anything_is_made(tmp_path: Path) -> None:
    before = REGISTRY.counts()
    with pytest.raises(ValueError):
        Agent("a", max_iterations=-1, llm=echo)
    with pytest.raises(TypeError):
        Agent("a", max_iterations=1.5, llm=echo)  # type: ignore[arg-type]
    with pytest.raises(TypeError):
        Agent("a", tools=["not a tool"], llm=echo)  # type: ignore[list-item]
    assert REGISTRY.counts() == before


def _tool(arguments: Any, context: ToolContext) -> str:
    return "r"


# (a call, given an open agent and its home, that breaks the annotations on purpose; the
# TypeError's text)
BAD_ARGUMENTS = [
    (lambda agent, home: Agent(123, llm=echo, workspace_home=home), "name must be str, not int"),
    (
        lambda agent, home: Agent("a", None, llm=echo, workspace_home=home),
        "system_prompt must be str, not NoneType",
    ),
    (lambda agent, home: Agent("a", model=5, llm=echo, workspace_home=home), "model must be str, not int"),
    (lambda agent, home: Agent("a", max_iterations="3", llm=echo), "max_iterations must be int, not str"),
    (
        lambda agent, home: Agent("a", llm=echo, workspace_home=5),
        "workspace_home must be str, os.PathLike[str] or None, not int",
    ),
    (
        lambda agent, home: Agent("a", llm=echo, workspace_home=b"/tmp"),
        "workspace_home must be str, os.PathLike[str] or None, not bytes",
    ),
    (
        lambda agent, home: Agent("a", llm=echo, workspace_home=home, memories=["n"]),
        "memories must be Memories or None, not list",
    ),
    (
        lambda agent, home: Agent("a", llm=echo, workspace_home=home, tools=["t"]),
        "tools[0] must be a Tool or a (ToolSpec, function or ToolHandler) pair, not str",
    ),
    (
        lambda agent, home: Agent("a", llm=echo, workspace_home=home, tools=[(ToolSpec("t", "d"), "run")]),
        "tools[0][1] must be a function or a ToolHandler, not str",
    ),
    (
        lambda agent, home: Agent("a", llm=echo, workspace_home=home, tools=Tool("t", "d", _tool)),
        "tools must be a sequence of Tool or (ToolSpec, function or ToolHandler) pairs, not Tool",
    ),
    (
        lambda agent, home: Agent("a", llm="model", workspace_home=home),
        "llm must be an LlmHandler or a callable, not str",
    ),
    (lambda agent, home: Memories(["notes"], print), "handler must be a MemoryHandler, not builtin_function_or_method"),
    (lambda agent, home: agent.run(123, "m"), "session_id must be str, not int"),
    (lambda agent, home: agent.run("s", None), "message must be str, not NoneType"),
    (lambda agent, home: agent.run_with_trace("s", b"m"), "message must be str, not bytes"),
    (lambda agent, home: agent.run_with_events(1, "m", print), "session_id must be str, not int"),
    (
        lambda agent, home: agent.run_with_events("s", "m", 5),
        "on_step must be a StepHandler or a callable, not int",
    ),
    (
        lambda agent, home: agent.set_agent_loop_handler(None),
        "handler must be an AgentLoopHandler or a callable, not NoneType",
    ),
    (lambda agent, home: agent.configure_workflow(5, []), "agent_id must be str, not int"),
    (
        lambda agent, home: agent.configure_workflow("w", "write"),
        "capabilities must be a sequence of str, not str",
    ),
    (
        lambda agent, home: agent.configure_workflow("w", ["a", None]),
        "capabilities[1] must be str, not NoneType",
    ),
    (lambda agent, home: Tool("t", "d", None), "function must be callable, not NoneType"),
    (lambda agent, home: Tool(1, "d", _tool), "name must be str, not int"),
    (lambda agent, home: Tool("t", "d", _tool, 5), "parameters must be a mapping or str, not int"),
    (lambda agent, home: ToolSpec("t", None), "description must be str, not NoneType"),
    (lambda agent, home: ToolSpec("t", "d", {"type": "object"}), "parameters_json must be str, not dict"),
    (lambda agent, home: Memories("notes", Notes()), "names must be a sequence of str, not str"),
    (lambda agent, home: Memories([b"notes"], Notes()), "names[0] must be str, not bytes"),
    (lambda agent, home: init_logger(3), "level must be str or None, not int"),
]


@pytest.mark.parametrize(
    ("parameters", "error"),
    [
        (lambda: deep_mapping(100_000), ValueError),
        (lambda: {"x": float("nan")}, ValueError),
        (lambda: {"properties": {"x": {"maximum": float("inf")}}}, ValueError),
        (lambda: {"enum": {1, 2}}, TypeError),
    ],
    ids=["too-deep", "nan", "infinity", "set"],
)
def test_a_schema_json_cannot_hold_is_refused_when_the_tool_is_made(parameters: Any, error: type) -> None:
    with pytest.raises(error, match="^the parameters of tool 'lookup' cannot be written as JSON: "):
        Tool("lookup", "d", _tool, parameters())


@pytest.mark.parametrize("call, message", BAD_ARGUMENTS, ids=[m for _, m in BAD_ARGUMENTS])
def test_an_argument_of_the_wrong_type_is_refused_naming_the_parameter(tmp_path: Path, call: Any, message: str) -> None:
    async def main() -> None:
        with Agent("target", llm=echo, workspace_home=tmp_path) as agent:
            before = REGISTRY.counts()
            with pytest.raises(TypeError) as refused:
                result = call(agent, tmp_path)
                if inspect.isawaitable(result):
                    await result
            assert str(refused.value) == message
            assert REGISTRY.counts() == before  # nothing reached the library
            assert await agent.run("s", "hi") == "echo: hi"

    asyncio.run(main())


def test_memory_names_may_come_from_an_iterator(tmp_path: Path) -> None:
    notes = Notes()
    memories = Memories(iter(["a", "b"]), notes)  # type: ignore[arg-type]
    assert memories.names == ["a", "b"]

    async def main() -> None:
        with Agent("iterated", llm=echo, workspace_home=tmp_path, memories=memories) as agent:
            await agent.run("s", "hi")

    asyncio.run(main())
    assert [r[0] for r in notes.records] == ["a", "b"]


EXIT_SCRIPT = """
import asyncio, sys, tempfile, ovra

async def main(home):
    agents = [ovra.Agent(f"a{i}", llm=lambda m, msgs, t: "ok", workspace_home=home,
                         tools=[ovra.Tool("t", "d", lambda a, c: "r")]) for i in range(8)]
    for agent in agents:
        assert await agent.run("s", "hi") == "ok"
    if sys.argv[1] == "close":
        for agent in agents:
            agent.close()
    return agents  # the others stay open until the interpreter exits

with tempfile.TemporaryDirectory() as home:
    kept = asyncio.run(main(home))
"""


@pytest.mark.parametrize("ending", ["close", "leave-open"])
def test_the_interpreter_exits_cleanly_while_workers_are_ending(tmp_path: Path, ending: str) -> None:
    script = tmp_path / "exit.py"
    script.write_text(EXIT_SCRIPT)
    for _ in range(5):
        done = subprocess.run([sys.executable, str(script), ending], capture_output=True, text=True, timeout=60)
        assert done.returncode == 0, done.stderr
        assert done.stderr == ""
