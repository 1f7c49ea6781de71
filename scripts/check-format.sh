#!/usr/bin/env bash
# Checks that every C and C++ file git tracks is laid out as .clang-format
# says. Prints clang-format's diagnostics for each file that differs and
# exits 1; prints nothing and exits 0 when the tree is clean. To fix a file:
# clang-format -i <file>. Files the tree generates or compares byte for
# byte (the saver's golden program, the fuzz target's harvested templates)
# are left as they are written.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inc' '*.inl' \
  ':!:tests/Tools/Saver/golden/*' ':!:tests/fuzz/target/OpTemplates.inc' |
  xargs -0 -r clang-format --dry-run --Werror --style=file
