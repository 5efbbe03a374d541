"""Python handlers driven through the library's callback wrappers and adapters.

Every call goes through the test-hooks library: it wraps the handle exactly as an agent's
worker does, calls through the registered tables, and drops the wrapper, which releases the
handle. A failed callback comes back as the fault the worker would stop with.
"""

from __future__ import annotations

import asyncio
import json
import threading
from pathlib import Path
from typing import Any

import pytest

from ovra import (
    AgentLoopHandler,
    ExecutionStep,
    LlmHandler,
    MemoryEntry,
    MemoryHandler,
    MemoryKind,
    OvraError,
    ToolContext,
)
from ovra._codec import decode_memory_entries, encode_text_list
from ovra._handlers import as_llm_handler, as_step_handler, as_tool_handler
from ovra._registry import REGISTRY

from conftest import Hooks


def llm(hooks: Hooks, handle: int, messages: list[dict[str, Any]], tools: list[list[Any]] | None = None) -> dict[str, Any]:
    request = {"messages": messages, "tools": tools or [], "with_tools": tools is not None}
    out = hooks.call("ovra_testing_llm_provider", handle, hooks.buf("adapter-model"), hooks.buf(json.dumps(request)))
    assert out is not None
    return json.loads(out)


class RecordingModel(LlmHandler):
    def __init__(self, reply: Any) -> None:
        self.reply = reply
        self.calls: list[tuple[str, Any, Any]] = []

    def complete(self, model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> Any:
        self.calls.append((model, messages, tools))
        return self.reply


def test_model_receives_parsed_messages_and_a_mapping_reply_is_sent_as_json(hooks: Hooks, host: Any) -> None:
    model = RecordingModel({"content": "hi", "tool_calls": [], "model": "m", "finish_reason": None})
    reply = llm(
        hooks,
        host(model),
        [{"role": "User", "content": "hello"}, {"role": "Tool", "content": "r", "tool_call_id": "c1"}],
        [["read_file", "Read file content."], ["x", None]],
    )
    assert model.calls == [
        (
            "adapter-model",
            [{"role": "User", "content": "hello"}, {"role": "Tool", "content": "r", "tool_call_id": "c1"}],
            [{"name": "read_file", "description": "Read file content."}, {"name": "x", "description": None}],
        )
    ]
    assert reply == {"content": "hi", "tool_calls": [], "model": "m", "finish_reason": None, "usage": None}


@pytest.mark.parametrize("text", ["Hello world", " ", "42", "null", '"quoted"', '{"content": "inner"}', "caf\u00e9 \n\t"])
def test_a_text_reply_is_the_content_exactly_and_complete_sends_no_tools(hooks: Hooks, host: Any, text: str) -> None:
    model = RecordingModel(text)
    reply = llm(hooks, host(as_llm_handler(model.complete)), [{"role": "User", "content": "x"}])
    assert model.calls[0][2] == []
    assert reply == {"content": text, "tool_calls": [], "model": "adapter-model", "usage": None, "finish_reason": "stop"}


class Failing(LlmHandler):
    def complete(self, model: str, messages: Any, tools: Any) -> str:
        raise ValueError("boom")


def interrupted(model: str, messages: Any, tools: Any) -> str:
    raise KeyboardInterrupt("stop")


@pytest.mark.parametrize(
    "handler, message",
    [
        (Failing(), "Callback interface failure: ValueError: boom"),
        (as_llm_handler(interrupted), "Callback interface failure: KeyboardInterrupt: stop"),
        (
            RecordingModel(42),
            "Callback interface failure: TypeError: LlmHandler.complete must return str or a mapping, not int",
        ),
    ],
)
def test_a_failing_handler_answers_code_2_with_its_text(hooks: Hooks, host: Any, handler: Any, message: str) -> None:
    with pytest.raises(OvraError) as failure:
        llm(hooks, host(handler), [{"role": "User", "content": "x"}])
    assert str(failure.value) == message


def test_every_handle_is_released_exactly_once(hooks: Hooks, host: Any) -> None:
    before = REGISTRY.counts()
    llm(hooks, host(RecordingModel("ok")), [])
    with pytest.raises(OvraError):
        llm(hooks, host(Failing()), [])
    for interface in range(5):
        hooks.lib.ovra_testing_release(interface, host(object()))
    after = REGISTRY.counts()
    assert after.created - before.created == 7
    assert after.released - before.released == 7
    assert after.live == before.live
    assert after.unknown_releases == before.unknown_releases


def test_tool_gets_parsed_arguments_and_path_context(hooks: Hooks, host: Any) -> None:
    seen: list[Any] = []

    def tool(name: str, arguments: Any, context: ToolContext) -> str:
        seen.append((name, arguments, context))
        return "résultat"

    out = hooks.call(
        "ovra_testing_tool_execute",
        host(as_tool_handler(tool)),
        hooks.buf("add"),
        hooks.buf('{"z": 1, "a": [2]}'),
        hooks.buf("/agent"),
        hooks.buf("/work"),
        hooks.buf("/sessions"),
    )
    assert out == "résultat".encode()
    assert seen == [("add", {"a": [2], "z": 1}, ToolContext(Path("/agent"), Path("/work"), Path("/sessions")))]


class Notes(MemoryHandler):
    def __init__(self, entries: list[MemoryEntry]) -> None:
        self.entries = entries
        self.calls: list[tuple[Any, ...]] = []

    def record(self, memory: str, session_id: str, user_text: str, assistant_text: str) -> None:
        self.calls.append(("record", memory, session_id, user_text, assistant_text))

    def recall(self, memory: str, session_id: str, query: str, limit: int) -> list[MemoryEntry]:
        self.calls.append(("recall", memory, limit))
        return self.entries


def test_memories_share_one_handle_released_once(hooks: Hooks, host: Any) -> None:
    notes = Notes([MemoryEntry("1", "likes tea", MemoryKind.PREFERENCE, 0.5, 2**64 - 1)])
    before = REGISTRY.counts()
    out = hooks.call(
        "ovra_testing_memories", host(notes), hooks.buf(encode_text_list(["a", "a", "b"])), hooks.buf("rcfq"), 2**40
    )
    assert out is not None
    assert decode_memory_entries(out) == notes.entries
    assert notes.calls == [
        ("record", "a", "s", "hello", "hi"),
        ("record", "a", "s", "hello", "hi"),
        ("record", "b", "s", "hello", "hi"),
        ("recall", "a", 2**32 - 1),
    ]
    assert REGISTRY.counts().released - before.released == 1


@pytest.mark.parametrize(
    "answer, message",
    [
        ([MemoryEntry("1", "x")], None),
        (["not an entry"], "Callback interface failure: TypeError: MemoryHandler.recall must return MemoryEntry items"),
    ],
)
def test_recall_answers_are_checked(hooks: Hooks, host: Any, answer: list[Any], message: str | None) -> None:
    call = lambda: hooks.call(  # noqa: E731
        "ovra_testing_memories", host(Notes(answer)), hooks.buf(encode_text_list(["a"])), hooks.buf("q"), 3
    )
    if message is None:
        assert call() is not None
    else:
        with pytest.raises(OvraError, match=message):
            call()


def test_steps_arrive_as_records(hooks: Hooks, host: Any) -> None:
    from ovra._codec import Writer

    w = Writer()
    w.u64(3)
    for text in ("Act", "tool_call", "x"):
        w.text(text)
    steps: list[ExecutionStep] = []
    hooks.call("ovra_testing_on_step", host(as_step_handler(steps.append)), hooks.buf(w.getvalue()))
    assert steps == [ExecutionStep(3, "Act", "tool_call", "x")]


class Loop(AgentLoopHandler):
    def run(self, request: dict[str, Any]) -> Any:
        return {"content": request["user_message"].upper(), "steps": []}


def test_agent_loop_gets_a_dict_and_answers_json(hooks: Hooks, host: Any) -> None:
    out = hooks.call("ovra_testing_loop_run", host(Loop()), hooks.buf('{"user_message": "hé"}'))
    assert json.loads(out or b"") == {"content": "HÉ", "steps": []}


def test_coroutine_handlers_run_on_the_bound_loop(hooks: Hooks, host: Any) -> None:
    threads: list[str] = []

    async def model(model: str, messages: Any, tools: Any) -> str:
        threads.append(threading.current_thread().name)
        await asyncio.sleep(0)
        return "async reply"

    async def main() -> None:
        from ovra._handlers import HostedHandler

        hosted = HostedHandler(as_llm_handler(model))
        hosted.bind_loop(asyncio.get_running_loop())
        handle = REGISTRY.insert(hosted)
        # The call comes from a thread of its own, as from an agent's worker.
        reply = await asyncio.to_thread(llm, hooks, handle, [])
        assert reply["content"] == "async reply"

    asyncio.run(main())
    assert threads == ["MainThread"]
    # Without a bound loop the coroutine runs on a fresh loop in the calling thread.
    assert llm(hooks, host(as_llm_handler(model)), [])["content"] == "async reply"
