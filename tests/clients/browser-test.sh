#!/usr/bin/env bash
# Drives the demo page in Debian's Chromium (never a downloaded browser): builds
# the JavaScript client the page uses, installs the locked playwright-core, and
# runs the test with Node's own test runner. TESSALY_BROWSER_TARGET chooses the
# service or the stand-in; the screenshot goes to $TESSALY_TEST_ARTIFACTS.
set -euo pipefail
repo=${1:?usage: browser-test.sh PATH/TO/REPOSITORY}
if [[ ! -x "${TESSALY_CHROMIUM:-/usr/bin/chromium}" ]]; then
    echo "Chromium is missing: install the Debian package chromium (scripts/install-deps.sh does)" >&2
    exit 1
fi
(cd "$repo/clients/js" && npm ci --no-audit --no-fund --loglevel=error && npm run --silent build)
cd "$repo/tests/clients/browser"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
node --test demo-page.test.mjs
