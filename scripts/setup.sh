# shellcheck shell=bash
# Shared by scripts/test.sh and scripts/demo.sh (source it, do not run it): installs what is
# missing, quietly and only when something is missing, and offers the build steps.
#
# After `ovra_setup <debian packages...>`:
#   PY            the Python interpreter to use (OVRA_PYTHON, else python3; a .venv/ beside the
#                 sources when that Python is managed by the system)
#   PATH          starts with that interpreter's scripts directory (pip's cmake, ninja, pytest)
# The working directory is the repository root.

OVRA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$OVRA_ROOT" || exit 1

export DEBIAN_FRONTEND=noninteractive
export PIP_DISABLE_PIP_VERSION_CHECK=1
export PIP_ROOT_USER_ACTION=ignore

# Debian packages every build needs; the test build adds libgtest-dev.
# shellcheck disable=SC2034
OVRA_BUILD_PACKAGES=(g++ nlohmann-json3-dev libfmt-dev)

ovra_say() { printf '==> %s [%ss]\n' "$*" "$SECONDS"; }
ovra_die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# Runs a command with its output sent to a log file; on failure shows the end of the log.
ovra_run_logged() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 200 "$log" >&2
    ovra_die "failed: $* (whole output in $log)"
  fi
}

# Installs the given Debian packages that are not installed yet.
ovra_apt_install() {
  local missing=() p
  for p in "$@"; do
    [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null) == ii* ]] || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  command -v apt-get >/dev/null || ovra_die "missing packages ${missing[*]}, and no apt-get to install them"
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  ovra_say "installing Debian packages: ${missing[*]}"
  local log
  log=$(mktemp)
  ovra_run_logged "$log" "${sudo[@]}" apt-get update -qq
  ovra_run_logged "$log" "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  rm -f "$log"
}

# Chooses the interpreter PY and puts its scripts directory first on the PATH.
ovra_python() {
  PY=${OVRA_PYTHON:-python3}
  if ! command -v "$PY" >/dev/null; then
    [[ -z ${OVRA_PYTHON:-} ]] || ovra_die "OVRA_PYTHON=$OVRA_PYTHON is not a command"
    ovra_apt_install python3 python3-pip python3-venv
  fi
  "$PY" -c 'import sys; sys.exit(sys.version_info < (3, 10))' || ovra_die "$PY is older than Python 3.10"
  # A Python managed by the system (PEP 668) refuses pip installs: use a virtual environment
  # that still sees the system's packages.
  if "$PY" - <<'EOF'
import os, sys, sysconfig
managed = os.path.exists(os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED"))
sys.exit(0 if managed and sys.prefix == sys.base_prefix else 1)
EOF
  then
    if [[ ! -x .venv/bin/python ]]; then
      "$PY" -c 'import ensurepip' 2>/dev/null || ovra_apt_install python3-venv
      ovra_say "creating .venv (this Python is managed by the system)"
      "$PY" -m venv --system-site-packages .venv
    fi
    PY=$OVRA_ROOT/.venv/bin/python
  fi
  "$PY" -m pip --version >/dev/null 2>&1 || ovra_apt_install python3-pip
  "$PY" -m pip --version >/dev/null 2>&1 || ovra_die "$PY has no pip"
  PATH="$("$PY" -c 'import sysconfig; print(sysconfig.get_path("scripts"))'):$PATH"
  export PATH
}

# Installs, with pip, each requirement "name>=version" whose distribution is missing or older.
ovra_pip_install() {
  local missing=()
  mapfile -t missing < <("$PY" - "$@" <<'EOF'
import re
import sys
from importlib import metadata

def parts(version):
    """The leading numeric release parts: "8.0rc1" -> (8, 0)."""
    out = []
    for piece in version.split(".")[:3]:
        digits = re.match(r"\d+", piece)
        if digits is None:
            break
        out.append(int(digits.group()))
        if digits.end() < len(piece):
            break
    return tuple(out)

for requirement in sys.argv[1:]:
    name, _, least = requirement.partition(">=")
    try:
        have = metadata.version(name)
    except metadata.PackageNotFoundError:
        print(requirement)
        continue
    if least and parts(have) < parts(least):
        print(requirement)
EOF
  )
  ((${#missing[@]} == 0)) && return 0
  ovra_say "installing Python packages: ${missing[*]}"
  "$PY" -m pip install -q "${missing[@]}"
}

# Installs whatever is missing: the given Debian packages, then the Python tools.
ovra_setup() {
  ovra_apt_install "$@"
  ovra_python
  local tools=("scikit-build-core>=0.10" "pytest>=7")
  # cmake and ninja from pip only when the machine has none (or a cmake that is too old).
  ovra_cmake_ok || tools+=("cmake>=3.20")
  ninja --version >/dev/null 2>&1 || tools+=("ninja>=1.10")
  ovra_pip_install "${tools[@]}"
  hash -r
}

# True when cmake runs and is 3.20 or newer.
ovra_cmake_ok() {
  local major minor
  read -r major minor < <(cmake --version 2>/dev/null | sed -n '1s/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
  [[ -n ${minor:-} ]] && ((major > 3 || (major == 3 && minor >= 20)))
}

# Builds the wheel and installs it into PY; extra arguments go to pip (e.g. --config-settings,
# or --target to install into a folder of its own instead).
# The build tools are already installed, so pip builds without an isolated environment.
ovra_install_package() {
  mkdir -p "$OVRA_ROOT/build"
  ovra_run_logged "$OVRA_ROOT/build/pip-install.log" \
    "$PY" -m pip install --no-build-isolation --force-reinstall --no-deps "$@" "$OVRA_ROOT"
}
