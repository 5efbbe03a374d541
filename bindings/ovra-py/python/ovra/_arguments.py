"""Checks of the arguments the public API passes on to the library.

Each check returns the value in the form the caller encodes, or raises TypeError naming the
parameter and the type it expects ("name must be str, not int"), before anything is sent; the
check of a value written as JSON raises ValueError, naming it, for a value JSON cannot hold.
"""

from __future__ import annotations

import json
import os
from collections.abc import Iterable
from typing import Any

__all__ = [
    "refusal",
    "require_items",
    "require_json_text",
    "require_optional_path",
    "require_optional_text",
    "require_text",
    "require_text_list",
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


def require_optional_path(value: object, name: str) -> str | None:
    """The text of ``value`` when it is a str or an ``os.PathLike`` giving one; None for None."""
    if value is None:
        return None
    if isinstance(value, str | os.PathLike):
        path = os.fspath(value)
        if isinstance(path, str):
            return path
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


def require_json_text(value: object, name: str) -> str:
    """The JSON text of ``value``. Raises ValueError for what JSON cannot hold (NaN, the
    infinities, a container inside itself) or a value nested too deeply to write, and TypeError
    for a value of a type JSON has no form for (a set, an object), each naming ``name``."""
    try:
        return json.dumps(value, ensure_ascii=False, allow_nan=False)
    except RecursionError:
        raise ValueError(f"{name} cannot be written as JSON: it is nested too deeply") from None
    except ValueError as error:
        raise ValueError(f"{name} cannot be written as JSON: {error}") from None
    except TypeError as error:
        raise TypeError(f"{name} cannot be written as JSON: {error}") from None
