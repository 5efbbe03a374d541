"""The handle registry: Python objects the library holds, by the 64-bit handle it was given.

The library never looks inside a handle; it calls the callback table's ``free`` exactly once
for each handle it received, and the registry drops its reference to the object right then.
"""

from __future__ import annotations

import itertools
import threading
from dataclasses import dataclass
from typing import Any

__all__ = ["REGISTRY", "HandleRegistry", "RegistryCounts"]


@dataclass(frozen=True)
class RegistryCounts:
    """How many handles were made, released, are still held, and how many releases named a
    handle that was not held (a double free would show here)."""

    created: int
    released: int
    live: int
    unknown_releases: int


class HandleRegistry:
    """A thread-safe map from handles to objects; callbacks may arrive from any thread."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._objects: dict[int, Any] = {}
        self._next = itertools.count(1)
        self._created = 0
        self._released = 0
        self._unknown_releases = 0

    def insert(self, obj: Any) -> int:
        """Hold ``obj`` under a new handle (never 0) and return the handle."""
        with self._lock:
            handle = next(self._next)
            self._objects[handle] = obj
            self._created += 1
            return handle

    def get(self, handle: int) -> Any:
        """The object held under ``handle``; KeyError when none is."""
        with self._lock:
            return self._objects[handle]

    def clone(self, handle: int) -> int:
        """A new handle for the object held under ``handle``; 0 when none is."""
        with self._lock:
            obj = self._objects.get(handle)
            if obj is None:
                return 0
            new = next(self._next)
            self._objects[new] = obj
            self._created += 1
            return new

    def release(self, handle: int) -> None:
        """Drop the object held under ``handle``. Never raises."""
        with self._lock:
            obj = self._objects.pop(handle, None)
            if obj is None:
                self._unknown_releases += 1
            else:
                self._released += 1
        # The object's own clean-up, if any, runs outside the lock.
        del obj

    def objects(self) -> list[Any]:
        """A snapshot of the objects held now."""
        with self._lock:
            return list(self._objects.values())

    def counts(self) -> RegistryCounts:
        """The current counts."""
        with self._lock:
            return RegistryCounts(
                self._created, self._released, len(self._objects), self._unknown_releases
            )


#: The process-wide registry shared by every loaded library.
REGISTRY = HandleRegistry()
