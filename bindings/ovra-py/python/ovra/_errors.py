"""The package's one exception type."""

from __future__ import annotations

__all__ = ["OvraError"]


class OvraError(Exception):
    """A request that could not be carried out: the agent or runtime is closed, the agent has
    stopped (its ``__cause__`` is the handler's exception), the interpreter is exiting, or the
    library reported an error status (its message text). :class:`WorkflowError` is the kind a
    workflow runtime raises for a failed request. See docs/agents.md#failures."""
