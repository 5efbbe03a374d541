"""Checks of the arguments the public API passes on to the library.

Each check returns the value in the form the caller encodes, or raises TypeError naming the
parameter and the type it expects ("name must be str, not int"), before anything is sent. The
checks of names and paths raise ValueError, naming the parameter, for a text UTF-8 cannot hold
(a lone surrogate, as ``os.fsdecode`` makes of undecodable bytes): the library would otherwise
get another name. The check of a value written as JSON raises ValueError, naming it, for a value
JSON cannot hold or the library would refuse to read.
"""

from __future__ import annotations

import itertools
import json
import os
import re
from collections.abc import Iterable
from typing import Any

__all__ = [
    "JSON_LEVELS",
    "json_levels",
    "refusal",
    "require_items",
    "require_json_text",
    "require_name",
    "require_names",
    "require_optional_path",
    "require_optional_text",
    "require_text",
    "require_text_list",
    "require_utf8",
]

#: Levels of nested arrays and objects the library reads in one JSON text (tool parameters, a
#: task or workflow definition, a start request): its reader refuses the next level with
#: "recursion limit exceeded". A value the library gets wrapped in a text of its own (the start
#: input inside the request object) has as many levels fewer.
JSON_LEVELS = 127

# What is left of JSON text once its strings are taken out is numbers, literals, punctuation
# and the brackets whose nesting counts.
_JSON_STRING = re.compile(r'"[^"\\]*(?:\\.[^"\\]*)*"')
_NOT_A_BRACKET = re.compile(r"[^\[\]{}]+")


def refusal(name: str, expected: str, value: object) -> TypeError:
    """The TypeError for parameter ``name`` given ``value`` where ``expected`` was due."""
    return TypeError(f"{name} must be {expected}, not {type(value).__name__}")


def require_text(value: object, name: str) -> str:
    """``value`` when it is a str."""
    if not isinstance(value, str):
        raise refusal(name, "str", value)
    return value


def require_optional_text(value: object, name: str) -> str | None:
    """``value`` when it is a str or None."""
    if value is not None and not isinstance(value, str):
        raise refusal(name, "str or None", value)
    return value


def require_utf8(text: str, name: str) -> str:
    """``text`` when UTF-8 can hold it, that is when it has no lone surrogate."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError as error:
        raise ValueError(
            f"{name} cannot be written as UTF-8: it holds the lone surrogate {text[error.start]!r}"
            f" at index {error.start}"
        ) from None
    return text


def require_name(value: object, name: str) -> str:
    """``value`` when it is a str that UTF-8 can hold: a text that names something (an agent,
    a session, a tool, a run ...), which the library must get exactly."""
    return require_utf8(require_text(value, name), name)


def require_optional_path(value: object, name: str) -> str | None:
    """The text of ``value`` when it is a str or an ``os.PathLike`` giving one, and UTF-8 can
    hold it; None for None."""
    if value is None:
        return None
    if isinstance(value, str | os.PathLike):
        path = os.fspath(value)
        if isinstance(path, str):
            return require_utf8(path, name)
    raise refusal(name, "str, os.PathLike[str] or None", value)


def require_items(value: object, name: str, expected: str) -> list[Any]:
    """The items of ``value``, an iterable that is not a str or bytes; ``expected`` describes
    it in the TypeError ("a sequence of str")."""
    if isinstance(value, str | bytes | bytearray) or not isinstance(value, Iterable):
        raise refusal(name, expected, value)
    return list(value)


def require_text_list(value: object, name: str) -> list[str]:
    """The texts of ``value``, an iterable of str that is not itself a str."""
    texts = require_items(value, name, "a sequence of str")
    for index, item in enumerate(texts):
        require_text(item, f"{name}[{index}]")
    return texts


def require_names(value: object, name: str) -> list[str]:
    """The texts of ``value``, an iterable of names (str that UTF-8 can hold)."""
    texts = require_text_list(value, name)
    for index, text in enumerate(texts):
        require_utf8(text, f"{name}[{index}]")
    return texts


def json_levels(text: str) -> int:
    """How many levels of arrays and objects the JSON text ``text`` nests (0 for a scalar)."""
    brackets = _NOT_A_BRACKET.sub("", _JSON_STRING.sub("", text))
    return max(itertools.accumulate(1 if b in "[{" else -1 for b in brackets), default=0)


def require_json_text(value: object, name: str, *, levels: int = JSON_LEVELS) -> str:
    """The JSON text of ``value``, which the library reads where it nests at most ``levels``
    levels of arrays and objects. Raises ValueError for what JSON cannot hold (NaN, the
    infinities, a container inside itself) or a value nested deeper than ``levels``, and
    TypeError for a value of a type JSON has no form for (a set, an object), each naming
    ``name``."""
    too_deep = ValueError(f"{name} cannot be written as JSON: it is nested more than {levels} levels deep")
    try:
        text = json.dumps(value, ensure_ascii=False, allow_nan=False)
    except RecursionError:
        raise too_deep from None
    except ValueError as error:
        raise ValueError(f"{name} cannot be written as JSON: {error}") from None
    except TypeError as error:
        raise TypeError(f"{name} cannot be written as JSON: {error}") from None
    if json_levels(text) > levels:
        raise too_deep
    return text
