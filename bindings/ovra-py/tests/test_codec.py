"""The serialised forms on the Python side match the library's."""

from __future__ import annotations

import pytest

from ovra import ExecutionStep, MemoryEntry, MemoryKind, OvraError, RunTrace
from ovra._codec import (
    decode_memory_entries,
    decode_run_trace,
    encode_memory_entries,
    encode_optional_text,
    encode_text_list,
)

WORKED_EXAMPLE = bytes.fromhex(
    "00000002 6F6B 00000001 0000000000000001 00000003 416374 00000009 746F6F6C5F63616C6C 00000001 78"
)


def test_worked_example_decodes_to_the_trace() -> None:
    assert len(WORKED_EXAMPLE) == 43
    assert decode_run_trace(WORKED_EXAMPLE) == RunTrace("ok", (ExecutionStep(1, "Act", "tool_call", "x"),))


@pytest.mark.parametrize(
    "data, message",
    [
        (b"", "not enough bytes remaining in buffer (0 < 4)"),
        (WORKED_EXAMPLE + b"\x00", "junk data left in buffer after lifting (count: 1)"),
        (b"\xff\xff\xff\xff", "out of range integral type conversion attempted"),
    ],
)
def test_decoding_failures(data: bytes, message: str) -> None:
    with pytest.raises(OvraError, match=message.replace("(", r"\(").replace(")", r"\)")):
        decode_run_trace(data)


def test_memory_entries_round_trip_with_extreme_values() -> None:
    entries = [MemoryEntry("i", "é", MemoryKind.PREFERENCE, 0.5, 2**64 - 1), MemoryEntry("j", "", MemoryKind.RECENT)]
    assert decode_memory_entries(encode_memory_entries(entries)) == entries


def test_lists_and_optional_texts() -> None:
    assert encode_text_list([]) == b"\x00\x00\x00\x00"
    assert encode_text_list(["hé"]) == b"\x00\x00\x00\x01\x00\x00\x00\x03h\xc3\xa9"
    assert encode_optional_text(None) == b"\x00"
    assert encode_optional_text("a") == b"\x01\x00\x00\x00\x01a"
