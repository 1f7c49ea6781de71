#!/usr/bin/env bash
# Installs what the build needs from Debian's packages, only when missing.
set -euo pipefail

packages=(
  cmake ninja-build ccache g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxnnpack-dev libpthreadpool-dev libcpuinfo-dev libgemmlowp-dev
  libeigen3-dev libflatbuffers-dev flatbuffers-compiler rapidjson-dev
  # clang with libFuzzer for the profiling-log reader fuzzer; Node.js for
  # the DevTools trace engine that checks the Chrome traces.
  clang libclang-rt-14-dev nodejs
  # clang-format checks the layout of the sources before the tests build.
  clang-format
  # python3 with numpy generates the example models at build time.
  python3 python3-numpy
  # The arm64 hot-loop variants are cross-built and their tests run under
  # user-mode emulation (qemu-user provides qemu-aarch64).
  g++-aarch64-linux-gnu qemu-user
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
