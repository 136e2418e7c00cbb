#!/usr/bin/env bash
# Runs tessaly in the foreground: installs missing packages, makes a release
# build, creates a development TLS identity when there is none, and starts
# the service with its standard output also appended to the stdout log.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release

# The identity the service reads by default; created here, never by the service.
if [[ -z "${TESSALY_TLS_P12_PATH:-}" ]]; then
    if [[ "$(uname -s)" == Darwin ]]; then
        support_dir="$HOME/Library/Application Support"
    elif [[ "${XDG_DATA_HOME:-}" == /* ]]; then
        support_dir="$XDG_DATA_HOME"
    else
        support_dir="$HOME/.local/share"
    fi
    identity="$support_dir/Mirelo/Tessaly/tls/localhost.p12"
    if [[ ! -e "$identity" ]]; then
        scripts/make-dev-identity.sh "$identity"
    fi
fi

log="${TESSALY_STDOUT_LOG_PATH:-/tmp/tessaly.out.log}"
echo "starting tessaly; its output is also appended to $log"
echo "try it:  curl -k https://127.0.0.1:${TESSALY_PORT:-20825}/health"
exec build/release/tessaly/tessaly > >(tee -a "$log")
