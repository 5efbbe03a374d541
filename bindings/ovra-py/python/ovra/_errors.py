"""The package's one exception type."""

from __future__ import annotations

__all__ = ["OvraError"]


class OvraError(Exception):
    """A failure reported by the Ovra library (an error status with its message text)."""
