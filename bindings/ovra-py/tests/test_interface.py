"""The interface check: contract version, the 30 checksums, and refusing a library that differs."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from ovra import _native

HEADER_DIR = Path(__file__).resolve().parents[1] / "include"

# The published checksum table, kept apart from the package's own copy so that a slip in either
# shows up here.
PUBLISHED_CHECKSUMS = {
    "agent_new": 48417,
    "agent_with_llm": 19830,
    "agent_with_memory": 37651,
    "agent_with_memory_and_llm": 61507,
    "agent_with_tools": 22411,
    "agent_with_tools_and_llm": 6568,
    "agent_with_tools_and_memory": 15446,
    "agent_with_tools_memory_and_llm": 64631,
    "workflow_runtime_new": 34317,
    "init_logger": 41281,
    "agent_clear_agent_loop_handler": 41887,
    "agent_configure_workflow": 5870,
    "agent_run": 59297,
    "agent_run_with_events": 59699,
    "agent_run_with_trace": 30951,
    "agent_set_agent_loop_handler": 55304,
    "agent_loop_handler_run": 3243,
    "llm_handler_complete": 22583,
    "memory_handler_consolidate": 4830,
    "memory_handler_flush": 57931,
    "memory_handler_recall": 43365,
    "memory_handler_record": 35655,
    "step_handler_on_step": 28104,
    "tool_handler_execute": 40899,
    "workflow_runtime_inspect_json": 65329,
    "workflow_runtime_list_runs_json": 18174,
    "workflow_runtime_list_workflows_json": 25213,
    "workflow_runtime_resume_json": 1790,
    "workflow_runtime_start_json": 16052,
    "workflow_runtime_submit_intervention_json": 47125,
}


def test_import_loads_contract_version_30() -> None:
    assert _native.CONTRACT_VERSION == 30
    assert _native.lib.ovra_contract_version() == 30


def test_package_table_is_the_published_table() -> None:
    assert _native.EXPECTED_CONTRACT_VERSION == 30
    assert dict(_native.EXPECTED_CHECKSUMS) == PUBLISHED_CHECKSUMS


@pytest.mark.parametrize("name, expected", sorted(PUBLISHED_CHECKSUMS.items()))
def test_checksum_matches_table(name: str, expected: int) -> None:
    func = getattr(_native.lib, f"ovra_checksum_{name}")
    # The same value on every call, the first one included.
    assert [func(), func()] == [expected, expected]


def test_real_library_has_no_difference() -> None:
    assert _native.check_interface(_native.lib, 30, PUBLISHED_CHECKSUMS) == []


def test_wrong_expectation_is_reported() -> None:
    expected = dict(PUBLISHED_CHECKSUMS, agent_new=12345, agent_fly=7)
    assert _native.check_interface(_native.lib, 31, expected) == [
        "contract version mismatch: library 30, expected 31",
        "checksum mismatch for agent_new: library 48417, expected 12345",
        "missing symbol ovra_checksum_agent_fly",
    ]


def test_only_ovra_symbols_are_exported() -> None:
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run(
        [nm, "-D", "--defined-only", _native.LIBRARY_PATH], check=True, capture_output=True, text=True
    ).stdout
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert names, "the library exports nothing"
    assert [n for n in names if not n.startswith("ovra_")] == []


def test_import_refuses_a_library_that_differs(tmp_path: Path) -> None:
    """A library with one wrong checksum and one missing makes `import ovra` fail naming both."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to build the impostor library")
    lines = ['#include "ovra.h"', "uint32_t ovra_contract_version(void) { return 30; }"]
    for name, value in PUBLISHED_CHECKSUMS.items():
        if name == "agent_run":
            continue
        if name == "agent_new":
            value = 12345
        lines.append(f"uint16_t ovra_checksum_{name}(void) {{ return {value}; }}")
    source = tmp_path / "impostor.c"
    source.write_text("\n".join(lines) + "\n")
    library = tmp_path / "libimpostor.so"
    subprocess.run(
        [cc, "-std=c11", "-Wall", "-Werror", "-shared", "-fPIC", f"-I{HEADER_DIR}", "-o", library, source],
        check=True,
    )

    result = subprocess.run(
        [sys.executable, "-c", "import ovra"],
        env=dict(os.environ, OVRA_LIBRARY=str(library)),
        capture_output=True,
        text=True,
    )

    assert result.returncode != 0
    assert "ImportError" in result.stderr
    assert "checksum mismatch for agent_new: library 12345, expected 48417" in result.stderr
    assert re.search(r"^  - missing symbol ovra_checksum_agent_run$", result.stderr, re.M)
    assert "contract version" not in result.stderr
