#!/usr/bin/env python3
"""Per-turn cost of an Ovra agent beside LangGraph's prebuilt ReAct agent. A program, not a test.

Both sides get an instant model written in Python that decides from the last message alone: a
user message starting with "tool:" gets one call of the tool ``echo``, a tool result or any other
message gets the final answer. Measured, in one run:

- per-turn cost (median over the timed turns, in microseconds) of (a) a direct answer and (b) one
  tool call then the answer, in sessions already holding 10 and 100 messages (filled by real
  turns, not timed); Ovra with its workspace on tmpfs (/dev/shm: the framework's own cost) and on
  disk (every session save fsynced), LangGraph with InMemorySaver and with SqliteSaver on disk;
- fsyncs per turn on each side, counted by a small LD_PRELOAD counter around fsync and fdatasync;
- 64 agents, each with its own model, 10 turns each, concurrently from one asyncio loop: turns
  per second on both sides (Ovra on tmpfs and on disk; LangGraph with InMemorySaver and with
  AsyncSqliteSaver on disk).

The Ovra agent has no memories (``Memories([], ...)``: only its session is stored, as the peer
stores only its message state); one row shows the built-in memories' extra cost.

The peer is installed into a virtual environment of this program's own (bench/peer_support.py:
build/bench-venv, or $OVRA_BENCH_VENV): it never becomes a dependency of Ovra. Ovra itself is
taken from the Python running this program (install it first: bash scripts/demo.sh or
pip install .).

Usage: python bench/agent_vs_peer.py [--quick]
"""

from __future__ import annotations

import argparse
import asyncio
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import warnings
from collections.abc import Callable
from typing import Any

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import REPO, Timed, rerun_in_peer_env  # noqa: E402

PEER_PACKAGES = ["langgraph", "langchain-core", "langgraph-checkpoint-sqlite"]
PEER_PROBE = "import langgraph.prebuilt, langgraph.checkpoint.sqlite.aio"
ANSWER = "Here is a short answer of about the length a model gives for a small question."


def message_for(mode: str, i: int) -> str:
    return f"tool: please echo {i}" if mode == "tool" else f"question {i}"


# ---- Ovra side --------------------------------------------------------------------------------


def ovra_model(model: str, messages: list[dict[str, Any]], tools: Any) -> Any:
    last = messages[-1]
    if last["role"] != "Tool" and last["content"].startswith("tool:"):
        return {"content": "", "tool_calls": [{"id": "call_1", "function": {"name": "echo", "arguments": {"text": "ping"}}}]}
    return ANSWER


def ovra_agent(home: str, name: str = "bench", builtin_memories: bool = False) -> Any:
    import ovra

    class NoMemories(ovra.MemoryHandler):
        def record(self, *args: Any) -> None:
            pass

        def recall(self, *args: Any) -> list[Any]:
            return []

    return ovra.Agent(
        name,
        "You answer briefly.",
        "instant",
        8,
        home,
        llm=ovra_model,
        tools=[ovra.Tool("echo", "Echoes a text.", lambda arguments, context: f"echo: {arguments['text']}")],
        memories=None if builtin_memories else ovra.Memories([], NoMemories()),
    )


async def ovra_per_turn(home: str, mode: str, prefill: int, samples: int, builtin_memories: bool) -> Timed:
    """Timed turns of one Ovra agent with its workspace under ``home``; each sample is a
    session of its own, first filled with ``prefill`` messages by real turns (not timed)."""
    timed = Timed()
    with ovra_agent(home, builtin_memories=builtin_memories) as agent:
        for s in range(samples):
            session = f"{mode}-{prefill}-{s}"
            for k in range(prefill // 2):
                await agent.run(session, message_for("direct", k))
            reply = await timed.call(agent.run(session, message_for(mode, s)))
            assert reply == ANSWER, reply
    return timed


async def ovra_concurrent(home: str, agents: int, turns: int) -> float:
    made = [ovra_agent(home, name=f"agent-{i}") for i in range(agents)]

    async def converse(agent: Any) -> None:
        for t in range(turns):
            assert await agent.run("session", message_for("direct", t)) == ANSWER

    start = time.perf_counter()
    await asyncio.gather(*(converse(a) for a in made))
    elapsed = time.perf_counter() - start
    for agent in made:
        agent.close()
    return agents * turns / elapsed


# ---- LangGraph side ---------------------------------------------------------------------------


def peer_graph(checkpointer: Any) -> Any:
    from langchain_core.language_models.chat_models import BaseChatModel
    from langchain_core.messages import AIMessage, BaseMessage, ToolMessage
    from langchain_core.outputs import ChatGeneration, ChatResult
    from langchain_core.tools import tool
    from langgraph.prebuilt import create_react_agent

    class InstantChatModel(BaseChatModel):
        """Stateless: decides from the last message alone, so multi-turn threads stay correct."""

        @property
        def _llm_type(self) -> str:
            return "instant"

        def _decide(self, messages: list[BaseMessage]) -> AIMessage:
            last = messages[-1]
            if not isinstance(last, ToolMessage) and str(last.content).startswith("tool:"):
                return AIMessage(content="", tool_calls=[{"name": "echo", "args": {"text": "ping"}, "id": "call_1"}])
            return AIMessage(content=ANSWER)

        def _generate(self, messages: list[BaseMessage], stop: Any = None, run_manager: Any = None, **kwargs: Any) -> ChatResult:
            return ChatResult(generations=[ChatGeneration(message=self._decide(messages))])

        async def _agenerate(self, messages: list[BaseMessage], stop: Any = None, run_manager: Any = None, **kwargs: Any) -> ChatResult:
            return ChatResult(generations=[ChatGeneration(message=self._decide(messages))])

        def bind_tools(self, tools: Any, **kwargs: Any) -> Any:
            return self

    @tool
    def echo(text: str) -> str:
        """Echoes a text."""
        return f"echo: {text}"

    # The prebuilt ReAct agent is what is measured, though newer releases point elsewhere for it.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return create_react_agent(InstantChatModel(), [echo], prompt="You answer briefly.", checkpointer=checkpointer)


def peer_reply(state: dict[str, Any]) -> str:
    return str(state["messages"][-1].content)


def peer_invoke(graph: Any, thread: str, text: str) -> Any:
    return graph.invoke({"messages": [("user", text)]}, {"configurable": {"thread_id": thread}})


def peer_per_turn(graph: Any, mode: str, prefill: int, samples: int) -> Timed:
    """As ovra_per_turn, for the peer graph (each sample a thread of its own)."""
    timed = Timed()
    for s in range(samples):
        thread = f"{mode}-{prefill}-{s}"
        for k in range(prefill // 2):
            peer_invoke(graph, thread, message_for("direct", k))
        state = timed.sync_call(lambda: peer_invoke(graph, thread, message_for(mode, s)))
        assert peer_reply(state) == ANSWER
    return timed


async def peer_concurrent(make_checkpointer: Callable[[], Any], agents: int, turns: int) -> float:
    async with make_checkpointer() as checkpointer:
        graphs = [peer_graph(checkpointer) for _ in range(agents)]

        async def converse(i: int, graph: Any) -> None:
            for t in range(turns):
                state = await graph.ainvoke(
                    {"messages": [("user", message_for("direct", t))]}, {"configurable": {"thread_id": f"agent-{i}"}}
                )
                assert peer_reply(state) == ANSWER

        start = time.perf_counter()
        await asyncio.gather(*(converse(i, g) for i, g in enumerate(graphs)))
        return agents * turns / (time.perf_counter() - start)


class _Nothing:
    """An async context manager around an object that needs no closing."""

    def __init__(self, value: Any) -> None:
        self.value = value

    async def __aenter__(self) -> Any:
        return self.value

    async def __aexit__(self, *exc: Any) -> None:
        pass


# ---- Report -----------------------------------------------------------------------------------


def measure(role: str, where: str, mode: str, prefill: int, samples: int, home: str) -> dict[str, float]:
    """One measurement, in this process: the figures of one side in one configuration."""
    if role == "ovra":
        timed = asyncio.run(ovra_per_turn(home, mode, prefill, samples, builtin_memories=False))
    elif role == "ovra-memories":
        timed = asyncio.run(ovra_per_turn(home, mode, prefill, samples, builtin_memories=True))
    elif role == "peer" and where == "tmpfs":
        from langgraph.checkpoint.memory import InMemorySaver

        timed = peer_per_turn(peer_graph(InMemorySaver()), mode, prefill, samples)
    elif role == "peer":
        import sqlite3

        from langgraph.checkpoint.sqlite import SqliteSaver

        connection = sqlite3.connect(os.path.join(home, "checkpoints.sqlite"), check_same_thread=False)
        timed = peer_per_turn(peer_graph(SqliteSaver(connection)), mode, prefill, samples)
        connection.close()
    elif role == "ovra-concurrent":
        return {"turns_per_s": asyncio.run(ovra_concurrent(home, 64, 10))}
    elif role == "peer-concurrent" and where == "tmpfs":
        from langgraph.checkpoint.memory import InMemorySaver

        return {"turns_per_s": asyncio.run(peer_concurrent(lambda: _Nothing(InMemorySaver()), 64, 10))}
    else:
        from langgraph.checkpoint.sqlite.aio import AsyncSqliteSaver

        path = os.path.join(home, "async.sqlite")
        return {"turns_per_s": asyncio.run(peer_concurrent(lambda: AsyncSqliteSaver.from_conn_string(path), 64, 10))}
    return timed.figures()


def measure_apart(role: str, where: str, mode: str = "direct", prefill: int = 0, samples: int = 0) -> dict[str, float]:
    """measure() in a fresh process of its own (so neither side's heap or threads weigh on the
    other), with a fresh workspace on tmpfs or on disk."""
    base = ("/dev/shm" if os.access("/dev/shm", os.W_OK) else None) if where == "tmpfs" else str(REPO / "build")
    with tempfile.TemporaryDirectory(dir=base) as home:
        args = [sys.executable, __file__, "--measure", role, where, mode, str(prefill), str(samples), home]
        done = subprocess.run(args, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"measurement {role} {where} {mode} {prefill} failed:\n{done.stderr}")
        return dict(json.loads(done.stdout.strip().splitlines()[-1]))


def run_inner(quick: bool) -> None:
    import ovra

    # Timed turns per measurement, each in a session of its own; the sides take turns, round
    # after round, and each figure is the median of its rounds, so that both see the same
    # machine load.
    rounds = 2 if quick else 3
    fast = {10: 60, 100: 20} if quick else {10: 200, 100: 40}
    slow = {10: 20, 100: 6} if quick else {10: 40, 100: 12}
    print(f"Ovra from {ovra.LIBRARY_PATH}; tmpfs /dev/shm, disk {REPO / 'build'}; {rounds} rounds", flush=True)

    def median_of(role: str, where: str, mode: str, prefill: int, samples: int) -> dict[str, float]:
        runs = [measure_apart(role, where, mode, prefill, samples) for _ in range(rounds)]
        return {key: statistics.median(r[key] for r in runs) for key in runs[0]}

    print("\nper-turn cost: median wall-clock us (mean CPU us, all threads); fsyncs per turn")
    print(
        f"{'turn':<24}{'ovra tmpfs':>17}{'LG memory':>17}{'ratio':>7}  "
        f"{'ovra disk':>17}{'LG sqlite':>17}{'ratio':>7}  fsyncs ovra, LG"
    )

    def cell(f: dict[str, float]) -> str:
        return f"{f['median_us']:7.0f} ({f['cpu_us']:6.0f})"

    for mode in ("direct", "tool"):
        for prefill in (10, 100):
            figures: dict[tuple[str, str], list[dict[str, float]]] = {}
            for _ in range(rounds):
                for where, samples in (("tmpfs", fast[prefill]), ("disk", slow[prefill])):
                    for role in ("ovra", "peer"):
                        figures.setdefault((role, where), []).append(measure_apart(role, where, mode, prefill, samples))
            f = {k: {key: statistics.median(r[key] for r in runs) for key in runs[0]} for k, runs in figures.items()}
            label = f"({'a' if mode == 'direct' else 'b'}) {mode}, {prefill} msgs"
            print(
                f"{label:<24}{cell(f['ovra', 'tmpfs']):>17}{cell(f['peer', 'tmpfs']):>17}"
                f"{f['peer', 'tmpfs']['median_us'] / f['ovra', 'tmpfs']['median_us']:6.1f}x  "
                f"{cell(f['ovra', 'disk']):>17}{cell(f['peer', 'disk']):>17}"
                f"{f['peer', 'disk']['median_us'] / f['ovra', 'disk']['median_us']:6.1f}x  "
                f"{f['ovra', 'disk']['fsyncs']:.1f}, {f['peer', 'disk']['fsyncs']:.1f}",
                flush=True,
            )
    memories_tmpfs = median_of("ovra-memories", "tmpfs", "direct", 10, fast[10])
    memories_disk = median_of("ovra-memories", "disk", "direct", 10, slow[10])
    print(
        f"{'(a) + built-in memories':<24}{cell(memories_tmpfs):>17}{'':>17}{'':>7}  "
        f"{cell(memories_disk):>17}{'':>17}{'':>7}  {memories_disk['fsyncs']:.1f}, -"
    )

    print("\n64 agents x 10 turns, concurrently from one asyncio loop: turns/s")
    for where, peer_name in (("tmpfs", "LG memory"), ("disk", "LG sqlite")):
        rates: dict[str, list[float]] = {"ovra": [], "peer": []}
        for _ in range(rounds):
            rates["ovra"].append(measure_apart("ovra-concurrent", where)["turns_per_s"])
            rates["peer"].append(measure_apart("peer-concurrent", where)["turns_per_s"])
        ours, theirs = statistics.median(rates["ovra"]), statistics.median(rates["peer"])
        print(f"ovra {where:<6}{ours:8.0f}   {peer_name} {theirs:8.0f}   ratio {ours / theirs:5.1f}x", flush=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer samples")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--measure", nargs=6, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        role, where, mode, prefill, samples, home = args.measure
        print(json.dumps(measure(role, where, mode, int(prefill), int(samples), home)))
        return 0
    if args.inner:
        run_inner(args.quick)
        return 0
    return rerun_in_peer_env(__file__, PEER_PACKAGES, PEER_PROBE, ["--inner"] + (["--quick"] if args.quick else []))


if __name__ == "__main__":
    sys.exit(main())
