"""The serialised form of values inside buffers: big-endian integers, IEEE 754 floats, texts
and lists with a signed 32-bit length, optional values with a tag byte, enums from 1."""

from __future__ import annotations

import re
import struct
from collections.abc import Callable, Iterable
from typing import TypeVar

from ._errors import OvraError
from ._records import ExecutionStep, MemoryEntry, MemoryKind, RunTrace, ToolSpec

__all__ = [
    "Reader",
    "Writer",
    "decode_execution_step",
    "decode_memory_entries",
    "decode_run_trace",
    "encode_memory_entries",
    "encode_optional_text",
    "encode_text_list",
    "encode_tool_specs",
    "bytes_text",
    "text_bytes",
]

T = TypeVar("T")
_MAX_LENGTH = 2**31 - 1
_LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def text_bytes(text: str) -> bytes:
    """The UTF-8 bytes of ``text``; a lone surrogate, which UTF-8 cannot hold, becomes U+FFFD.
    Names never get here with one: their checks refuse it (``require_name``)."""
    try:
        return text.encode("utf-8")
    except UnicodeEncodeError:
        return _LONE_SURROGATE.sub("\ufffd", text).encode("utf-8")


def bytes_text(data: bytes) -> str:
    """The text of UTF-8 bytes from the library; a byte sequence that is not UTF-8 becomes
    U+FFFD."""
    return data.decode("utf-8", errors="replace")


class Writer:
    """Builds one serialised value."""

    def __init__(self) -> None:
        self._parts: list[bytes] = []

    def u8(self, value: int) -> None:
        """One byte."""
        self._parts.append(struct.pack(">B", value))

    def i32(self, value: int) -> None:
        """A signed 32-bit integer."""
        self._parts.append(struct.pack(">i", value))

    def u32(self, value: int) -> None:
        """An unsigned 32-bit integer."""
        self._parts.append(struct.pack(">I", value))

    def u64(self, value: int) -> None:
        """An unsigned 64-bit integer."""
        self._parts.append(struct.pack(">Q", value))

    def f32(self, value: float) -> None:
        """A 32-bit float."""
        self._parts.append(struct.pack(">f", value))

    def count(self, value: int) -> None:
        """A length or item count; raises OvraError above 2**31 - 1."""
        if value > _MAX_LENGTH:
            raise OvraError(f"cannot encode a length of {value} (at most {_MAX_LENGTH})")
        self.i32(value)

    def text(self, value: str) -> None:
        """A text: its UTF-8 byte length, then the bytes."""
        data = text_bytes(value)
        self.count(len(data))
        self._parts.append(data)

    def list(self, items: Iterable[T], write_item: Callable[[Writer, T], None]) -> None:
        """A list: the item count, then each item."""
        materialised = list(items)
        self.count(len(materialised))
        for item in materialised:
            write_item(self, item)

    def getvalue(self) -> bytes:
        """The bytes written so far."""
        return b"".join(self._parts)


class Reader:
    """Reads one serialised value; every read checks that enough bytes remain."""

    def __init__(self, data: bytes) -> None:
        self._data = memoryview(data)
        self._offset = 0

    def _take(self, n: int) -> memoryview:
        remaining = len(self._data) - self._offset
        if remaining < n:
            raise OvraError(f"not enough bytes remaining in buffer ({remaining} < {n})")
        out = self._data[self._offset : self._offset + n]
        self._offset += n
        return out

    def u64(self) -> int:
        """An unsigned 64-bit integer."""
        return int(struct.unpack(">Q", self._take(8))[0])

    def i32(self) -> int:
        """A signed 32-bit integer."""
        return int(struct.unpack(">i", self._take(4))[0])

    def text(self) -> str:
        """A text; bytes that are not UTF-8 become U+FFFD."""
        length = self.i32()
        if length < 0:
            raise OvraError("out of range integral type conversion attempted")
        return bytes_text(bytes(self._take(length)))

    def list(self, read_item: Callable[[Reader], T]) -> list[T]:
        """A list of items read by ``read_item``."""
        count = self.i32()
        if count < 0:
            raise OvraError("out of range integral type conversion attempted")
        return [read_item(self) for _ in range(count)]

    def finish(self) -> None:
        """Raise unless every byte was read."""
        left = len(self._data) - self._offset
        if left:
            raise OvraError(f"junk data left in buffer after lifting (count: {left})")


def _write_tool_spec(w: Writer, spec: ToolSpec) -> None:
    w.text(spec.name)
    w.text(spec.description)
    w.text(spec.parameters_json)


def _write_memory_entry(w: Writer, entry: MemoryEntry) -> None:
    w.text(entry.id)
    w.text(entry.content)
    w.i32(int(MemoryKind(entry.kind)))
    w.f32(entry.score)
    w.u64(entry.timestamp_ns)


def encode_tool_specs(specs: Iterable[ToolSpec]) -> bytes:
    """A list of ``OvraToolSpec`` records."""
    w = Writer()
    w.list(specs, _write_tool_spec)
    return w.getvalue()


def encode_memory_entries(entries: Iterable[MemoryEntry]) -> bytes:
    """A list of ``OvraMemoryEntry`` records (a recall answer)."""
    w = Writer()
    w.list(entries, _write_memory_entry)
    return w.getvalue()


def encode_text_list(texts: Iterable[str]) -> bytes:
    """A list of texts."""
    w = Writer()
    w.list(texts, Writer.text)
    return w.getvalue()


def encode_optional_text(text: str | None) -> bytes:
    """An optional text: tag 0, or tag 1 and the text."""
    w = Writer()
    if text is None:
        w.u8(0)
    else:
        w.u8(1)
        w.text(text)
    return w.getvalue()


def _read_step(r: Reader) -> ExecutionStep:
    return ExecutionStep(index=r.u64(), phase=r.text(), kind=r.text(), detail=r.text())


def _whole(data: bytes, read: Callable[[Reader], T]) -> T:
    r = Reader(data)
    value = read(r)
    r.finish()
    return value


def decode_execution_step(data: bytes) -> ExecutionStep:
    """One ``OvraExecutionStep`` record filling the whole of ``data``."""
    return _whole(data, _read_step)


def decode_run_trace(data: bytes) -> RunTrace:
    """One ``OvraRunTrace`` record filling the whole of ``data``."""
    return _whole(data, lambda r: RunTrace(output=r.text(), steps=tuple(r.list(_read_step))))


def decode_memory_entries(data: bytes) -> list[MemoryEntry]:
    """A list of ``OvraMemoryEntry`` records filling the whole of ``data``."""

    def read_entry(r: Reader) -> MemoryEntry:
        id_, content = r.text(), r.text()
        kind = r.i32()
        if not 1 <= kind <= 4:
            raise OvraError(f"Invalid OvraMemoryKind enum value: {kind}")
        score = float(struct.unpack(">f", r._take(4))[0])
        return MemoryEntry(id_, content, MemoryKind(kind), score, r.u64())

    return _whole(data, lambda r: r.list(read_entry))
