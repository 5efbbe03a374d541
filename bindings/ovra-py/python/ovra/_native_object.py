"""What every host object that holds a native object through one handle has in common: the
handle under a lock, new references for calls, and closing (by :meth:`close`, a ``with`` or
``async with`` block, garbage collection, or interpreter exit)."""

from __future__ import annotations

import ctypes
import threading
import weakref
from types import TracebackType
from typing import ClassVar, TypeVar

from ._buffers import check_status, fresh_status
from ._errors import OvraError
from ._native import NativeLibrary

__all__ = ["NativeObject"]

_Object = TypeVar("_Object", bound="NativeObject")


class NativeObject:
    """Holds one reference to a native object of the kind ``_export_prefix`` names (its
    ``{prefix}_clone`` and ``{prefix}_free`` exports).

    A subclass calls :meth:`_start` first in its constructor and :meth:`_adopt` with the handle
    once the library made the object; :meth:`_new_reference` gives each call the reference it
    consumes. Objects not closed yet are listed in the subclass's ``_open`` set (weakly), for its
    exit hook.
    """

    _export_prefix: ClassVar[str]
    _kind: ClassVar[str]
    _open: ClassVar[weakref.WeakSet[NativeObject]]

    _native: NativeLibrary
    _lock: threading.Lock
    _handle: int

    def _start(self, native: NativeLibrary) -> None:
        self._native = native
        self._lock = threading.Lock()
        self._handle = 0

    def _adopt(self, handle: int) -> None:
        self._handle = handle
        self._open.add(self)

    def _new_reference(self) -> int:
        """A new reference to the native object, as a handle the receiver must consume or free.
        Raises OvraError once this object is closed."""
        with self._lock:
            if not self._handle:
                raise OvraError(f"the {self._kind} is closed")
            if self._native.host_shut_down:
                # Its answer could never wake the caller any more.
                raise OvraError(f"the interpreter is exiting: the {self._kind} takes no more requests")
            status = fresh_status()
            clone = getattr(self._native.lib, f"{self._export_prefix}_clone")
            handle = clone(self._handle, ctypes.byref(status))
        check_status(self._native, status)
        return int(handle)

    def close(self) -> None:
        """Release this object; returns None. Requests already sent are still carried out; later
        calls raise OvraError. Calling it again does nothing. Leaving a ``with`` or ``async
        with`` block closes the object too. See docs/agents.md#closing-and-interpreter-exit."""
        lock = getattr(self, "_lock", None)
        if lock is None:  # the constructor failed before there was anything to release
            return
        with lock:
            handle, self._handle = self._handle, 0
        self._open.discard(self)
        if handle:
            status = fresh_status()
            getattr(self._native.lib, f"{self._export_prefix}_free")(handle, ctypes.byref(status))
            check_status(self._native, status)

    @property
    def closed(self) -> bool:
        """True once :meth:`close` was called (or the block that held the object was left)."""
        return not self._handle

    def __enter__(self: _Object) -> _Object:
        return self

    def __exit__(
        self, exc_type: type[BaseException] | None, exc: BaseException | None, tb: TracebackType | None
    ) -> None:
        self.close()

    async def __aenter__(self: _Object) -> _Object:
        return self

    async def __aexit__(
        self, exc_type: type[BaseException] | None, exc: BaseException | None, tb: TracebackType | None
    ) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # noqa: BLE001 - interpreter shutdown may have torn ctypes down
            pass
