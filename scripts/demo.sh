#!/usr/bin/env bash
# Runs Ovra's main job: installs what is missing, installs the Python package with
# `pip install .` (the build is kept in build/ between runs), then runs examples/agent.py: an
# agent whose scripted model writes a file with a built-in tool and calls a Python tool, and
# which prints its step trace; then examples/workflow.py: a workflow whose task node runs on an
# agent, with a decision and a human gate answered from Python before the run is resumed.
set -euo pipefail
# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

ovra_setup "${OVRA_BUILD_PACKAGES[@]}"
ovra_say "installing the Python package (pip install .)"
# shellcheck disable=SC2119
ovra_install_package
ovra_say "running examples/agent.py"
(cd build && "$PY" "$OVRA_ROOT/examples/agent.py")
ovra_say "running examples/workflow.py"
(cd build && "$PY" "$OVRA_ROOT/examples/workflow.py")
