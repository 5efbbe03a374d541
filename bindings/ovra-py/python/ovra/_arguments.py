"""Checks of the arguments the public API passes on to the library.

Each check returns the value in the form the caller encodes, or raises TypeError naming the
parameter and the type it expects ("name must be str, not int"), before anything is sent. The
checks of names and paths raise ValueError, naming the parameter, for a text UTF-8 cannot hold
(a lone surrogate, as ``os.fsdecode`` makes of undecodable bytes): the library would otherwise
get another name.
"""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import Any

__all__ = [
    "refusal",
    "require_items",
    "require_name",
    "require_names",
    "require_optional_path",
    "require_optional_text",
    "require_text",
    "require_text_list",
    "require_utf8",
]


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
