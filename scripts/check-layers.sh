#!/usr/bin/env bash
# Checks that includes between the tree's folders point one way only:
# - the CPU backend's layers: CPU/nodes and CPU/opsupport may include
#   CPU/src (the core); the core includes neither, and nodes and op support
#   do not include each other;
# - common/ sits below every backend and tool;
# - common/interfaces/ (what the system shares with programs built apart
#   from it) sits below both of its sides;
# - the system and the platform stand-ins under Platform/ meet only through
#   common/interfaces/: common/, the DSP backend, the accelerator stub and the
#   tools include nothing of Platform/, and Platform/ includes nothing of Tools/.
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
  "DSP Platform"
  "MOX/src Platform"
  "Tools Platform"
  "Platform Tools"
)
for upper in Core ClusterMgr CPU DSP MOX TfLiteCompat Tools Platform; do
  forbidden+=("common $upper")
done

status=0
for pair in "${forbidden[@]}"; do
  read -r from to <<<"$pair"
  if grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]+[\"<]${to}/" "$from" \
       --include='*.c' --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.inl' --include='*.def'; then
    status=1
  fi
done
exit "$status"
