"""What the benchmarks that compare Ovra with a peer framework share: the peer's own virtual
environment, a counter of fsync calls, and timing of one operation at a time.

A benchmark runs twice: first in the Python that has Ovra installed (or on its PYTHONPATH), where
:func:`rerun_in_peer_env` makes the peer's environment (build/bench-venv, or $OVRA_BENCH_VENV),
installs the peer there (it never becomes a dependency of Ovra), builds the fsync counter and
starts the benchmark again inside that environment, with Ovra's package on PYTHONPATH and the
counter preloaded. The library Ovra loads is the one the first Python would load (the packaged
one, or $OVRA_LIBRARY).
"""

from __future__ import annotations

import ctypes
import os
import statistics
import subprocess
import sys
import time
import venv
from collections.abc import Awaitable, Callable, Sequence
from pathlib import Path
from typing import Any, TypeVar

REPO = Path(__file__).resolve().parents[1]
T = TypeVar("T")

# Counts fsync and fdatasync calls of every thread of the process (the library's, SQLite's).
FSYNC_COUNTER_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
static atomic_ulong calls;
int fsync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  atomic_fetch_add(&calls, 1);
  return real(fd);
}
int fdatasync(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  atomic_fetch_add(&calls, 1);
  return real(fd);
}
unsigned long bench_fsync_count(void) { return atomic_load(&calls); }
"""


def rerun_in_peer_env(script: str, packages: Sequence[str], probe: str, args: Sequence[str]) -> int:
    """Run ``script`` with ``args`` inside the peer's environment, installing ``packages`` there
    first unless ``probe`` (Python code) already runs in it. Returns the exit status."""
    try:
        import ovra
    except ImportError as error:
        sys.exit(f"Ovra is not installed in {sys.executable}: {error} (run bash scripts/demo.sh first)")
    ovra_parent = str(Path(ovra.__file__).resolve().parents[1])
    env_dir = Path(os.environ.get("OVRA_BENCH_VENV", REPO / "build" / "bench-venv"))
    python = env_dir / "bin" / "python"
    if not python.exists():
        print(f"creating {env_dir} for the peer", flush=True)
        venv.create(env_dir, with_pip=True)
    if subprocess.run([python, "-c", probe], capture_output=True).returncode != 0:
        print(f"installing {' '.join(packages)} into {env_dir}", flush=True)
        subprocess.run([python, "-m", "pip", "install", "-q", *packages], check=True)
    counter = env_dir / "fsync_counter.so"
    if not counter.exists():
        source = env_dir / "fsync_counter.c"
        source.write_text(FSYNC_COUNTER_C)
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", str(counter), str(source), "-ldl"], check=True)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [ovra_parent, env.get("PYTHONPATH")]))
    env["LD_PRELOAD"] = " ".join(filter(None, [str(counter), env.get("LD_PRELOAD")]))
    env["OVRA_BENCH_FSYNC_COUNTER"] = str(counter)
    env.setdefault("OVRA_LIBRARY", ovra.LIBRARY_PATH)
    return subprocess.run([str(python), script, *args], env=env).returncode


def fsync_count() -> int:
    """fsync and fdatasync calls made by this process so far (0 outside the peer environment)."""
    path = os.environ.get("OVRA_BENCH_FSYNC_COUNTER")
    return int(ctypes.CDLL(path).bench_fsync_count()) if path else 0


class Timed:
    """Wall-clock times, CPU times (every thread of the process) and fsyncs of timed calls."""

    def __init__(self) -> None:
        self.times: list[float] = []
        self.cpu: list[float] = []
        self.fsyncs = 0

    async def call(self, awaitable: Awaitable[T]) -> T:
        before, cpu, start = fsync_count(), time.process_time(), time.perf_counter()
        result = await awaitable
        self._note(before, cpu, start)
        return result

    def sync_call(self, call: Callable[[], T]) -> T:
        before, cpu, start = fsync_count(), time.process_time(), time.perf_counter()
        result = call()
        self._note(before, cpu, start)
        return result

    def _note(self, fsyncs_before: int, cpu_before: float, start: float) -> None:
        self.times.append(time.perf_counter() - start)
        self.cpu.append(time.process_time() - cpu_before)
        self.fsyncs += fsync_count() - fsyncs_before

    def figures(self) -> dict[str, Any]:
        """Median wall-clock µs, mean CPU µs (process_time ticks coarsely) and fsyncs per call."""
        return {
            "median_us": statistics.median(self.times) * 1e6,
            "cpu_us": statistics.fmean(self.cpu) * 1e6,
            "fsyncs": self.fsyncs / len(self.times),
        }
