"""An Ovra agent end to end: a model, a Python tool, the built-in file tools, a session on disk.

The model here is a small scripted stand-in for a real one (Ovra has no model of its own: you
give it one). Asked to keep a note, it calls the built-in ``write_file`` tool, then the Python
tool ``count_words`` on what it wrote, then answers. The program prints the reply, the steps
the agent recorded and the file the tool wrote.

Run it with ``python examples/agent.py`` once the package is installed (``bash scripts/demo.sh``
does both). Pass a directory to keep the agent's workspace there; by default a temporary one is
used and removed.
"""

from __future__ import annotations

import asyncio
import sys
import tempfile
from pathlib import Path
from typing import Any

import ovra

NOTE = "Ovra agents keep their sessions, memories and task files on disk."


class ScriptedModel(ovra.LlmHandler):
    """Decides the next move from the conversation so far, as a real model would."""

    def complete(self, model: str, messages: list[dict[str, Any]], tools: list[dict[str, Any]]) -> Any:
        # The tool results since the user's last message tell how far the turn has got.
        turn = messages[max(i for i, m in enumerate(messages) if m["role"] == "User") :]
        results = [m["content"] for m in turn if m["role"] == "Tool"]
        if not results:
            return tool_call("call-1", "write_file", {"path": "note.md", "content": NOTE})
        if len(results) == 1:
            return tool_call("call-2", "count_words", {"text": NOTE})
        return f"I saved your note to note.md ({results[1]})."


def tool_call(call_id: str, name: str, arguments: dict[str, Any]) -> dict[str, Any]:
    """A reply that asks for one tool call."""
    return {"content": "", "tool_calls": [{"id": call_id, "function": {"name": name, "arguments": arguments}}]}


def count_words(arguments: dict[str, Any], context: ovra.ToolContext) -> str:
    """A tool written in Python: the model calls it with the arguments of its schema."""
    return f"{len(arguments['text'].split())} words"


async def main(home: Path) -> None:
    agent = ovra.Agent(
        "note-keeper",
        "You keep short notes for the user.",
        model="scripted",
        workspace_home=home,
        llm=ScriptedModel(),
        tools=[
            ovra.Tool(
                "count_words",
                "Counts the words of a text.",
                count_words,
                {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]},
            )
        ],
    )
    async with agent:
        trace = await agent.run_with_trace("demo", "Please keep a note about where Ovra keeps things.")
    print(f"reply: {trace.output}")
    print("steps:")
    for step in trace.steps:
        print(f"  {step.index:>2} {step.phase:<9} {step.kind:<11} {step.detail}")
    note = home / ".zelqaagent" / "agents" / "note-keeper" / "tasks" / "demo" / "note.md"
    print(f"{note.relative_to(home)}: {note.read_text()}")


if __name__ == "__main__":
    if len(sys.argv) > 1:
        asyncio.run(main(Path(sys.argv[1])))
    else:
        with tempfile.TemporaryDirectory() as directory:
            asyncio.run(main(Path(directory)))
