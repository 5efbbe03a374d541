"""Native futures of every result kind awaited from asyncio, finished from another thread."""

from __future__ import annotations

import asyncio
import ctypes
import struct
from typing import Any

import pytest

from ovra import OvraError
from ovra._futures import NativeFuture, pending_wakeups

from conftest import KINDS, Hooks

# A value per kind, its bits as the hook takes them, and the awaited value.
VALUES: dict[str, tuple[int, bytes, Any]] = {
    "u8": (255, b"", 255),
    "i8": (2**64 - 1, b"", -1),
    "u16": (65535, b"", 65535),
    "i16": (2**64 - 2, b"", -2),
    "u32": (2**32 - 1, b"", 2**32 - 1),
    "i32": (2**64 - 3, b"", -3),
    "u64": (2**64 - 1, b"", 2**64 - 1),
    "i64": (2**64 - 4, b"", -4),
    "f32": (struct.unpack(">I", struct.pack(">f", 1.5))[0], b"", 1.5),
    "f64": (struct.unpack(">Q", struct.pack(">d", -0.25))[0], b"", -0.25),
    "buffer": (0, "h\u00e9".encode(), "h\u00e9".encode()),
    "void": (0, b"", None),
}


def new_future(hooks: Hooks, kind: str) -> tuple[NativeFuture[Any], int]:
    token = ctypes.c_uint64()
    handle = hooks.call("ovra_testing_future_new", KINDS.index(kind), ctypes.byref(token))
    assert isinstance(handle, int)
    return NativeFuture(hooks.native, kind, handle), token.value


def finish(hooks: Hooks, token: int, bits: int = 0, data: bytes = b"", fail: bool = False, delay_us: int = 0) -> None:
    hooks.lib.ovra_testing_future_finish(token, bits, hooks.buf(data), 1 if fail else 0, delay_us)


@pytest.mark.parametrize("kind", KINDS)
def test_each_kind_completes_with_its_value(hooks: Hooks, kind: str) -> None:
    bits, data, expected = VALUES[kind]

    async def main() -> Any:
        future, token = new_future(hooks, kind)
        assert hooks.lib.ovra_testing_future_pending(token) == 0  # lazy: nothing started yet
        task = asyncio.ensure_future(future)
        await asyncio.sleep(0)
        assert hooks.lib.ovra_testing_future_pending(token) == 1
        finish(hooks, token, bits, data, delay_us=1000)
        return await task

    assert asyncio.run(main()) == expected
    assert hooks.lib.ovra_testing_live_probes() == 0
    assert pending_wakeups() == 0


def test_a_failed_future_raises_with_its_text(hooks: Hooks) -> None:
    async def main() -> None:
        future, token = new_future(hooks, "buffer")
        task = asyncio.ensure_future(future)
        await asyncio.sleep(0)
        finish(hooks, token, data=b"Failed to convert arg 'response':\nx", fail=True)
        with pytest.raises(OvraError, match="Failed to convert arg 'response'"):
            await task

    asyncio.run(main())


def test_cancelling_the_task_cancels_and_frees_the_native_future(hooks: Hooks) -> None:
    async def main() -> int:
        future, token = new_future(hooks, "buffer")
        task = asyncio.ensure_future(future)
        await asyncio.sleep(0)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        # A result arriving afterwards is dropped without waking anyone.
        finish(hooks, token, data=b"late")
        await asyncio.sleep(0.01)
        return token

    token = asyncio.run(main())
    assert hooks.lib.ovra_testing_future_pending(token) == 0
    assert hooks.lib.ovra_testing_live_probes() == 0
    assert pending_wakeups() == 0


def test_a_future_dropped_before_its_first_poll_never_starts(hooks: Hooks) -> None:
    future, token = new_future(hooks, "u32")
    assert hooks.lib.ovra_testing_live_probes() == 1
    del future
    assert hooks.lib.ovra_testing_live_probes() == 0
    finish(hooks, token, bits=1)  # nobody to finish
