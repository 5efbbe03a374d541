#!/usr/bin/env python3
"""Per-run cost of a durable Ovra workflow beside a LangGraph StateGraph. A program, not a test.

Both sides run a chain of N nodes (N = 3, 30 and 100), one run per call, driven from Python:

- Ovra: a WorkflowRuntime over a fresh workspace home, the chain's nodes "identity" transforms
  each reading the previous node's output; ``await runtime.start(...)`` per run, which creates
  the run's directory, writes workflow.json, saves state.json and interventions.json after every
  node (each save written to a temporary file, fsynced and renamed) and appends events.jsonl.
  On tmpfs (/dev/shm: the framework's own cost) and on disk (build/, every save fsynced).
- LangGraph: a StateGraph of N nodes, each a Python function adding 1 to the state; ``invoke``
  per run (a thread of its own each), without a checkpointer, with InMemorySaver, and with
  SqliteSaver on tmpfs and on disk.

Reported: median wall-clock µs per run (mean CPU µs of every thread), fsyncs per run (counted by
an LD_PRELOAD counter around fsync and fdatasync), µs per node (on average, and what each node
beyond the first 3 and the first 30 adds), and the ratios the goals name:
on tmpfs Ovra against LangGraph without a checkpointer, on disk Ovra against LangGraph with
SqliteSaver. Each figure is measured in a fresh process, the sides taking turns round after
round, and is the median of its rounds.

The peer lives in a virtual environment of this program's own (bench/peer_support.py); Ovra is
taken from the Python running this program (install it first: bash scripts/demo.sh).

Usage: python bench/workflow_vs_peer.py [--quick]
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
from typing import Any

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peer_support import REPO, Timed, rerun_in_peer_env  # noqa: E402

PEER_PACKAGES = ["langgraph", "langgraph-checkpoint-sqlite"]
PEER_PROBE = "import langgraph.graph, langgraph.checkpoint.memory, langgraph.checkpoint.sqlite"
LENGTHS = (3, 30, 100)


# ---- Ovra -------------------------------------------------------------------------------------


def ovra_chain(length: int) -> dict[str, Any]:
    nodes = [
        {"id": f"n{i}", "kind": "transform", "transform_id": "identity", "input_key": "input" if i == 0 else f"n{i - 1}"}
        for i in range(length)
    ]
    edges = [{"from": f"n{i - 1}", "to": f"n{i}", "transition": {"type": "on_success"}} for i in range(1, length)]
    return {"id": f"chain{length}", "name": f"chain of {length}", "nodes": nodes, "edges": edges}


async def ovra_runs(home: str, length: int, warm_up: int, samples: int) -> Timed:
    import ovra

    timed = Timed()
    async with ovra.WorkflowRuntime([], [], [ovra_chain(length)], workspace_home=home) as runtime:
        for i in range(warm_up + samples):
            run = runtime.start(f"chain{length}", {"value": i})
            result = await (timed.call(run) if i >= warm_up else run)
            assert result.status == "completed" and result.context[f"n{length - 1}"] == {"value": i}, result
    return timed


# ---- LangGraph --------------------------------------------------------------------------------


def peer_graph(length: int, checkpointer: Any) -> Any:
    from typing import TypedDict

    from langgraph.graph import END, START, StateGraph

    class State(TypedDict):
        value: int

    def step(state: State) -> dict[str, int]:
        return {"value": state["value"] + 1}

    graph = StateGraph(State)
    for i in range(length):
        graph.add_node(f"n{i}", step)
    graph.add_edge(START, "n0")
    for i in range(1, length):
        graph.add_edge(f"n{i - 1}", f"n{i}")
    graph.add_edge(f"n{length - 1}", END)
    return graph.compile(checkpointer=checkpointer)


def peer_runs(graph: Any, length: int, warm_up: int, samples: int) -> Timed:
    timed = Timed()
    for i in range(warm_up + samples):
        config = {"configurable": {"thread_id": f"run-{i}"}, "recursion_limit": length + 10}
        run = lambda: graph.invoke({"value": i}, config)  # noqa: E731
        state = timed.sync_call(run) if i >= warm_up else run()
        assert state == {"value": i + length}, state
    return timed


# ---- One measurement per process --------------------------------------------------------------


def measure(role: str, length: int, warm_up: int, samples: int, home: str) -> dict[str, Any]:
    if role == "ovra":
        timed = asyncio.run(ovra_runs(home, length, warm_up, samples))
    elif role == "lg-none":
        timed = peer_runs(peer_graph(length, None), length, warm_up, samples)
    elif role == "lg-memory":
        from langgraph.checkpoint.memory import InMemorySaver

        timed = peer_runs(peer_graph(length, InMemorySaver()), length, warm_up, samples)
    else:
        import sqlite3

        from langgraph.checkpoint.sqlite import SqliteSaver

        connection = sqlite3.connect(os.path.join(home, "checkpoints.sqlite"), check_same_thread=False)
        timed = peer_runs(peer_graph(length, SqliteSaver(connection)), length, warm_up, samples)
        connection.close()
    return timed.figures()


def measure_apart(role: str, where: str, length: int, warm_up: int, samples: int) -> dict[str, Any]:
    """measure() in a fresh process, with a fresh home on tmpfs or on disk."""
    base = "/dev/shm" if where == "tmpfs" else str(REPO / "build")
    os.makedirs(base, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=base) as home:
        args = [sys.executable, __file__, "--measure", role, str(length), str(warm_up), str(samples), home]
        done = subprocess.run(args, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"measurement {role} {where} {length} failed:\n{done.stderr}")
        return dict(json.loads(done.stdout.strip().splitlines()[-1]))


# ---- Report -----------------------------------------------------------------------------------

# (label, role, where); LangGraph without a checkpointer or in memory touches no file.
CONFIGS = [
    ("ovra tmpfs", "ovra", "tmpfs"),
    ("ovra disk", "ovra", "disk"),
    ("LG none", "lg-none", "tmpfs"),
    ("LG memory", "lg-memory", "tmpfs"),
    ("LG sqlite tmpfs", "lg-sqlite", "tmpfs"),
    ("LG sqlite disk", "lg-sqlite", "disk"),
]


def run_inner(quick: bool) -> None:
    import ovra

    rounds = 2 if quick else 3
    samples = {3: 100 if quick else 300, 30: 20 if quick else 60, 100: 10 if quick else 30}
    warm_up = {3: 20, 30: 5, 100: 3}
    print(f"Ovra from {ovra.LIBRARY_PATH}; tmpfs /dev/shm, disk {REPO / 'build'}; {rounds} rounds", flush=True)

    figures: dict[tuple[str, int], dict[str, float]] = {}
    for length in LENGTHS:
        per_round: dict[str, list[dict[str, Any]]] = {label: [] for label, _, _ in CONFIGS}
        for _ in range(rounds):
            for label, role, where in CONFIGS:
                per_round[label].append(measure_apart(role, where, length, warm_up[length], samples[length]))
        for label, runs in per_round.items():
            figures[label, length] = {key: statistics.median(r[key] for r in runs) for key in runs[0]}

    def cell(c: dict[str, float]) -> str:
        return f"{c['median_us']:.0f} ({c['cpu_us']:.0f}) / {c['fsyncs']:.1f}"

    print("\nper run: median wall-clock us (mean CPU us, all threads) / fsyncs per run")
    print(f"{'':<16}" + "".join(f"{label:>24}" for label, _, _ in CONFIGS))
    for length in LENGTHS:
        print(f"{length:>3}-node chain  " + "".join(f"{cell(figures[label, length]):>24}" for label, _, _ in CONFIGS))
    print("\nper node: median wall-clock us per run / nodes")
    for length in LENGTHS:
        print(f"{length:>3}-node chain  " + "".join(
            f"{figures[label, length]['median_us'] / length:>24.1f}" for label, _, _ in CONFIGS
        ))
    for short, long in zip(LENGTHS, LENGTHS[1:]):
        print(f"{f'node {short + 1}-{long}':<16}" + "".join(
            f"{(figures[label, long]['median_us'] - figures[label, short]['median_us']) / (long - short):>24.1f}"
            for label, _, _ in CONFIGS
        ))

    print("\nratios (peer us / ovra us; above 1: Ovra is faster)")
    for length in LENGTHS:
        def ratio(peer: str, ours: str) -> float:
            return figures[peer, length]["median_us"] / figures[ours, length]["median_us"]

        print(
            f"{length}-node chain: tmpfs vs LG none {ratio('LG none', 'ovra tmpfs'):.2f}x, "
            f"vs LG memory {ratio('LG memory', 'ovra tmpfs'):.2f}x, "
            f"vs LG sqlite tmpfs {ratio('LG sqlite tmpfs', 'ovra tmpfs'):.2f}x; "
            f"disk vs LG sqlite disk {ratio('LG sqlite disk', 'ovra disk'):.2f}x"
        )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer samples and rounds")
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--measure", nargs=5, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.measure:
        role, length, warm_up, samples, home = args.measure
        print(json.dumps(measure(role, int(length), int(warm_up), int(samples), home)))
        return 0
    if args.inner:
        run_inner(args.quick)
        return 0
    return rerun_in_peer_env(__file__, PEER_PACKAGES, PEER_PROBE, ["--inner"] + (["--quick"] if args.quick else []))


if __name__ == "__main__":
    sys.exit(main())
