#!/usr/bin/env bash
# Installs what is missing, builds Release and runs a network on the CPU
# backend through the C API.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUME_BUILD_TESTS=OFF
cmake --build "$build" -j"$(nproc)"
"$build/bin/ume-cpu-run" "$build/lib/libUmeCpu.so"
