#!/usr/bin/env bash
# Installs the client's locked development dependencies, compiles it with tsc
# and runs its tests with Node's own test runner. With TESSALY_BINARY set (CTest
# sets it) the tests against the running service run too.
set -euo pipefail
client_dir=${1:?usage: js-client-test.sh PATH/TO/clients/js}
cd "$client_dir"
npm ci --no-audit --no-fund --loglevel=error
npm run --silent build
npm test
