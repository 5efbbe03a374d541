"""ovra.init_logger in a fresh process: unreadable pieces are reported on every call, and an
OVRA_LOG that reads wins without a word about the argument."""

from __future__ import annotations

import os
import subprocess
import sys


def run(code: str, **env: str) -> subprocess.CompletedProcess[str]:
    environment = {k: v for k, v in os.environ.items() if k != "OVRA_LOG"}
    environment.update(env)
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True, check=True)


def test_unreadable_pieces_are_reported_also_after_the_first_call() -> None:
    result = run("import ovra; ovra.init_logger('info,=x,warn'); ovra.init_logger('=y')")
    lines = result.stderr.splitlines()
    assert len(lines) == 2
    assert lines[0].startswith("ignoring `=x`: ")
    assert lines[1].startswith("ignoring `=y`: ")


def test_a_readable_variable_wins_silently() -> None:
    assert run("import ovra; ovra.init_logger('=x')", OVRA_LOG="warn").stderr == ""
