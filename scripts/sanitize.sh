#!/usr/bin/env bash
# Builds and runs the C++ tests under sanitizers, each in a tree of its own:
#   build-asan/  every C++ suite with AddressSanitizer + UndefinedBehaviorSanitizer (any
#                finding fails the run; leaks included)
#   build-tsan/  the binding's thread tests with ThreadSanitizer: futures and one-shot
#                channels, the request channel and object references, agents through the
#                exports (failing callbacks, cancelled runs, loop handlers), 64 agents driven
#                10 turns each from one thread as an event loop drives them, workflow
#                runtimes whose task attempts run on agents' workers, and a host that shuts
#                down while library threads call it; Python cannot
#                run under it, so these are C++ drivers over a C++ host
# The trees skip the benchmarks and the Python wheel, build at -O0 without debug info and link
# the system's libfmt instead of compiling fmt into every object: they are for finding faults,
# and CI has two cores.
# Usage: bash scripts/sanitize.sh [asan|tsan]...   (default: both); OVRA_JOBS sets the parallelism.
set -euo pipefail
# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

ovra_setup "${OVRA_BUILD_PACKAGES[@]}" libgtest-dev
jobs=${OVRA_JOBS:-$(nproc)}
stages=("$@")
((${#stages[@]})) || stages=(asan tsan)

# Configures and builds one sanitizer tree: sanitize_build <dir> <sanitizers> [targets...]
sanitize_build() {
  local dir=$1 sanitizers=$2
  shift 2
  mkdir -p "$dir"
  ovra_run_logged "$dir/configure.log" cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0" \
    -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=all" \
    -DOVRA_SANITIZE="$sanitizers" -DOVRA_BUILD_TESTS=ON -DOVRA_BUILD_BENCH=OFF -DOVRA_FMT_HEADER_ONLY=OFF
  local targets=()
  for t in "$@"; do targets+=(--target "$t"); done
  ovra_run_logged "$dir/build.log" cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

for stage in "${stages[@]}"; do
  case $stage in
    asan)
      ovra_say "AddressSanitizer + UndefinedBehaviorSanitizer: building build-asan/"
      sanitize_build build-asan address,undefined
      ovra_say "AddressSanitizer + UndefinedBehaviorSanitizer: ctest"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs" >build-asan/ctest.log 2>&1 || {
        grep -vE '^ +Start +[0-9]+: | Passed +[0-9.]+ sec$' build-asan/ctest.log | tail -n 200
        ovra_die "sanitizer tests failed (whole output in build-asan/ctest.log)"
      }
      sed -n '/^[0-9]*% tests passed/,$p' build-asan/ctest.log | head -n 3
      ;;
    tsan)
      ovra_say "ThreadSanitizer: building the binding's thread tests in build-tsan/"
      thread_tests=(binding_runtime_future_test binding_runtime_thread_entry_test
        binding_runtime_worker_plumbing_test binding_agent_exports_test binding_agent_concurrency_test
        binding_workflow_exports_test binding_host_shutdown_test)
      own_process_tests=(binding_host_shutdown_test)
      sanitize_build build-tsan thread "${thread_tests[@]}"
      ovra_say "ThreadSanitizer: running them"
      for t in "${thread_tests[@]}"; do
        binary=build-tsan/bindings/ovra-py/tests/native/$t
        # A test that marks the process for good (the host-shutdown mark) needs a process of
        # its own, as ctest gives every test: run each of those binaries one test at a time.
        filters=("*")
        if [[ " ${own_process_tests[*]} " == *" $t "* ]]; then
          mapfile -t filters < <("$binary" --gtest_list_tests |
            awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')
        fi
        : >"build-tsan/$t.log"
        for filter in "${filters[@]}"; do
          TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
            "$binary" --gtest_brief=1 --gtest_filter="$filter" >>"build-tsan/$t.log" 2>&1 || {
            tail -n 200 "build-tsan/$t.log"
            ovra_die "ThreadSanitizer test $t failed (whole output in build-tsan/$t.log)"
          }
          ! grep -q '^\[  SKIPPED \]' "build-tsan/$t.log" ||
            ovra_die "ThreadSanitizer test $t skipped a test (whole output in build-tsan/$t.log)"
        done
        passed=$(awk '/^\[  PASSED  \]/ { n += $4 } END { print n + 0 }' "build-tsan/$t.log")
        echo "$t: $passed passed in ${#filters[@]} process(es)"
      done
      ;;
    *) ovra_die "unknown stage $stage (asan or tsan)" ;;
  esac
done
ovra_say "sanitizer stages passed: ${stages[*]}"
