#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer configuration and runs the
# whole suite through CTest. Extra arguments go to ctest (for example -R http).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize "$@"
