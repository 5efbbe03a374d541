"""Turning on the library's log output."""

from __future__ import annotations

import ctypes

from ._arguments import require_optional_text
from ._buffers import buffer_from, check_status, fresh_status
from ._codec import text_bytes

__all__ = ["init_logger"]


def init_logger(level: str | None = None) -> None:
    """Turn on the library's log lines on standard output, for the whole process.

    The filter is the environment variable ``OVRA_LOG`` when it is set and every
    comma-separated directive in it reads (an empty value logs nothing); otherwise ``level``:
    comma-separated directives such as ``"info"`` or ``"warn,brevolt::agent=debug"``, each
    unreadable one reported on standard error and skipped. ``None`` means ``"info"``. Set
    ``NO_COLOR`` to a non-empty value for lines without colour. Only the first call in a
    process takes effect; later calls change nothing. Returns None; raises TypeError when
    ``level`` is neither a str nor None. See docs/agents.md#logging.
    """
    from ._native import default_library

    level = require_optional_text(level, "level")
    native = default_library()
    status = fresh_status()
    native.lib.ovra_init_logger(buffer_from(native, text_bytes("info" if level is None else level)),
                                ctypes.byref(status))
    check_status(native, status)
