"""Where the library keeps an agent's files, worked out the way the library works it out.

The library offers no call for it, so the rule is repeated here: the agent's directory is
``{home}/.zelqaagent/agents/{slug of the name}``, the home being the one the agent was given,
else ``$HOME``, else ``$USERPROFILE``, else the current directory (a variable counts when it is
set and valid UTF-8).
"""

from __future__ import annotations

import hashlib
import os
from pathlib import Path

from ._codec import text_bytes

__all__ = ["agent_directory", "slugify"]

# Hex digits of the name's SHA-256 appended to the slug of a name that is not all ASCII.
_TAG_DIGITS = 16


def slugify(name: str) -> str:
    """The slug of ``name``: ASCII letters (lower-cased) and digits kept, each run of other
    bytes one "-", trimmed of "-" ("agent" when nothing is left); a name with a byte >= 0x80
    then gets "-" and the first 16 hex digits of the SHA-256 of its UTF-8 bytes."""
    data = text_bytes(name)
    slug: list[str] = []
    for byte in data:
        char = chr(byte)
        if "A" <= char <= "Z":
            slug.append(char.lower())
        elif "a" <= char <= "z" or "0" <= char <= "9":
            slug.append(char)
        elif not slug or slug[-1] != "-":
            slug.append("-")
    readable = "".join(slug).strip("-") or "agent"
    if data.isascii():
        return readable
    return f"{readable}-{hashlib.sha256(data).hexdigest()[:_TAG_DIGITS]}"


def _env_text(variable: str) -> str | None:
    value = os.environb.get(variable.encode())
    if value is None:
        return None
    try:
        return value.decode("utf-8")
    except UnicodeDecodeError:
        return None


def agent_directory(name: str, workspace_home: str | None) -> Path:
    """The directory of the agent ``name`` built with ``workspace_home`` (None: the default)."""
    home = workspace_home
    if home is None:
        home = _env_text("HOME")
    if home is None:
        home = _env_text("USERPROFILE")
    if home is None:
        home = "."
    return Path(home, ".zelqaagent", "agents", slugify(name))
