"""What the package does when the interpreter exits.

The library's worker threads call into Python (models, tools, memories, step observers, agent
loops, the wake-ups of awaited runs, and the release of each handler the library held). Once
the interpreter is finalizing it ends every such thread the moment it enters Python, so at exit
the package, in this order:

1. closes the workflow runtimes and agents that are still open: requests already sent are still
   served;
2. waits until their workers have let go of every handler, for the exit grace at most
   (``OVRA_EXIT_GRACE_SECONDS``, default 5 seconds): runs still queued after that are dropped;
3. tells each loaded library that the host is shutting down: from then on no library thread
   calls into Python (a run that would is dropped) and the package sends no more requests (an
   object made later, by another exit hook, raises OvraError), and the process ends with its own
   exit status.

A Ctrl-C during steps 1 and 2 ends them early, quietly; step 3 is taken in every case.

Files on disk stay whole whatever is cut short: every session, memory and run file is replaced
in one step.
"""

from __future__ import annotations

import atexit
import os
import time

from ._agent import Agent
from ._handlers import HostedHandler
from ._native import NativeLibrary
from ._registry import REGISTRY
from ._workflow import WorkflowRuntime

__all__ = ["EXIT_GRACE_ENV_VAR", "DEFAULT_EXIT_GRACE_SECONDS", "exit_grace_seconds"]

#: Environment variable holding the exit grace in seconds (a decimal number, 0 or more).
EXIT_GRACE_ENV_VAR = "OVRA_EXIT_GRACE_SECONDS"

#: The exit grace when the environment sets none.
DEFAULT_EXIT_GRACE_SECONDS = 5.0


def exit_grace_seconds() -> float:
    """The exit grace: ``$OVRA_EXIT_GRACE_SECONDS`` when it is a number of 0 or more, else the
    default."""
    try:
        grace = float(os.environ.get(EXIT_GRACE_ENV_VAR, ""))
    except ValueError:
        return DEFAULT_EXIT_GRACE_SECONDS
    return grace if grace >= 0 else DEFAULT_EXIT_GRACE_SECONDS


def _handlers_held() -> bool:
    return any(isinstance(held, HostedHandler) and held.owner is not None for held in REGISTRY.objects())


def _close_and_wait() -> None:
    # Runtimes first: they hold their agents until their own workers end.
    for objects in (WorkflowRuntime._open, Agent._open):
        for native_object in list(objects):
            try:
                native_object.close()
            except Exception:  # noqa: BLE001 - the others are still closed
                pass
    deadline = time.monotonic() + exit_grace_seconds()
    while _handlers_held() and time.monotonic() < deadline:
        time.sleep(0.001)


def _at_exit() -> None:
    try:
        _close_and_wait()
    except KeyboardInterrupt:
        # Ctrl-C while the program was already ending: stop waiting, and end as it was ending.
        pass
    finally:
        # Whatever cut the wait short, a library thread that called into Python from here on
        # would enter an interpreter that is being torn down.
        for native in NativeLibrary.loaded:
            native.shut_down_host()


atexit.register(_at_exit)
