"""Keeping a Python thread state on a library thread from one callback to the next.

A callback arriving on a thread Python did not start gets a thread state made on entry and
destroyed on return, frame stack included (mapped and unmapped every time). An agent's worker
calls back for every model call, tool call and memory operation, so the trampolines keep the
state of the thread that calls them alive between callbacks, and let it go when that thread
releases a handler: a worker releases its handlers as the last thing before it ends, so no state
outlives its thread.
"""

from __future__ import annotations

import ctypes
import threading

__all__ = ["keep_thread_state", "release_kept_thread_state"]

# PyGILState_Ensure's answer meaning "the caller held the lock already": releasing with it only
# drops the count, never the lock.
_GIL_WAS_HELD = 0

_ensure = ctypes.pythonapi.PyGILState_Ensure
_ensure.argtypes = []
_ensure.restype = ctypes.c_int
_release = ctypes.pythonapi.PyGILState_Release
_release.argtypes = [ctypes.c_int]
_release.restype = None

# Per thread state, so it lives exactly as long as the state it marks.
_kept = threading.local()


def keep_thread_state() -> None:
    """Keep the calling thread's state after the running callback returns (once per thread)."""
    if not getattr(_kept, "held", False):
        _ensure()
        _kept.held = True


def release_kept_thread_state() -> None:
    """Let the calling thread's state go when the running callback returns, if it was kept."""
    if getattr(_kept, "held", False):
        _kept.held = False
        _release(_GIL_WAS_HELD)
