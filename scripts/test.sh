#!/usr/bin/env bash
# Installs what is missing, checks the include layers and the formatting,
# builds Release with warnings as errors, builds the test tree under
# AddressSanitizer and UndefinedBehaviorSanitizer (warnings as errors too)
# and runs the whole CTest suite; then builds the DSP backend's threaded
# suites under ThreadSanitizer and runs them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
# Layout before building: includes point one way between the folders, and
# every C/C++ file is formatted as .clang-format says.
bash "$root/scripts/check-layers.sh"
bash "$root/scripts/check-format.sh"
# Most of GCC's flow warnings (uninitialized values, bounds) show only when
# optimizing, so the Release build of scripts/main.sh is built here too,
# where a warning fails it.
release="$root/build/release-werror"
cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DUME_BUILD_TESTS=OFF -DUME_WERROR=ON
cmake --build "$release" -j"$(nproc)"
build="$root/build/asan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUME_SANITIZE=ON -DUME_BUILD_TESTS=ON -DUME_WERROR=ON
cmake --build "$build" -j"$(nproc)"
# The DevTools trace engine reads the Chrome traces the reader writes; its
# test reports itself skipped when the registry cannot be reached.
trace_engine="$build/trace-engine"
if [[ ! -f "$trace_engine/node_modules/@paulirish/trace_engine/analyze-trace.mjs" ]]; then
  npm install --prefix "$trace_engine" --no-audit --no-fund --loglevel=error @paulirish/trace_engine@0.0.67 ||
    echo "warning: could not install the DevTools trace engine; its check is skipped"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 600)

# The sanitizers cannot share a build, so ThreadSanitizer gets a tree of its
# own (scripts/tsan.sh runs every threaded suite in the same tree). Only the
# DSP targets and the XNNPACK pool's are built there, without the CPU
# backend, to keep CI short; a race report fails the test that made it.
tsan="$root/build/tsan"
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DUME_TSAN=ON -DUME_BUILD_TESTS=ON -DUME_WERROR=ON
cmake --build "$tsan" -j"$(nproc)" --target dsp_threads_tests cpu_thread_pool_threads_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$tsan"
ctest --output-on-failure -j"$(nproc)" --timeout 600 -L 'dsp-threads|pool-threads'
