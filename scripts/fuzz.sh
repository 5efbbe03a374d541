#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (from Debian packages) under AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/, then runs each for the given seconds
# (default 300): the decoding of every argument the library decodes from the host, and the
# reading of the host model's reply. Not part of CI. Crash inputs land in build-fuzz/.
# Usage: bash scripts/fuzz.sh [seconds]; OVRA_JOBS sets the build's parallelism.
set -euo pipefail
# shellcheck source=scripts/setup.sh
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"

seconds=${1:-300}
clang_version=19
ovra_setup "${OVRA_BUILD_PACKAGES[@]}" "clang-$clang_version" "libclang-rt-$clang_version-dev"
jobs=${OVRA_JOBS:-$(nproc)}

ovra_say "building the fuzz targets with clang++-$clang_version into build-fuzz/"
mkdir -p build-fuzz
ovra_run_logged build-fuzz/configure.log cmake -S . -B build-fuzz -G Ninja \
  -DCMAKE_C_COMPILER="clang-$clang_version" -DCMAKE_CXX_COMPILER="clang++-$clang_version" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DOVRA_BUILD_TESTS=OFF -DOVRA_BUILD_BENCH=OFF -DOVRA_BUILD_FUZZ=ON
ovra_run_logged build-fuzz/build.log cmake --build build-fuzz -j "$jobs" \
  --target fuzz_decode_arguments --target fuzz_llm_reply

status=0
for target in decode_arguments llm_reply; do
  ovra_say "fuzzing $target for ${seconds}s"
  corpus=build-fuzz/corpus-$target
  mkdir -p "$corpus"
  log=build-fuzz/$target.log
  if (cd build-fuzz && "./bindings/ovra-py/tests/fuzz/fuzz_$target" -max_total_time="$seconds" \
      -print_final_stats=1 -artifact_prefix="crash-$target-" "corpus-$target") >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$log" || true
    echo "$target: 0 crashes"
  else
    tail -n 60 "$log"
    echo "$target: CRASH (input saved as build-fuzz/crash-$target-*)"
    status=1
  fi
done
exit $status
