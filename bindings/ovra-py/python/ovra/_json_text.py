"""JSON texts the package writes for the library to read, refused at once when it could not.

The library's reader takes at most :data:`JSON_LEVELS` levels of arrays and objects in one
text. A value is measured before it is written, by a walk that keeps its own stack: nothing
recurses into a value that is too deep, so one nested a hundred thousand levels is refused with
the same ValueError in any thread, however small its stack. Only then does ``json.dumps`` write
it; a RecursionError it raises then is the caller's stack running out, and propagates as it is.
"""

from __future__ import annotations

import json
from collections.abc import Iterator
from typing import Any

__all__ = ["JSON_LEVELS", "require_json_text"]

#: Levels of nested arrays and objects the library reads in one JSON text (tool parameters, a
#: task or workflow definition, a start request, a handler's reply): its reader refuses the next
#: level with "recursion limit exceeded". A value the library gets wrapped in a text of its own
#: (the start input inside the request object) has as many levels fewer.
JSON_LEVELS = 127

# What json.dumps writes as an array or an object: these types and their subclasses.
_CONTAINERS = (dict, list, tuple)


def _nesting_fault(value: object, levels: int) -> str | None:
    """None when ``value`` nests at most ``levels`` levels of arrays and objects; else why
    JSON cannot hold it at that depth.

    A depth-first walk in the order json.dumps writes, which stops at the first container one
    level past ``levels``, so it takes at most ``levels`` entries of stack. A container inside
    itself is found there too: the walk goes round its loop until it is that deep, and then the
    path it took holds a container twice.
    """
    if not isinstance(value, _CONTAINERS):
        return None
    path: list[Any] = []  # the containers entered, outermost first
    iterators: list[Iterator[Any]] = [iter((value,))]
    while iterators:
        for item in iterators[-1]:
            if not isinstance(item, _CONTAINERS):
                continue
            if len(path) >= levels:
                if len({id(container) for container in (*path, item)}) <= len(path):
                    return "Circular reference detected"
                return f"it is nested more than {levels} levels deep"
            if item:
                path.append(item)
                iterators.append(iter(item.values() if isinstance(item, dict) else item))
                break
        else:
            iterators.pop()
            if path:
                path.pop()
    return None


def require_json_text(value: object, name: str, *, levels: int = JSON_LEVELS) -> str:
    """The compact JSON text of ``value`` (non-ASCII characters kept as they are), which the
    library reads where it nests at most ``levels`` levels of arrays and objects.

    Raises ValueError for what JSON cannot hold (NaN, the infinities, a container inside
    itself) or a value nested deeper than ``levels``, and TypeError for a value of a type JSON
    has no form for (a set, an object), each naming ``name``: "{name} cannot be written as
    JSON: {why}".
    """
    fault = _nesting_fault(value, levels)
    if fault is not None:
        raise ValueError(f"{name} cannot be written as JSON: {fault}")
    try:
        return json.dumps(value, ensure_ascii=False, allow_nan=False, separators=(",", ":"))
    except ValueError as error:
        raise ValueError(f"{name} cannot be written as JSON: {error}") from None
    except TypeError as error:
        raise TypeError(f"{name} cannot be written as JSON: {error}") from None
