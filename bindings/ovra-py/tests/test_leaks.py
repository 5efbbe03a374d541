"""No memory leaks across the boundary: 10,000 lifecycles of each future kind (completed,
cancelled, freed before its first poll) and 10,000 calls of each buffer function leave the
process's resident memory flat."""

from __future__ import annotations

import asyncio
import ctypes
import os
from collections.abc import Callable

from ovra._buffers import fresh_status
from ovra._ffi import Buffer, Bytes, StatusCode

from conftest import KINDS, Hooks
from test_futures import VALUES, finish, new_future

ROUNDS = 10_000
# Allocator noise stays well below this; a leak of even a few bytes per call shows above it.
ALLOWED_GROWTH = 2 * 1024 * 1024


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def growth(run: Callable[[int], None]) -> int:
    """Resident growth over ROUNDS runs, after a warm-up of ROUNDS // 5."""
    run(ROUNDS // 5)
    before = resident_bytes()
    run(ROUNDS)
    return resident_bytes() - before


def future_lifecycles(hooks: Hooks, count: int) -> None:
    async def main() -> None:
        for i in range(count):
            kind = KINDS[i % len(KINDS)]
            bits, data, expected = VALUES[kind]
            future, token = new_future(hooks, kind)
            mode = (i // len(KINDS)) % 3
            if mode == 0:  # completed from another thread
                task = asyncio.ensure_future(future)
                await asyncio.sleep(0)
                finish(hooks, token, bits, data)
                assert await task == expected
            elif mode == 1:  # cancelled while pending
                task = asyncio.ensure_future(future)
                await asyncio.sleep(0)
                task.cancel()
                try:
                    await task
                except asyncio.CancelledError:
                    pass
            else:  # freed before its first poll
                future.close()

    asyncio.run(main())


def test_future_lifecycles_do_not_leak(hooks: Hooks) -> None:
    # Each kind sees every mode: 3 * 12 * 10,000 lifecycles.
    grown = growth(lambda n: future_lifecycles(hooks, n * 3 * len(KINDS)))
    print(f"future lifecycles: resident growth {grown} bytes over {ROUNDS} rounds of each kind and mode")
    assert grown < ALLOWED_GROWTH
    assert hooks.lib.ovra_testing_live_probes() == 0


def buffer_calls(hooks: Hooks, count: int) -> None:
    lib = hooks.lib
    payload = (ctypes.c_uint8 * 64)(*range(64))
    for _ in range(count):
        status = fresh_status()
        a = lib.ovra_buffer_alloc(256, ctypes.byref(status))
        a = lib.ovra_buffer_reserve(a, 4096, ctypes.byref(status))
        lib.ovra_buffer_free(a, ctypes.byref(status))
        b = lib.ovra_buffer_from_bytes(Bytes(64, payload), ctypes.byref(status))
        lib.ovra_buffer_free(b, ctypes.byref(status))
        # A broken buffer: an error status whose message is released too.
        lib.ovra_buffer_free(Buffer(8, 0, None), ctypes.byref(status))
        assert status.code == StatusCode.FAILURE
        lib.ovra_buffer_free(status.message, ctypes.byref(fresh_status()))


def test_buffer_functions_do_not_leak(hooks: Hooks) -> None:
    grown = growth(lambda n: buffer_calls(hooks, n))
    print(f"buffer functions: resident growth {grown} bytes over {ROUNDS} rounds")
    assert grown < ALLOWED_GROWTH
