"""Moving bytes in and out of library buffers, and reading call statuses."""

from __future__ import annotations

import ctypes
from typing import cast

from ._codec import bytes_text
from ._errors import OvraError
from ._ffi import Buffer, Bytes, CallStatus, LoadedLibrary, StatusCode

__all__ = [
    "buffer_from",
    "check_status",
    "fresh_status",
    "read_buffer",
    "take_bytes",
]

_MAX_FROM_BYTES = 2**31 - 1


def fresh_status() -> CallStatus:
    """A call status set to code OK with an empty message, as every call expects."""
    return CallStatus(StatusCode.OK, Buffer(0, 0, None))


def read_buffer(buffer: Buffer) -> bytes:
    """A copy of the bytes in use of ``buffer`` (which stays as it is)."""
    if not buffer.data or buffer.len == 0:
        return b""
    return ctypes.string_at(buffer.data, buffer.len)


def take_bytes(native: LoadedLibrary, buffer: Buffer) -> bytes:
    """Copy the bytes out of a buffer the library handed over, then release it."""
    try:
        return read_buffer(buffer)
    finally:
        if buffer.data:
            native.lib.ovra_buffer_free(buffer, ctypes.byref(fresh_status()))


def buffer_from(native: LoadedLibrary, data: bytes) -> Buffer:
    """A new library buffer holding a copy of ``data``; the receiver (the library, or the
    library reading a callback's answer) releases it."""
    if not data:
        return Buffer(0, 0, None)
    if len(data) > _MAX_FROM_BYTES:
        # ovra_buffer_from_bytes takes a 32-bit length: allocate and copy instead.
        status = fresh_status()
        out = native.lib.ovra_buffer_alloc(len(data), ctypes.byref(status))
        check_status(native, status)
        ctypes.memmove(out.data, data, len(data))
        return cast(Buffer, out)
    raw = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    status = fresh_status()
    out = native.lib.ovra_buffer_from_bytes(Bytes(len(data), raw), ctypes.byref(status))
    check_status(native, status)
    return cast(Buffer, out)


def check_status(native: LoadedLibrary, status: CallStatus) -> None:
    """Raise :class:`OvraError` with the status message when the code is not OK.

    The message buffer is released either way.
    """
    code = status.code
    message = bytes_text(take_bytes(native, status.message))
    status.message = Buffer(0, 0, None)
    if code == StatusCode.OK:
        return
    if code == StatusCode.CANCELLED:
        raise OvraError(message or "the call was cancelled")
    raise OvraError(message or f"the library reported failure code {code}")
