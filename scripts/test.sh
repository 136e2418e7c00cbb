#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer configuration and runs the
# whole suite through CTest; then builds the same tree with clang and runs its
# unit tests and fuzz corpus replays, so that both compilers keep taking the
# code. Extra arguments go to both ctest runs (for example -R http).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize "$@"

cmake --preset sanitize-clang >/dev/null
cmake --build --preset sanitize-clang
ctest --preset sanitize-clang -L 'unit|fuzz' "$@"
