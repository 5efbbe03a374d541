#!/usr/bin/env python3
"""What the package's JSON arguments cost beside writing them with json.dumps. A program, not a test.

The package writes tool parameters and a workflow start's input as JSON for the library, and
first measures how deep they nest, so that a value the library could not read is refused where
it is given. This program shows what that costs, in one run, on five values:

- a 16 MB string of newlines (every character escaped);
- a 5 MB string of quotes (every character escaped);
- 200,000 small objects;
- an object with 100,000 keys;
- 1,000,000 empty lists.

Each value goes in as ``{"v": value}``, through:

- ``json.dumps`` alone, as the package calls it (compact, non-ASCII kept, no NaN);
- ``ovra.Tool(...)`` with it as the parameters;
- the request ``runtime.start(...)`` makes of it as the input: the package's share of a start
  (the check, the JSON text, its UTF-8 bytes);
- ``runtime.start(...)`` with it as the input, of a workflow that stops at a human gate, with
  the run store on tmpfs: the package's share, then the library's (reading the request, writing
  the run's files) and the reading of the run it answers.

Every figure comes from a process of its own that builds the value first: the peak memory is how
far the process's peak resident set grew above what it held just before the call (the peak is
reset through /proc/self/clear_refs, so Linux only), the time the best of a few calls.

Ovra itself is taken from the Python running this program (install it first: bash
scripts/demo.sh or pip install .).

Usage: python bench/json_argument_cost.py [--repeat N]
"""

from __future__ import annotations

import argparse
import asyncio
import gc
import json
import re
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from typing import Any

VALUES: dict[str, Callable[[], Any]] = {
    "16 MB of newlines": lambda: "\n" * (16 << 20),
    "5 MB of quotes": lambda: '"' * (5 << 20),
    "200,000 small objects": lambda: [{"id": i, "name": f"item {i}", "tags": ["a", "b"]} for i in range(200_000)],
    "100,000 keys": lambda: {f"key {i}": i for i in range(100_000)},
    "1,000,000 empty lists": lambda: [[] for _ in range(1_000_000)],
}
OPERATIONS = ["json.dumps", "Tool(...)", "start's request", "runtime.start(...)"]

GATE_WORKFLOW = {"id": "gate", "name": "gate", "nodes": [{"id": "ask", "kind": "human_gate", "prompt": "Go on?"}]}


def _status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        match = re.search(rf"^{field}:\s+(\d+) kB", status.read(), re.MULTILINE)
    assert match, field
    return int(match.group(1))


def _reset_peak() -> None:
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")


def _operation(name: str, home: str) -> Callable[[Any], Any]:
    """The call measured for ``name``, set up beforehand so that only the call is measured."""
    if name == "json.dumps":
        return lambda value: json.dumps(value, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
    if name == "start's request":
        from ovra._workflow import start_request

        return lambda value: start_request("gate", value)
    import ovra

    if name == "Tool(...)":
        return lambda value: ovra.Tool("t", "A tool.", lambda arguments, context: "", value)
    loop = asyncio.new_event_loop()

    async def open_runtime() -> ovra.WorkflowRuntime:
        return ovra.WorkflowRuntime([], [], [GATE_WORKFLOW], workspace_home=home)

    runtime = loop.run_until_complete(open_runtime())
    loop.run_until_complete(runtime.list_workflows())  # the runtime has started

    def start(value: Any) -> Any:
        result = loop.run_until_complete(runtime.start("gate", value))
        assert result.status == "paused", result.status
        return result

    return start


def measure(value_name: str, operation_name: str, repeat: int) -> dict[str, float]:
    """Run in a process of its own: the peak memory (MiB) and best time (s) of one operation."""
    with tempfile.TemporaryDirectory(dir="/dev/shm") as home:
        call = _operation(operation_name, home)
        value = {"v": VALUES[value_name]()}
        gc.collect()
        times = []
        peak = 0.0
        for _ in range(repeat):
            held = _status_kib("VmRSS")
            _reset_peak()
            started = time.perf_counter()
            result = call(value)
            times.append(time.perf_counter() - started)
            peak = max(peak, (_status_kib("VmHWM") - held) / 1024)
            del result
            gc.collect()
        return {"peak_mib": peak, "seconds": min(times)}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="calls per figure (the best time is kept)")
    parser.add_argument("--measure", nargs=2, metavar=("VALUE", "OPERATION"), help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.measure:
        print(json.dumps(measure(*arguments.measure, arguments.repeat)))
        return

    import ovra

    print(f"Ovra from {ovra.__file__}, Python {sys.version.split()[0]}")
    print(f"peak memory above what the process held before the call; best time of {arguments.repeat} calls")
    header = f"{'value':<24}{'operation':<22}{'peak MiB':>10}{'× dumps':>9}{'time ms':>10}{'× dumps':>9}"
    print(header)
    print("-" * len(header))
    for value_name in VALUES:
        base: dict[str, float] | None = None
        for operation_name in OPERATIONS:
            done = subprocess.run(
                [sys.executable, __file__, "--repeat", str(arguments.repeat), "--measure", value_name, operation_name],
                capture_output=True, text=True, check=False,
            )
            if done.returncode != 0:
                print(f"{value_name:<24}{operation_name:<22}failed: {done.stderr.strip().splitlines()[-1:]}")
                continue
            figures = json.loads(done.stdout)
            base = base or figures
            memory_ratio = figures["peak_mib"] / max(base["peak_mib"], 0.01)
            time_ratio = figures["seconds"] / base["seconds"]
            print(
                f"{value_name:<24}{operation_name:<22}{figures['peak_mib']:>10.1f}{memory_ratio:>9.2f}"
                f"{figures['seconds'] * 1000:>10.1f}{time_ratio:>9.2f}"
            )


if __name__ == "__main__":
    main()
