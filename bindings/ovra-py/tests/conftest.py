"""Shared fixtures: the test-hooks library, loaded beside the package's own library.

libovra_testing.so is the same binding as libovra.so plus ``ovra_testing_*`` exports that drive
host callbacks and futures directly. It is built only with the C++ tests (OVRA_BUILD_TESTS);
its path comes from ``OVRA_TESTING_LIBRARY`` or the build tree, and the tests that need it are
skipped when it is missing.
"""

from __future__ import annotations

import ctypes
import os
from pathlib import Path
from typing import Any

import pytest

from ovra import _ffi
from ovra._buffers import buffer_from, check_status, fresh_status, take_bytes
from ovra._handlers import HostedHandler
from ovra._native import NativeLibrary
from ovra._registry import REGISTRY

REPO = Path(__file__).resolve().parents[3]

KINDS = ["u8", "i8", "u16", "i16", "u32", "i32", "u64", "i64", "f32", "f64", "buffer", "void"]


def _testing_library_path() -> Path | None:
    named = os.environ.get("OVRA_TESTING_LIBRARY")
    candidates = [Path(named)] if named else []
    candidates.append(REPO / "build" / "bindings" / "ovra-py" / "libovra_testing.so")
    return next((c for c in candidates if c.is_file()), None)


class Hooks:
    """Typed calls of the ``ovra_testing_*`` exports, returning Python values."""

    def __init__(self, native: NativeLibrary) -> None:
        self.native = native
        lib = native.lib
        B, S, u64 = _ffi.Buffer, ctypes.POINTER(_ffi.CallStatus), ctypes.c_uint64
        sigs: dict[str, tuple[Any, list[Any]]] = {
            "ovra_testing_future_new": (u64, [ctypes.c_uint8, ctypes.POINTER(u64), S]),
            "ovra_testing_future_pending": (ctypes.c_int8, [u64]),
            "ovra_testing_future_finish": (None, [u64, u64, B, ctypes.c_int8, ctypes.c_uint32]),
            "ovra_testing_live_probes": (ctypes.c_int64, []),
            "ovra_testing_llm_complete": (B, [u64, B, B, B, S]),
            "ovra_testing_llm_provider": (B, [u64, B, B, S]),
            "ovra_testing_tool_execute": (B, [u64, B, B, B, B, B, S]),
            "ovra_testing_memories": (B, [u64, B, B, u64, S]),
            "ovra_testing_on_step": (None, [u64, B, S]),
            "ovra_testing_loop_run": (B, [u64, B, S]),
            "ovra_testing_release": (None, [ctypes.c_uint8, u64]),
        }
        for name, (restype, argtypes) in sigs.items():
            func = getattr(lib, name)
            func.restype, func.argtypes = restype, argtypes
        self.lib = lib

    def buf(self, data: bytes | str) -> _ffi.Buffer:
        return buffer_from(self.native, data.encode() if isinstance(data, str) else data)

    def call(self, name: str, *args: Any) -> bytes | None:
        """Call a hook whose last argument is the status; raise OvraError on failure."""
        status = fresh_status()
        result = getattr(self.lib, name)(*args, ctypes.byref(status))
        data = take_bytes(self.native, result) if isinstance(result, _ffi.Buffer) else result
        check_status(self.native, status)
        return data


@pytest.fixture(scope="session")
def hooks() -> Hooks:
    path = _testing_library_path()
    if path is None:
        pytest.skip("libovra_testing.so is not built (configure with -DOVRA_BUILD_TESTS=ON)")
    return Hooks(NativeLibrary(str(path)))


@pytest.fixture
def host() -> Any:
    """Registers a handler under a new handle: ``host(handler) -> handle``."""

    def register(handler: Any) -> int:
        return REGISTRY.insert(HostedHandler(handler))

    return register
