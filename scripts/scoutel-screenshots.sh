#!/usr/bin/env bash
# Takes screenshots of Scoutel's main states (empty, scanning, list,
# connecting, paired, PIN dialog, failed, Forget asking first, printers BlueZ
# has forgotten, adapter off, radio blocked, no adapter) in English and
# Chinese, on BlueZ's mock (with BlueZ's habits) on a private bus, for a person
# to look at. Not part of the tests.
#
# Usage: scripts/scoutel-screenshots.sh [FOLDER]   (default build/scoutel-screenshots)
#
# Runs under Xvfb when xvfb-run is installed, else on Qt's offscreen platform;
# either way the window draws itself with the same software renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/scoutel-screenshots}"

scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target scoutel_screenshots
program=build/debug/tests/scoutel/scoutel_screenshots

export QT_QUICK_BACKEND=software
if command -v xvfb-run >/dev/null; then
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "$program" "$out"
else
    QT_QPA_PLATFORM=offscreen "$program" "$out"
fi
