#!/usr/bin/env bash
# Checks that the CPU backend's layers include one another one way only:
# CPU/nodes and CPU/opsupport may include CPU/src (the core); the core
# includes neither, and nodes and op support do not include each other.
# Prints every #include that breaks this and exits 1; prints nothing and
# exits 0 when the graph is clean.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# "<directory> <directory it must not include>" pairs.
forbidden=(
  "CPU/src CPU/nodes"
  "CPU/src CPU/opsupport"
  "CPU/nodes CPU/opsupport"
  "CPU/opsupport CPU/nodes"
)

status=0
for pair in "${forbidden[@]}"; do
  read -r from to <<<"$pair"
  if grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]+[\"<]${to}/" "$from" \
       --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.inl' --include='*.def'; then
    status=1
  fi
done
exit "$status"
