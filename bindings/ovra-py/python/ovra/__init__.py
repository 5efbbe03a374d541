"""Ovra: an agent framework in a native library, driven from Python.

Importing the package loads the native library (the one shipped inside the package, or the file
named by the environment variable ``OVRA_LIBRARY``) and checks that it implements exactly the
interface this package expects; the import fails with an ImportError naming every difference.
"""

from __future__ import annotations

from ._native import CONTRACT_VERSION, LIBRARY_PATH

__all__ = ["CONTRACT_VERSION", "LIBRARY_PATH"]
