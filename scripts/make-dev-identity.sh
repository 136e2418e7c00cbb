#!/usr/bin/env bash
# Creates a development TLS identity for tessaly: a self-signed certificate
# for localhost (names localhost and 127.0.0.1) and its key in a PKCS#12 file
# protected by a random pass phrase, which goes into the pass-phrase file.
# Both files are readable by their owner only.
#
#   scripts/make-dev-identity.sh [P12_PATH [PASS_PHRASE_PATH]]
#
# Without arguments the files go where tessaly looks for them by default.
set -euo pipefail

if [[ "$(uname -s)" == Darwin ]]; then
    support_dir="$HOME/Library/Application Support"
elif [[ "${XDG_DATA_HOME:-}" == /* ]]; then
    support_dir="$XDG_DATA_HOME"
else
    support_dir="$HOME/.local/share"
fi
p12_path="${1:-$support_dir/Mirelo/Tessaly/tls/localhost.p12}"
pass_path="${2:-$p12_path.pass}"

umask 077
mkdir -p "$(dirname "$p12_path")" "$(dirname "$pass_path")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 825 \
    -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -addext "extendedKeyUsage=serverAuth" \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
openssl rand -hex 24 >"$work/pass"
openssl pkcs12 -export -name localhost \
    -inkey "$work/key.pem" -in "$work/cert.pem" \
    -passout "file:$work/pass" -out "$work/identity.p12"

install -m 600 "$work/identity.p12" "$p12_path"
install -m 600 "$work/pass" "$pass_path"
echo "created TLS identity $p12_path (pass phrase in $pass_path)"
