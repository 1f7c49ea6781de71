#!/usr/bin/env bash
# Release build of the benchmarks under bench/; runs the one named, or all.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUME_BUILD_TESTS=OFF -DUME_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)"
if [[ $# -gt 0 ]]; then
  name=$1
  [[ -x "$build/bin/$name" ]] || name="bench_$name"
  exec "$build/bin/$name" "${@:2}"
fi
for b in "$build"/bin/bench_*; do "$b"; done
