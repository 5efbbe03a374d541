"""Loading libovra and checking that it is the library this package was written for.

The package talks to the native library through ctypes only. Before anything else uses it, the
library's contract version and its 30 interface checksums are compared with the values below; on
any difference the import fails with an ImportError that names each one.

Later modules of the package reach the library through :func:`default_library`, whose
exports are typed from ``ovra.h`` and whose callback tables are registered at import.
"""

from __future__ import annotations

import ctypes
import os
from collections.abc import Callable, Mapping
from pathlib import Path
from typing import ClassVar, cast

from ._callbacks import CallbackTables
from ._ffi import declare

__all__ = [
    "CONTRACT_VERSION",
    "EXPECTED_CHECKSUMS",
    "EXPECTED_CONTRACT_VERSION",
    "LIBRARY_ENV_VAR",
    "LIBRARY_PATH",
    "NativeLibrary",
    "check_interface",
    "default_library",
    "lib",
    "library_path",
]

#: Environment variable that names the library file to load instead of the packaged one.
LIBRARY_ENV_VAR = "OVRA_LIBRARY"

#: The contract version this package was written for.
EXPECTED_CONTRACT_VERSION = 30

#: The checksum of each interface element, keyed by ``<token>_<member>``; the library exports
#: each one as ``ovra_checksum_<key>``.
EXPECTED_CHECKSUMS: Mapping[str, int] = {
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


def library_path() -> str:
    """Return the library file to load: ``$OVRA_LIBRARY`` when set, else the packaged one."""
    override = os.environ.get(LIBRARY_ENV_VAR)
    if override:
        return override
    return str(Path(__file__).resolve().parent / "libovra.so")


def _function(lib: ctypes.CDLL, symbol: str, restype: type) -> Callable[[], int] | None:
    """Return the exported no-argument function ``symbol`` typed to return ``restype``, or
    None when the library does not export it."""
    try:
        func = getattr(lib, symbol)
    except AttributeError:
        return None
    func.restype = restype
    func.argtypes = []
    return cast("Callable[[], int]", func)


def check_interface(
    lib: ctypes.CDLL,
    expected_version: int,
    expected_checksums: Mapping[str, int],
) -> list[str]:
    """Compare the library's contract version and checksums with the expected ones.

    Returns one line per difference (a missing symbol counts as one), in the order of
    ``expected_checksums`` after the contract version; an empty list means the library matches.
    """
    differences: list[str] = []
    version = _function(lib, "ovra_contract_version", ctypes.c_uint32)
    if version is None:
        differences.append("missing symbol ovra_contract_version")
    elif (actual := version()) != expected_version:
        differences.append(
            f"contract version mismatch: library {actual}, expected {expected_version}"
        )
    for name, expected in expected_checksums.items():
        symbol = f"ovra_checksum_{name}"
        checksum = _function(lib, symbol, ctypes.c_uint16)
        if checksum is None:
            differences.append(f"missing symbol {symbol}")
        elif (actual := checksum()) != expected:
            differences.append(f"checksum mismatch for {name}: library {actual}, expected {expected}")
    return differences


def _load(path: str) -> ctypes.CDLL:
    """Load the library at ``path`` and check its interface; raise ImportError when it cannot
    be used."""
    try:
        loaded = ctypes.CDLL(path)
    except OSError as error:
        raise ImportError(f"cannot load the Ovra library {path}: {error}") from error
    differences = check_interface(loaded, EXPECTED_CONTRACT_VERSION, EXPECTED_CHECKSUMS)
    if differences:
        listed = "".join(f"\n  - {line}" for line in differences)
        raise ImportError(
            f"the Ovra library {path} does not implement the interface this package expects:{listed}"
        )
    return loaded


class NativeLibrary:
    """One loaded and checked copy of the library, its exports typed, its callback tables
    registered.

    The package runs over :func:`default_library`; tests may load another build of the same
    interface (a library with extra test hooks) beside it. Handles of host objects are shared
    by all copies (one registry per process); futures and objects belong to the copy that made
    them. Loaded libraries are never unloaded; :attr:`loaded` lists them.
    """

    #: Every library loaded in this process, in load order.
    loaded: ClassVar[list[NativeLibrary]] = []

    def __init__(self, path: str) -> None:
        self.path = path
        self.lib = _load(path)
        try:
            declare(self.lib)
        except AttributeError as error:
            raise ImportError(f"the Ovra library {path} lacks an export: {error}") from error
        self.callbacks = CallbackTables(self)
        self.callbacks.register()
        self.host_shut_down = False
        NativeLibrary.loaded.append(self)

    def shut_down_host(self) -> None:
        """Tell the library that Python is shutting down: from now on none of its threads calls
        into Python (see :mod:`ovra._exit`), and no new request is sent to it."""
        self.host_shut_down = True
        self.lib.ovra_host_shutdown()


_default: NativeLibrary | None = None


def default_library() -> NativeLibrary:
    """The library the package runs over (loaded at import)."""
    assert _default is not None
    return _default


_default = NativeLibrary(library_path())

#: The path the library was loaded from, and the loaded library.
LIBRARY_PATH: str = _default.path
lib: ctypes.CDLL = _default.lib

#: The contract version of the loaded library (equal to EXPECTED_CONTRACT_VERSION).
CONTRACT_VERSION: int = lib.ovra_contract_version()
