#!/usr/bin/env bash
# Runs every test: installs what is missing, builds everything from scratch into build/, runs the
# C++ suites with ctest, builds the Python package with `pip install .` into build/python/ (a
# folder of its own: the test build never replaces a package installed in the Python itself,
# such as the one scripts/demo.sh installs) and runs the Python suites with pytest against it.
# Exits non-zero when a build fails, a test fails, or either runner ran no test at all.
#
# Build output goes to build/*.log. CTEST_PARALLEL_LEVEL sets ctest's parallelism (default: all
# cores).
set -euo pipefail
# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

ovra_setup "${OVRA_BUILD_PACKAGES[@]}" libgtest-dev
jobs=$(nproc)

ovra_say "building from scratch into build/"
rm -rf build
mkdir -p build
# The test build and the wheel (below) share build/ with the same settings, so the wheel
# reuses the objects compiled here instead of compiling the core a second time. Tests are
# built at -O1 without debug information (assertions on) and link the system's libfmt instead
# of compiling fmt into every object: that builds in less than half the time, which matters
# on a two-core CI machine. The released wheel keeps its own settings (pyproject.toml).
test_settings=(CMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 OVRA_FMT_HEADER_ONLY=OFF OVRA_BUILD_TESTS=ON OVRA_BUILD_BENCH=ON)
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
for setting in "${test_settings[@]}"; do config+=("-D$setting"); done
ovra_run_logged build/configure.log cmake -S . -B build -G Ninja "${config[@]}"
ovra_run_logged build/build.log cmake --build build -j "$jobs"

failed=()
passed_total=0
failed_total=0
skipped_total=0

ovra_say "C++ tests (ctest)"
cpp_status=0
ctest --test-dir build --output-on-failure --no-tests=error -j "${CTEST_PARALLEL_LEVEL:-$jobs}" \
  >build/ctest.log 2>&1 || cpp_status=$?
# "100% tests passed out of 12" (cmake 4) or "75% tests passed, 3 tests failed out of 12".
summary=$(grep -E '^[0-9]+% tests passed.* out of [0-9]+' build/ctest.log || true)
if [[ $cpp_status -ne 0 ]]; then
  # Only the failing tests' output and the closing lines.
  grep -vE '^ +Start +[0-9]+: | Passed +[0-9.]+ sec$' build/ctest.log | tail -n 400
  failed+=("C++ (ctest exited $cpp_status)")
else
  sed -n '/^[0-9]*% tests passed/,$p' build/ctest.log
fi
if [[ $summary =~ passed(,\ ([0-9]+)\ tests?\ failed)?\ out\ of\ ([0-9]+) ]]; then
  cpp_failed=${BASH_REMATCH[2]:-0}
  cpp_skipped=$(grep -cE '^\s+[0-9]+ - .* \(Skipped\)$' build/ctest.log || true)
  failed_total=$((failed_total + cpp_failed))
  skipped_total=$((skipped_total + cpp_skipped))
  passed_total=$((passed_total + BASH_REMATCH[3] - cpp_failed - cpp_skipped))
  [[ ${BASH_REMATCH[3]} -gt 0 ]] || failed+=("C++ (ctest ran no test)")
elif [[ $cpp_status -eq 0 ]]; then
  failed+=("C++ (no ctest summary)")
fi

ovra_say "installing the Python package into build/python/ (pip install --target)"
test_packages=$OVRA_ROOT/build/python
wheel_settings=(--target "$test_packages" --config-settings=build-dir=build)
for setting in "${test_settings[@]}"; do wheel_settings+=("--config-settings=cmake.define.$setting"); done
ovra_install_package "${wheel_settings[@]}"

ovra_say "Python tests (pytest)"
py_status=0
# From build/, so that `import ovra` finds the test build and nothing in the sources; the
# programs the tests start inherit PYTHONPATH and so load the same build.
(cd build && PYTHONPATH="$test_packages${PYTHONPATH:+:$PYTHONPATH}" \
  "$PY" -m pytest -q -p no:cacheprovider "$OVRA_ROOT/bindings/ovra-py/tests") \
  | tee build/pytest.log || py_status=${PIPESTATUS[0]}
py_summary=$(tail -n 1 build/pytest.log)
if [[ $py_status -eq 5 ]]; then
  failed+=("Python (pytest ran no test)")
elif [[ $py_status -ne 0 ]]; then
  failed+=("Python (pytest exited $py_status)")
fi
for kind in passed failed error errors skipped; do
  if [[ $py_summary =~ ([0-9]+)\ ${kind}[,\ ] ]]; then
    case $kind in
      passed) passed_total=$((passed_total + BASH_REMATCH[1])) ;;
      skipped) skipped_total=$((skipped_total + BASH_REMATCH[1])) ;;
      *) failed_total=$((failed_total + BASH_REMATCH[1])) ;;
    esac
  fi
done

totals="ovra: $passed_total passed, $failed_total failed"
((skipped_total == 0)) || totals+=", $skipped_total skipped"
if ((${#failed[@]})); then
  printf 'FAILED: %s\n' "${failed[@]}"
  echo "$totals"
  exit 1
fi
echo "$totals"
