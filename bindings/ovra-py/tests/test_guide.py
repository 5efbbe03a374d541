"""The user's guide stays true: every ```python block of docs/*.md runs, and every link to a
section of the guide names a heading that exists.

The blocks of one file run in order, in one namespace and on one event loop (so they may use
top-level ``await``, as in ``python -m asyncio``), in a Python process of their own started in
a fresh temporary working directory, with HOME pointing at a temporary directory and no OVRA_
setting in the environment. Blocks fenced otherwise (```text, ```json, ```sh) are
shown, not run.
"""

from __future__ import annotations

import ast
import asyncio
import os
import re
import subprocess
import sys
import unicodedata
from pathlib import Path
from typing import Any

import pytest

from conftest import REPO

DOCS = REPO / "docs"
GUIDE_FILES = sorted(DOCS.glob("*.md"))

_FENCE = re.compile(r"^```python[ \t]*\n(.*?)^```[ \t]*$", re.MULTILINE | re.DOTALL)
_HEADING = re.compile(r"^#{1,6}[ \t]+(.+?)[ \t]*#*[ \t]*$", re.MULTILINE)
_CODE_SPAN = re.compile(r"^```.*?^```", re.MULTILINE | re.DOTALL)
# docs/agents.md#anchor anywhere (README, docstrings), and (#anchor) inside a guide file.
_GUIDE_LINK = re.compile(r"docs/([\w-]+\.md)#([\w-]+)")
_LOCAL_LINK = re.compile(r"\]\(#([\w-]+)\)")
_SIBLING_LINK = re.compile(r"\]\(([\w-]+\.md)#([\w-]+)\)")


def python_blocks(path: Path) -> list[tuple[int, str]]:
    """Each ```python block of ``path`` with the line its code starts on."""
    text = path.read_text(encoding="utf-8")
    return [(text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in _FENCE.finditer(text)]


def anchor(heading: str) -> str:
    """The anchor a Markdown renderer gives ``heading``: lower case, punctuation dropped,
    spaces as dashes."""
    text = re.sub(r"`([^`]*)`", r"\1", heading).strip().lower()
    kept = "".join(c for c in text if c in " -_" or unicodedata.category(c)[0] in "LN")
    return kept.replace(" ", "-")


def anchors(path: Path) -> set[str]:
    prose = _CODE_SPAN.sub("", path.read_text(encoding="utf-8"))
    return {anchor(h) for h in _HEADING.findall(prose)}


async def _run_blocks(path: Path) -> None:
    namespace: dict[str, Any] = {"__name__": f"guide_{path.stem}"}
    flags = ast.PyCF_ALLOW_TOP_LEVEL_AWAIT
    for line, code in python_blocks(path):
        # Blank lines in front keep the reported line numbers those of the Markdown file.
        compiled = compile("\n" * (line - 1) + code, str(path), "exec", flags=flags)
        result = eval(compiled, namespace)  # noqa: S307 - the guide's own examples
        if asyncio.iscoroutine(result):
            await result


def run_guide_file(path: Path) -> None:
    """Run the examples of one guide file (in this process: the test starts one per file)."""
    asyncio.run(_run_blocks(path))


@pytest.mark.parametrize("path", GUIDE_FILES, ids=[p.name for p in GUIDE_FILES])
def test_guide_examples_run(path: Path, tmp_path: Path) -> None:
    assert python_blocks(path), f"{path.name} has no python example"
    work, home = tmp_path / "work", tmp_path / "home"
    work.mkdir()
    home.mkdir()
    # A process of its own: the examples set environment variables, install the log output
    # and leave agents to the interpreter's exit, as a program of the reader's would.
    env = {k: v for k, v in os.environ.items() if not k.startswith("OVRA_") and k != "NO_COLOR"}
    env["HOME"] = str(home)
    if "OVRA_LIBRARY" in os.environ:
        env["OVRA_LIBRARY"] = os.environ["OVRA_LIBRARY"]
    done = subprocess.run(
        [sys.executable, __file__, str(path)], cwd=work, env=env, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr


def test_links_to_the_guide_name_its_headings() -> None:
    headings = {p.name: anchors(p) for p in GUIDE_FILES}
    sources = [REPO / "README.md", *GUIDE_FILES, *(REPO / "bindings/ovra-py/python/ovra").glob("*.py")]
    broken = []
    for source in sources:
        text = source.read_text(encoding="utf-8")
        links = [(m.group(1), m.group(2)) for m in _GUIDE_LINK.finditer(text)]
        if source.parent == DOCS:
            links += [(source.name, a) for a in _LOCAL_LINK.findall(text)]
            links += _SIBLING_LINK.findall(text)
        broken += [f"{source.name}: {file}#{name}" for file, name in links if name not in headings.get(file, set())]
    assert not broken, broken


if __name__ == "__main__":
    run_guide_file(Path(sys.argv[1]))
