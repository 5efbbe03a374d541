#!/usr/bin/env bash
# Builds the benchmarks in release mode and runs them (all, or those named).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRA_BUILD_TESTS=OFF \
  -DOVRA_BUILD_BINDINGS=OFF >/dev/null
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$root"/bench/*_bench.cpp; do names+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" --target "${names[@]}" >/dev/null
for n in "${names[@]}"; do
  echo "== $n"
  "$build/bench/$n"
done
