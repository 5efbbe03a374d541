"""JSON texts the package writes for the library to read, refused at once when it could not.

The library's reader takes at most :data:`JSON_LEVELS` levels of arrays and objects in one
text. A value is measured before it is written, by a walk that keeps its own stack: nothing
recurses into a value that is too deep, so one nested a hundred thousand levels is refused with
the same ValueError in any thread, however small its stack. Only then does ``json.dumps`` write
it; a RecursionError it raises then is the caller's stack running out, and propagates as it is.
"""

from __future__ import annotations

import json
from collections.abc import Iterator, Sequence
from typing import Any

__all__ = ["JSON_LEVELS", "require_json_text"]

#: Levels of nested arrays and objects the library reads in one JSON text (tool parameters, a
#: task or workflow definition, a start request, a handler's reply): its reader refuses the next
#: level with "recursion limit exceeded". A value the library gets wrapped in a text of its own
#: (the start input inside the request object) has as many levels fewer.
JSON_LEVELS = 127

# What json.dumps writes as an array or an object: these types and their subclasses.
_CONTAINERS = (dict, list, tuple)
# Types json.dumps writes as a scalar, skipped by the walk before anything else is asked of them.
_SCALARS = frozenset({str, int, float, bool, type(None)})


def _subclass_members(container: Any) -> Sequence[Any] | None:
    """What json.dumps writes inside ``container``, of a subclass of dict, list or tuple: for a
    dict, nothing when its stored size is 0, else the second member of each pair its
    ``items()`` lists; for a list or tuple, what iterating it gives. Read in one step, as
    json.dumps reads them.

    None when they cannot be read (the subclass's code raises ValueError or TypeError, or a pair
    is not a 2-tuple): json.dumps reaches this container next and fails on it with its own error.
    """
    try:
        if not issubclass(type(container), dict):
            return list(container)
        if not dict.__len__(container):
            return ()
        pairs = list(container.items())
    except (TypeError, ValueError):
        return None
    values: list[Any] = []
    for pair in pairs:
        if not (issubclass(type(pair), tuple) and tuple.__len__(pair) == 2):
            return None
        values.append(tuple.__getitem__(pair, 1))
    return values


def _nesting_fault(value: object, levels: int) -> str | None:
    """None when json.dumps would write ``value`` with at most ``levels`` levels of arrays and
    objects; else why JSON cannot hold it at that depth.

    A depth-first walk over what json.dumps writes, in the order it writes it, which stops at
    the first container one level past ``levels``, so it takes at most ``levels`` entries of
    stack. As json.dumps does, it reads each container's members in one step (another thread's
    change to a dict cannot break it halfway) and finds a container inside itself the first time
    it meets one that is already on its path.
    """
    too_deep = f"it is nested more than {levels} levels deep"
    path: dict[int, Any] = {}  # the containers entered, by id, outermost first
    members: list[Iterator[Any]] = [iter((value,))]
    while members:
        deepest = len(path) >= levels  # a container met now is one level too many
        for item in members[-1]:
            kind = type(item)
            if kind in _SCALARS:
                continue
            if kind is list or kind is tuple:
                inner: Sequence[Any] | None = item
            elif kind is dict:
                inner = [*item.values()]
            elif issubclass(kind, _CONTAINERS):
                inner = _subclass_members(item)
                if inner is None:
                    return None
            else:
                continue
            if not inner:  # written as [] or {}: a level, but nothing inside
                if deepest:
                    return too_deep
                continue
            if id(item) in path:
                return "Circular reference detected"
            if deepest:
                return too_deep
            path[id(item)] = item
            members.append(iter(inner))
            break
        else:
            members.pop()
            if path:
                path.popitem()  # the innermost: a dict pops what it took in last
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
