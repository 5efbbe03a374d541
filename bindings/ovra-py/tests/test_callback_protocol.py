"""The call protocol of host callbacks at the level of the C tables, through the library.

A host written with raw ctypes tables answers each way the protocol allows: codes 1, 2 and 7,
a buffer that breaks the buffer rules, recall answers that do not decode. The library must turn
each into the fault that ends the calling worker, with its fixed text; the hooks library
reports that fault as the status of the hook call. The package's own tables are registered
again afterwards.
"""

from __future__ import annotations

import ctypes
import subprocess
import sys
import textwrap
from collections.abc import Iterator
from typing import Any

import pytest

from ovra import MemoryEntry, MemoryKind, OvraError
from ovra import _ffi
from ovra._buffers import buffer_from, take_bytes
from ovra._codec import encode_memory_entries, encode_text_list
from ovra._ffi import StatusCode

from conftest import Hooks


class RawHost:
    """Tables whose methods answer with ``code``, ``message`` and ``result`` (bytes, or
    "broken" for a buffer that breaks the rules), counting frees per handle."""

    def __init__(self, hooks: Hooks) -> None:
        self.hooks = hooks
        self.code: int = StatusCode.OK
        self.message = b""
        self.result: bytes | str = b""
        self.frees: dict[int, int] = {}
        self._broken_byte = (ctypes.c_uint8 * 1)()
        free = _ffi.FreeFn(lambda handle: self.frees.__setitem__(handle, self.frees.get(handle, 0) + 1))
        clone = _ffi.CloneFn(lambda handle: 0)
        self.llm = _ffi.LlmHandlerVTable(free, clone, _ffi.LlmCompleteFn(self._with_result(3)))
        self.memory = _ffi.MemoryHandlerVTable(
            free,
            clone,
            _ffi.MemoryRecordFn(self._without_result(4)),
            _ffi.MemoryRecallFn(self._recall),
            _ffi.MemorySessionFn(self._without_result(2)),
            _ffi.MemorySessionFn(self._without_result(2)),
        )

    def _release(self, *buffers: Any) -> None:
        for b in buffers:
            take_bytes(self.hooks.native, b)

    def _answer(self, ret: Any, status: Any) -> None:
        status[0].code = self.code
        if self.message:
            status[0].message = buffer_from(self.hooks.native, self.message)
        if ret:
            if self.result == "broken":
                ret[0] = _ffi.Buffer(1, 5, ctypes.cast(self._broken_byte, ctypes.POINTER(ctypes.c_uint8)))
            else:
                assert isinstance(self.result, bytes)
                ret[0] = buffer_from(self.hooks.native, self.result)

    def _with_result(self, texts: int) -> Any:
        def method(handle: int, *args: Any) -> None:
            self._release(*args[:texts])
            self._answer(args[texts], args[texts + 1])

        return method

    def _without_result(self, texts: int) -> Any:
        def method(handle: int, *args: Any) -> None:
            self._release(*args[:texts])
            self._answer(None, args[texts + 1])

        return method

    def _recall(self, handle: int, memory: Any, session: Any, query: Any, limit: int, ret: Any, status: Any) -> None:
        self._release(memory, session, query)
        self._answer(ret, status)

    def register(self) -> None:
        lib = self.hooks.lib
        lib.ovra_register_llm_handler(ctypes.byref(self.llm))
        lib.ovra_register_memory_handler(ctypes.byref(self.memory))


@pytest.fixture
def raw(hooks: Hooks) -> Iterator[RawHost]:
    host = RawHost(hooks)
    host.register()
    try:
        yield host
    finally:
        hooks.native.callbacks.register()


def complete(hooks: Hooks, handle: int) -> bytes | None:
    return hooks.call(
        "ovra_testing_llm_complete", handle, hooks.buf("m"), hooks.buf("[]"), hooks.buf("[]")
    )


def recall(hooks: Hooks, handle: int) -> bytes | None:
    return hooks.call("ovra_testing_memories", handle, hooks.buf(encode_text_list(["a"])), hooks.buf("q"), 3)


ENTRY = encode_memory_entries([MemoryEntry("i", "c", MemoryKind.RECENT, 1.0, 9)])
KIND_5 = ENTRY[:-16] + b"\x00\x00\x00\x05" + ENTRY[-12:]

CASES = [
    # (answer code, message, result, call, expected fault text or result)
    (
        "code 1",
        StatusCode.DECLARED_ERROR,
        b"ignored",
        b"",
        complete,
        "Callback interface method returned unexpected error",
    ),
    ("code 2", StatusCode.FAILURE, b"boom", b"", complete, "Callback interface failure: boom"),
    ("code 7", 7, b"boom", b"", complete, "Callback interface failure: boom"),
    (
        "broken result buffer",
        0,
        b"",
        "broken",
        complete,
        "Callback interface failure: the returned buffer breaks the buffer rules (null data with a "
        "non-zero capacity or length, or a length above the capacity)",
    ),
    ("empty text result", 0, b"", b"", complete, b""),
    ("empty recall", 0, b"", b"", recall, "Callback interface failure: not enough bytes remaining in buffer (0 < 4)"),
    ("recall kind 5", 0, b"", KIND_5, recall, "Callback interface failure: Invalid OvraMemoryKind enum value: 5"),
    (
        "recall with spare bytes",
        0,
        b"",
        ENTRY + b"xyz",
        recall,
        "Callback interface failure: junk data left in buffer after lifting (count: 3)",
    ),
]


@pytest.mark.parametrize("name, code, message, result, call, expected", CASES, ids=[c[0] for c in CASES])
def test_answers_become_the_specified_faults(
    hooks: Hooks, raw: RawHost, name: str, code: int, message: bytes, result: Any, call: Any, expected: Any
) -> None:
    raw.code, raw.message, raw.result = code, message, result
    handle = 1000 + len(raw.frees)
    if isinstance(expected, bytes):
        assert call(hooks, handle) == expected
    else:
        with pytest.raises(OvraError) as failure:
            call(hooks, handle)
        assert str(failure.value) == expected
    # Released exactly once, whatever the answer was.
    assert raw.frees == {handle: 1}


def test_calls_and_releases_without_registered_tables(hooks: Hooks) -> None:
    """In a process that registered nothing, a call faults and a release is skipped with one
    line on standard error."""
    script = textwrap.dedent(
        f"""
        import ctypes
        from ovra import _ffi
        lib = ctypes.CDLL({hooks.native.path!r})
        _ffi.declare(lib)
        status = _ffi.CallStatus()
        f = lib.ovra_testing_llm_complete
        f.restype = _ffi.Buffer
        f.argtypes = [ctypes.c_uint64, _ffi.Buffer, _ffi.Buffer, _ffi.Buffer, ctypes.POINTER(_ffi.CallStatus)]
        empty = _ffi.Buffer(0, 0, None)
        f(7, empty, empty, empty, ctypes.byref(status))
        print(status.code, ctypes.string_at(status.message.data, status.message.len).decode())
        """
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout == (
        "2 the callback table of OvraLlmHandler was never registered; this is a defect in the binding layer\n"
    )
    assert result.stderr == "ovra: cannot release OvraLlmHandler handle 7: its callback table was never registered\n"
