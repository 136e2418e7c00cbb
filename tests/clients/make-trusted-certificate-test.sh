#!/usr/bin/env bash
# Exercises scripts/make-trusted-certificate.sh in a private home folder and a
# private system trust store (never the machine's own): where the files land,
# that the chain verifies for every loopback name, that the PKCS#12 file opens
# with its pass phrase, that the authority cannot sign for other names, and
# that --install-trust / --uninstall add and remove every trust entry.
set -uo pipefail
script=${1:?usage: make-trusted-certificate-test.sh PATH/TO/make-trusted-certificate.sh}

passed=0
failed=0
check() {
    local name=$1
    shift
    if "$@" >/dev/null 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name" >&2
    fi
}
refuses() { ! "$@"; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fresh_home() {
    rm -rf "$tmp/home" "$tmp/root"
    mkdir -p "$tmp/home"
}
run() { env -u XDG_DATA_HOME -u TESSALY_TLS_P12_PATH -u TESSALY_TLS_P12_PASSWORD_FILE \
    HOME="$tmp/home" TESSALY_TRUST_ROOT="$tmp/root" "$@"; }
mode_of() { stat -c %a "$1"; }
is_mode() { [[ "$(mode_of "$2")" == "$1" ]]; }
sha() { sha256sum "$1" | cut -d' ' -f1; }

# The leaf certificate out of the PKCS#12 file, opened with the pass phrase file.
leaf_of() { openssl pkcs12 -in "$1" -passin "file:$2" -nokeys -clcerts -out "$3"; }
key_matches_cert() {
    local p12=$1 pass=$2
    diff <(openssl pkcs12 -in "$p12" -passin "file:$pass" -nocerts -noenc | openssl pkey -pubout) \
        <(openssl pkcs12 -in "$p12" -passin "file:$pass" -nokeys -clcerts | openssl x509 -pubkey -noout)
}
verify_name() { # CAFILE LEAF -verify_hostname|-verify_ip NAME
    openssl verify -CAfile "$1" -purpose sslserver "$3" "$4" "$2"
}

# --- default location, modes, chain, pass phrase ---------------------------
fresh_home
tls="$tmp/home/.local/share/Mirelo/Tessaly/tls"
check "script succeeds with defaults" run bash "$script"
check "identity at the default place" test -s "$tls/localhost.p12"
check "pass phrase beside it" test -s "$tls/localhost.p12.pass"
check "identity readable by the user only" is_mode 600 "$tls/localhost.p12"
check "pass phrase readable by the user only" is_mode 600 "$tls/localhost.p12.pass"
check "authority key readable by the user only" is_mode 600 "$tls/tessaly-local-ca.key"
check "tls folder private" is_mode 700 "$tls"
check "PKCS#12 opens with the pass phrase" leaf_of "$tls/localhost.p12" "$tls/localhost.p12.pass" "$tmp/leaf.pem"
check "PKCS#12 holds the key of its certificate" key_matches_cert "$tls/localhost.p12" "$tls/localhost.p12.pass"
echo "not-the-pass-phrase" >"$tmp/wrong.pass"
check "PKCS#12 refuses a wrong pass phrase" refuses openssl pkcs12 -in "$tls/localhost.p12" \
    -passin "file:$tmp/wrong.pass" -nokeys
check "chain verifies for localhost" verify_name "$tls/tessaly-local-ca.pem" "$tmp/leaf.pem" -verify_hostname localhost
check "chain verifies for 127.0.0.1" verify_name "$tls/tessaly-local-ca.pem" "$tmp/leaf.pem" -verify_ip 127.0.0.1
check "chain verifies for ::1" verify_name "$tls/tessaly-local-ca.pem" "$tmp/leaf.pem" -verify_ip ::1
check "certificate is not valid for another host" refuses verify_name "$tls/tessaly-local-ca.pem" \
    "$tmp/leaf.pem" -verify_hostname example.com

# The authority's name constraints: even with its key, a certificate for a
# public name does not verify.
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc -keyout "$tmp/rogue.key" \
    -out "$tmp/rogue.csr" -subj /CN=example.com -addext subjectAltName=DNS:example.com 2>/dev/null
openssl x509 -req -in "$tmp/rogue.csr" -CA "$tls/tessaly-local-ca.pem" -CAkey "$tls/tessaly-local-ca.key" \
    -copy_extensions copy -days 2 -out "$tmp/rogue.pem" 2>/dev/null
check "authority cannot vouch for other names" refuses openssl verify -CAfile "$tls/tessaly-local-ca.pem" "$tmp/rogue.pem"
# Even a loopback certificate does not verify when it carries a directory name:
# the authority excludes every one, as it excludes mailboxes and URIs.
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc -keyout "$tmp/named.key" \
    -out "$tmp/named.csr" -subj "/O=Elsewhere/CN=localhost" -addext subjectAltName=DNS:localhost 2>/dev/null
openssl x509 -req -in "$tmp/named.csr" -CA "$tls/tessaly-local-ca.pem" -CAkey "$tls/tessaly-local-ca.key" \
    -copy_extensions copy -days 2 -out "$tmp/named.pem" 2>/dev/null
check "authority cannot vouch for a directory name" refuses openssl verify \
    -CAfile "$tls/tessaly-local-ca.pem" "$tmp/named.pem"
ca_text=$(openssl x509 -in "$tls/tessaly-local-ca.pem" -noout -text)
check "authority limited to server authentication" \
    bash -c 'grep -A1 "Extended Key Usage" | tail -1 | grep -qx " *TLS Web Server Authentication"' <<<"$ca_text"
check "authority excludes mailboxes, URIs and directory names" \
    bash -c 'grep -A3 "Excluded:" | tr -d " " | paste -sd, | grep -qx "Excluded:,email:,URI:,DirName:"' <<<"$ca_text"
leaf_days=$(( ($(date -d "$(openssl x509 -in "$tmp/leaf.pem" -noout -enddate | cut -d= -f2)" +%s) -
    $(date -d "$(openssl x509 -in "$tmp/leaf.pem" -noout -startdate | cut -d= -f2)" +%s)) / 86400 ))
check "leaf valid for at most 825 days" test "$leaf_days" -le 825
check "--status succeeds with an identity" run bash "$script" --status
check "--status says the system store does not trust it yet" \
    grep -qx "system trust store: no" <<<"$(run bash "$script" --status)"


# --- re-runs: the identity is kept unless forced, the authority always ------
p12_before=$(sha "$tls/localhost.p12")
ca_before=$(sha "$tls/tessaly-local-ca.pem")
run bash "$script" >/dev/null 2>&1
check "second run keeps the identity" test "$(sha "$tls/localhost.p12")" = "$p12_before"
run bash "$script" --force >/dev/null 2>&1
check "--force replaces the identity" test "$(sha "$tls/localhost.p12")" != "$p12_before"
check "--force keeps the authority" test "$(sha "$tls/tessaly-local-ca.pem")" = "$ca_before"
leaf_of "$tls/localhost.p12" "$tls/localhost.p12.pass" "$tmp/leaf2.pem" 2>/dev/null
check "new identity chains to the kept authority" verify_name "$tls/tessaly-local-ca.pem" "$tmp/leaf2.pem" -verify_hostname localhost

# --- locations the service reads from the environment ----------------------
fresh_home
check "XDG_DATA_HOME is honoured" run env XDG_DATA_HOME="$tmp/home/xdg" bash "$script"
check "identity under XDG_DATA_HOME" test -s "$tmp/home/xdg/Mirelo/Tessaly/tls/localhost.p12"
fresh_home
check "a relative XDG_DATA_HOME is ignored" run env XDG_DATA_HOME=relative/data bash "$script"
check "identity under ~/.local/share then" test -s "$tls/localhost.p12"
fresh_home
check "explicit paths are honoured" run env TESSALY_TLS_P12_PATH="~/certs/id.p12" \
    TESSALY_TLS_P12_PASSWORD_FILE="$tmp/home/secrets/id.pass" bash "$script"
check "identity at TESSALY_TLS_P12_PATH (tilde expanded)" leaf_of "$tmp/home/certs/id.p12" \
    "$tmp/home/secrets/id.pass" "$tmp/leaf3.pem"
check "empty TESSALY_TLS_P12_PATH is refused" refuses run env TESSALY_TLS_P12_PATH= bash "$script"

# --- trust stores: install, then uninstall ---------------------------------
fresh_home
profile="$tmp/home/.mozilla/firefox/abcd.default-release"
mkdir -p "$profile"
certutil -N -d "sql:$profile" --empty-password
nick="Tessaly local development CA"
check "--install-trust succeeds" run bash "$script" --install-trust
trusted_in() { certutil -L -d "sql:$1" -n "$nick" | grep -q 'Trust Flags' &&
    certutil -L -d "sql:$1" | grep -F "$nick" | grep -q 'C,,'; }
check "Chromium's NSS database trusts the authority" trusted_in "$tmp/home/.pki/nssdb"
check "the Firefox profile trusts the authority" trusted_in "$profile"
leaf_of "$tls/localhost.p12" "$tls/localhost.p12.pass" "$tmp/leaf4.pem" 2>/dev/null
check "system store verifies the identity" openssl verify -CApath "$tmp/root/etc/ssl/certs" \
    -purpose sslserver -verify_hostname localhost "$tmp/leaf4.pem"
check "system bundle holds the authority" grep -q "$(sed -n 2p "$tls/tessaly-local-ca.pem")" \
    "$tmp/root/etc/ssl/certs/ca-certificates.crt"

check "--uninstall succeeds" run bash "$script" --uninstall
check "Chromium's NSS database forgot the authority" refuses certutil -L -d "sql:$tmp/home/.pki/nssdb" -n "$nick"
check "the Firefox profile forgot the authority" refuses certutil -L -d "sql:$profile" -n "$nick"
check "system store no longer verifies it" refuses openssl verify -CApath "$tmp/root/etc/ssl/certs" "$tmp/leaf4.pem"
check "anchor removed" test ! -e "$tmp/root/usr/local/share/ca-certificates/tessaly-local-ca.crt"
check "identity deleted" test ! -e "$tls/localhost.p12"
check "pass phrase deleted" test ! -e "$tls/localhost.p12.pass"
check "authority deleted" test ! -e "$tls/tessaly-local-ca.key"

# A PKCS#12 file that the user brought is not ours to delete.
fresh_home
run bash "$script" >/dev/null 2>&1
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc -keyout "$tmp/own.key" \
    -out "$tmp/own.pem" -subj /CN=localhost -days 2 2>/dev/null
openssl pkcs12 -export -inkey "$tmp/own.key" -in "$tmp/own.pem" -passout "file:$tls/localhost.p12.pass" \
    -out "$tls/localhost.p12"
run bash "$script" --uninstall >/dev/null 2>&1
check "--uninstall keeps an identity it did not make" test -s "$tls/localhost.p12"

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
