"""Native futures awaited from asyncio.

A native future is polled with one continuation function that lives for the whole process;
each poll passes a fresh number that names the waiting asyncio future. The library calls the
continuation from whatever thread finishes the work; the continuation hands the wake-up to the
waiting event loop with ``call_soon_threadsafe``. A number the library reports after its wait
was given up is simply unknown and ignored.
"""

from __future__ import annotations

import asyncio
import ctypes
import itertools
import threading
from collections.abc import Callable, Generator
from typing import Any, Generic, TypeVar

from ._buffers import check_status, fresh_status, take_bytes
from ._ffi import FUTURE_KINDS, Continuation, LoadedLibrary, PollResult

__all__ = ["NativeFuture", "pending_wakeups"]

T = TypeVar("T")

_lock = threading.Lock()
_waiting: dict[int, tuple[asyncio.AbstractEventLoop, asyncio.Future[int]]] = {}
_numbers = itertools.count(1)


def _set_poll_result(waiter: asyncio.Future[int], result: int) -> None:
    if not waiter.done():
        waiter.set_result(result)


def _continue(data: int, poll_result: int) -> None:
    with _lock:
        entry = _waiting.pop(data, None)
    if entry is None:
        return
    loop, waiter = entry
    try:
        loop.call_soon_threadsafe(_set_poll_result, waiter, poll_result)
    except RuntimeError:
        pass  # the loop is closed: nobody waits any more


#: The one continuation every poll uses; it must outlive every native future.
_CONTINUATION = Continuation(_continue)


def pending_wakeups() -> int:
    """How many polls are waiting for their continuation (for tests)."""
    with _lock:
        return len(_waiting)


class NativeFuture(Generic[T]):
    """One native future handle of result kind ``kind``, awaited once.

    ``convert`` turns the completed C value (bytes for the buffer kind, None for void) into the
    awaited result. The handle is freed exactly once: when the await ends, however it ends, or
    by :meth:`close` (also from the finaliser) when it is never awaited. Cancelling the awaiting
    task cancels the native future; the work it started goes on.
    """

    def __init__(
        self, native: LoadedLibrary, kind: str, handle: int, convert: Callable[[Any], T] = lambda v: v
    ) -> None:
        if kind not in FUTURE_KINDS:
            raise ValueError(f"unknown future kind {kind!r}")
        self._native = native
        self._kind = kind
        self._handle = handle
        self._convert = convert
        self._lock = threading.Lock()
        self._freed = False
        self._awaited = False
        lib = native.lib
        self._poll = getattr(lib, f"ovra_future_poll_{kind}")
        self._cancel = getattr(lib, f"ovra_future_cancel_{kind}")
        self._complete = getattr(lib, f"ovra_future_complete_{kind}")
        self._free = getattr(lib, f"ovra_future_free_{kind}")

    def __await__(self) -> Generator[Any, None, T]:
        return self._result().__await__()

    async def _result(self) -> T:
        if self._awaited:
            raise RuntimeError("a native future can be awaited only once")
        self._awaited = True
        loop = asyncio.get_running_loop()
        try:
            while await self._poll_once(loop) != PollResult.READY:
                pass
            status = fresh_status()
            raw = self._complete(self._handle, ctypes.byref(status))
            value = take_bytes(self._native, raw) if self._kind == "buffer" else raw
            check_status(self._native, status)
            return self._convert(value)
        except asyncio.CancelledError:
            self.cancel()
            raise
        finally:
            self.close()

    async def _poll_once(self, loop: asyncio.AbstractEventLoop) -> int:
        waiter: asyncio.Future[int] = loop.create_future()
        number = next(_numbers)
        with _lock:
            _waiting[number] = (loop, waiter)
        try:
            self._poll(self._handle, _CONTINUATION, number)
            return await waiter
        finally:
            with _lock:
                _waiting.pop(number, None)

    def cancel(self) -> None:
        """Give the result up (the native future then completes as cancelled)."""
        with self._lock:
            if not self._freed:
                self._cancel(self._handle)

    def close(self) -> None:
        """Free the handle now unless it was freed already."""
        with self._lock:
            if self._freed:
                return
            self._freed = True
        self._free(self._handle)

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 - interpreter shutdown may have torn ctypes down
            pass
