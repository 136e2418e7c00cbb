#!/usr/bin/env bash
# Installs the client's locked development dependencies, compiles it with tsc
# and runs its tests with Node's own test runner: all of them, or the test
# files given after the folder. The tests against the service run only with
# TESSALY_BINARY set.
set -euo pipefail
client_dir=${1:?usage: js-client-test.sh PATH/TO/clients/js [TEST_FILE...]}
shift
cd "$client_dir"
npm ci --no-audit --no-fund --loglevel=error
npm run --silent build
npm test -- "$@"
