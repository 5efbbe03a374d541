"""The host side of the five callback tables: trampolines from C into Python handlers.

Each trampoline takes its argument buffers over (and releases them), translates texts and JSON
into Python values, calls the handler held under the handle, and answers through the return
buffer and call status. No Python exception ever escapes into C. A tool's exception (any
Exception) becomes its result text "Error: {type}: {message}". Any other exception (even
KeyboardInterrupt) answers code FAILURE with the exception's text, which ends the calling agent's
worker; the exception is first kept as the failure of the handler's owner, where the agent's
runs find it.
"""

from __future__ import annotations

import ctypes
import json
import logging
import traceback
from collections.abc import Callable, Mapping
from pathlib import Path
from typing import Any, cast

from . import _ffi
from ._buffers import buffer_from, take_bytes
from ._codec import bytes_text, decode_execution_step, encode_memory_entries, text_bytes
from ._ffi import LoadedLibrary, StatusCode
from ._handlers import CallbackOwner, HostedHandler
from ._json_text import require_json_text
from ._records import MemoryEntry, ToolContext
from ._registry import REGISTRY, HandleRegistry
from ._thread_state import keep_thread_state, release_kept_thread_state

__all__ = ["CallbackTables", "describe_exception"]

_LOG = logging.getLogger("ovra")


def describe_exception(exc: BaseException) -> str:
    """The text a failed callback reports: ``"TypeName: message"``."""
    return "".join(traceback.format_exception_only(type(exc), exc)).strip()


def _text_reply(reply: dict[str, Any]) -> str:
    """The compact JSON text of a reply the package makes around a handler's str, which JSON
    always holds."""
    return json.dumps(reply, ensure_ascii=False, separators=(",", ":"))


def _document_reply(value: Any, what: str, *, lists: bool = False) -> str:
    """The JSON text of a reply of the handler method ``what`` given as a mapping (or, with
    ``lists``, as a list or tuple). A reply the library could not read (nested more than it
    reads) fails like one JSON cannot hold (NaN): ValueError, which ends the agent's worker."""
    if isinstance(value, Mapping):
        document: Any = dict(value)
    elif lists and isinstance(value, list | tuple):
        document = value
    else:
        forms = "str, a mapping or a list" if lists else "str or a mapping"
        raise TypeError(f"{what} must return {forms}, not {type(value).__name__}")
    return require_json_text(document, f"the reply of {what}")


def _model_reply(value: Any, model: str) -> str:
    """The reply text the library reads. A str is sent as a full response holding it, so that
    a text that happens to be JSON (such as "42" or "null") is never read as a JSON reply; the
    response is the one the library makes of a plain text."""
    if isinstance(value, str):
        return _text_reply(
            {"content": value, "tool_calls": [], "model": model, "usage": None, "finish_reason": "stop"}
        )
    return _document_reply(value, "LlmHandler.complete")


def _loop_reply(value: Any) -> str:
    """The reply text the library reads. The library takes a text that starts with "{" or "["
    for a reply document, so such a str is sent as a reply holding it as the content; any
    other str is sent as it is."""
    if isinstance(value, str):
        return _text_reply({"content": value}) if value.lstrip(" \t\n\r").startswith(("{", "[")) else value
    return _document_reply(value, "AgentLoopHandler.run", lists=True)


def _tool_error(name: str, error: Exception) -> str:
    """The result a failed tool call gives the model, in the built-in tools' "Error: " form."""
    _LOG.error("tool %r failed; the model gets the error as the tool's result", name, exc_info=error)
    return f"Error: {describe_exception(error)}"


class CallbackTables:
    """The five tables of one loaded library, with trampolines bound to that library.

    The tables and trampolines live as long as this object, which lives as long as the
    library: the library keeps the tables' addresses.
    """

    def __init__(self, native: LoadedLibrary, registry: HandleRegistry = REGISTRY) -> None:
        self._native = native
        self._registry = registry
        free = _ffi.FreeFn(self._free)
        clone = _ffi.CloneFn(self._clone)
        self.llm = _ffi.LlmHandlerVTable(free, clone, _ffi.LlmCompleteFn(self._llm_complete))
        self.tool = _ffi.ToolHandlerVTable(free, clone, _ffi.ToolExecuteFn(self._tool_execute))
        self.memory = _ffi.MemoryHandlerVTable(
            free,
            clone,
            _ffi.MemoryRecordFn(self._memory_record),
            _ffi.MemoryRecallFn(self._memory_recall),
            _ffi.MemorySessionFn(self._memory_flush),
            _ffi.MemorySessionFn(self._memory_consolidate),
        )
        self.step = _ffi.StepHandlerVTable(free, clone, _ffi.StepFn(self._step_on_step))
        self.loop = _ffi.AgentLoopHandlerVTable(free, clone, _ffi.LoopRunFn(self._loop_run))

    def register(self) -> None:
        """Register the five tables with the library."""
        lib = self._native.lib
        lib.ovra_register_llm_handler(ctypes.byref(self.llm))
        lib.ovra_register_tool_handler(ctypes.byref(self.tool))
        lib.ovra_register_memory_handler(ctypes.byref(self.memory))
        lib.ovra_register_step_handler(ctypes.byref(self.step))
        lib.ovra_register_agent_loop_handler(ctypes.byref(self.loop))

    # ---- plumbing ----

    def _text(self, buffer: _ffi.Buffer) -> str:
        return bytes_text(take_bytes(self._native, buffer))

    def _answer(
        self,
        status: Any,
        ret: Any,
        handle: int,
        method: str,
        arguments: tuple[_ffi.Buffer, ...],
        body: Callable[[list[str]], bytes | None],
    ) -> None:
        """Release the argument buffers, run ``body`` on their texts and answer."""
        try:
            keep_thread_state()
            texts = [self._text(b) for b in arguments]
            result = body(texts)
            if ret and result is not None:
                ret[0] = buffer_from(self._native, result)
        except BaseException as exc:  # noqa: BLE001 - nothing may escape into C
            self._fail(status, handle, method, exc)

    def _fail(self, status: Any, handle: int, method: str, exc: BaseException) -> None:
        """Answer code FAILURE with the exception's text, which ends the calling worker; before that,
        keep the exception as the failure of the handler's owner."""
        try:
            owner = getattr(self._registry.get(handle), "owner", None)
            if isinstance(owner, CallbackOwner):
                owner.record_failure(method, exc)
        except BaseException:  # noqa: BLE001 - an unknown handle has no owner to tell
            pass
        try:
            message = buffer_from(self._native, text_bytes(describe_exception(exc)))
        except BaseException:  # noqa: BLE001
            message = _ffi.Buffer(0, 0, None)
        status[0].code = StatusCode.FAILURE
        status[0].message = message

    def _hosted(self, handle: int) -> HostedHandler:
        return cast(HostedHandler, self._registry.get(handle))

    # ---- slots 0 and 1 ----

    def _free(self, handle: int) -> None:
        try:
            release_kept_thread_state()
        finally:
            self._registry.release(handle)

    def _clone(self, handle: int) -> int:
        try:
            return self._registry.clone(handle)
        except BaseException:  # noqa: BLE001
            return 0

    # ---- methods ----

    def _llm_complete(self, handle: int, model: Any, messages: Any, tools: Any, ret: Any, status: Any) -> None:
        def body(t: list[str]) -> bytes:
            reply = self._hosted(handle).call("complete", t[0], json.loads(t[1]), json.loads(t[2]))
            return text_bytes(_model_reply(reply, t[0]))

        self._answer(status, ret, handle, "LlmHandler.complete", (model, messages, tools), body)

    def _tool_execute(
        self, handle: int, name: Any, arguments: Any, agent: Any, workspace: Any, sessions: Any, ret: Any, status: Any
    ) -> None:
        def body(t: list[str]) -> bytes:
            hosted = self._hosted(handle)
            parsed, context = json.loads(t[1]), ToolContext(Path(t[2]), Path(t[3]), Path(t[4]))
            try:
                result = hosted.call("execute", t[0], parsed, context)
                if not isinstance(result, str):
                    raise TypeError(f"the tool {t[0]!r} returned {type(result).__name__}, not str")
            except Exception as error:  # noqa: BLE001 - the model sees it and the run goes on
                result = _tool_error(t[0], error)
            return text_bytes(result)

        self._answer(
            status, ret, handle, "ToolHandler.execute", (name, arguments, agent, workspace, sessions), body
        )

    def _memory_record(
        self, handle: int, memory: Any, session: Any, user: Any, assistant: Any, _scratch: Any, status: Any
    ) -> None:
        def body(t: list[str]) -> None:
            self._hosted(handle).call("record", *t)

        self._answer(status, None, handle, "MemoryHandler.record", (memory, session, user, assistant), body)

    def _memory_recall(
        self, handle: int, memory: Any, session: Any, query: Any, limit: int, ret: Any, status: Any
    ) -> None:
        def body(t: list[str]) -> bytes:
            entries = self._hosted(handle).call("recall", t[0], t[1], t[2], int(limit))
            for entry in entries:
                if not isinstance(entry, MemoryEntry):
                    raise TypeError(f"MemoryHandler.recall must return MemoryEntry items, not {type(entry).__name__}")
            return encode_memory_entries(entries)

        self._answer(status, ret, handle, "MemoryHandler.recall", (memory, session, query), body)

    def _memory_optional(self, method: str, handle: int, memory: Any, session: Any, status: Any) -> None:
        def body(t: list[str]) -> None:
            hosted = self._hosted(handle)
            if callable(getattr(hosted.handler, method, None)):
                hosted.call(method, *t)

        self._answer(status, None, handle, f"MemoryHandler.{method}", (memory, session), body)

    def _memory_flush(self, handle: int, memory: Any, session: Any, _scratch: Any, status: Any) -> None:
        self._memory_optional("flush", handle, memory, session, status)

    def _memory_consolidate(self, handle: int, memory: Any, session: Any, _scratch: Any, status: Any) -> None:
        self._memory_optional("consolidate", handle, memory, session, status)

    def _step_on_step(self, handle: int, step: Any, _scratch: Any, status: Any) -> None:
        try:
            keep_thread_state()
            record = decode_execution_step(take_bytes(self._native, step))
            self._hosted(handle).call("on_step", record)
        except BaseException as exc:  # noqa: BLE001
            self._fail(status, handle, "StepHandler.on_step", exc)

    def _loop_run(self, handle: int, request: Any, ret: Any, status: Any) -> None:
        def body(t: list[str]) -> bytes:
            reply = self._hosted(handle).call("run", json.loads(t[0]))
            return text_bytes(_loop_reply(reply))

        self._answer(status, ret, handle, "AgentLoopHandler.run", (request,), body)
