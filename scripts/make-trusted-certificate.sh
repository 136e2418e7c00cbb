#!/usr/bin/env bash
# Creates a local certificate authority and a certificate for localhost signed
# by it, and writes the TLS identity (PKCS#12 file and its pass-phrase file)
# where the service loads it. With --install-trust it also makes browsers trust
# the authority: the system trust store and the user's NSS databases (Chromium
# and Firefox). --uninstall undoes all of it.
#
# The authority is name-constrained to localhost, 127.0.0.0/8 and ::1, so its
# key (kept beside the identity, readable by the user only) cannot be used to
# impersonate any other site even though the browsers trust it.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: scripts/make-trusted-certificate.sh [options]

Creates a local certificate authority and a localhost certificate signed by it
(names localhost, 127.0.0.1 and ::1) and writes the service's TLS identity:
  localhost.p12        the certificate and its key (PKCS#12)
  localhost.p12.pass   the pass phrase of that file
Default folder: $XDG_DATA_HOME/Mirelo/Tessaly/tls (when absolute, else
~/.local/share/...) on
Linux, ~/Library/Application Support/Mirelo/Tessaly/tls on macOS. The variables
TESSALY_TLS_P12_PATH and TESSALY_TLS_P12_PASSWORD_FILE move the two files, as
they do for the service.

Options:
  --install-trust   also trust the authority: system trust store (asks for sudo
                    when not root) and the user's NSS databases (~/.pki/nssdb,
                    Firefox profiles)
  --no-system       with --install-trust or --uninstall: leave the system trust
                    store alone
  --force           replace an existing identity (the authority is kept, so a
                    trust already installed stays valid)
  --uninstall       remove the authority from every trust store it was put in,
                    and delete the authority and the identity made by this script
  --status          print where the identity is, when it expires and which trust
                    stores hold the authority; exit status 1 without an identity
  -h, --help        show this text

Environment (for packagers and tests): TESSALY_TRUST_ROOT=DIR installs into a
system trust store rooted at DIR instead of /. TESSALY_TRUST_INSTALL_HINT and
TESSALY_TRUST_UNINSTALL_HINT replace the commands the advice at the end names
(the service's own command line sets them when it runs this helper).
EOF
}

install_trust=0
system_trust=1
force=0
uninstall=0
status=0
while [[ $# -gt 0 ]]; do
    case "$1" in
    --install-trust) install_trust=1 ;;
    --no-system) system_trust=0 ;;
    --force) force=1 ;;
    --uninstall) uninstall=1 ;;
    --status) status=1 ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        echo "unknown option: $1" >&2
        usage >&2
        exit 2
        ;;
    esac
    shift
done

command -v openssl >/dev/null || {
    echo "openssl is needed (Debian package openssl)" >&2
    exit 1
}

# Same rules as the service: a leading tilde means the home directory.
expand_tilde() {
    local path=$1
    if [[ "$path" == "~" ]]; then
        path=$HOME
    elif [[ "$path" == "~/"* ]]; then
        path="$HOME/${path#\~/}"
    fi
    printf '%s\n' "$path"
}

application_support_directory() {
    if [[ "$(uname -s)" == Darwin ]]; then
        printf '%s\n' "$HOME/Library/Application Support"
    elif [[ "${XDG_DATA_HOME:-}" == /* ]]; then
        # Relative values are invalid by the XDG rules; the service ignores them too.
        printf '%s\n' "$XDG_DATA_HOME"
    else
        printf '%s\n' "$HOME/.local/share"
    fi
}

tls_dir="$(application_support_directory)/Mirelo/Tessaly/tls"
if [[ -n "${TESSALY_TLS_P12_PATH+set}" ]]; then
    if [[ -z "$TESSALY_TLS_P12_PATH" ]]; then
        echo "TESSALY_TLS_P12_PATH is set but empty; unset it or name a file" >&2
        exit 1
    fi
    p12_path=$(expand_tilde "$TESSALY_TLS_P12_PATH")
else
    p12_path="$tls_dir/localhost.p12"
fi
if [[ -n "${TESSALY_TLS_P12_PASSWORD_FILE+set}" ]]; then
    pass_path=$(expand_tilde "$TESSALY_TLS_P12_PASSWORD_FILE")
else
    pass_path="$tls_dir/localhost.p12.pass"
fi
if [[ -z "$pass_path" ]]; then
    echo "TESSALY_TLS_P12_PASSWORD_FILE is set but empty; unset it or name a file" >&2
    exit 1
fi
# The authority lives beside the identity it signed.
ca_dir=$(dirname -- "$p12_path")
ca_cert="$ca_dir/tessaly-local-ca.pem"
ca_key="$ca_dir/tessaly-local-ca.key"
nss_nickname="Tessaly local development CA"
trust_root="${TESSALY_TRUST_ROOT:-}"
system_anchor_name="tessaly-local-ca.crt"
install_hint=${TESSALY_TRUST_INSTALL_HINT:-scripts/make-trusted-certificate.sh --install-trust}
uninstall_hint=${TESSALY_TRUST_UNINSTALL_HINT:-scripts/make-trusted-certificate.sh --uninstall}

done_lines=()
undo_lines=()
did() { done_lines+=("$1"); }

# Runs a command as root: directly when we are root or when the store is a
# sandboxed one, through sudo otherwise.
as_root() {
    if [[ -n "$trust_root" || $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "need root for: $*" >&2
        return 1
    fi
}

# Rebuilds the system bundle; "--fresh" also drops the links of removed anchors.
update_ca_certificates() {
    if [[ -n "$trust_root" ]]; then
        mkdir -p "$trust_root/etc/ssl/certs" "$trust_root/usr/share/ca-certificates" \
            "$trust_root/usr/local/share/ca-certificates" "$trust_root/etc/ca-certificates/update.d"
        touch "$trust_root/etc/ca-certificates.conf"
        update-ca-certificates --certsconf "$trust_root/etc/ca-certificates.conf" \
            --certsdir "$trust_root/usr/share/ca-certificates" \
            --localcertsdir "$trust_root/usr/local/share/ca-certificates" \
            --etccertsdir "$trust_root/etc/ssl/certs" \
            --hooksdir "$trust_root/etc/ca-certificates/update.d" "$@" >/dev/null
    else
        as_root update-ca-certificates "$@" >/dev/null
    fi
}

system_anchor_path() {
    printf '%s\n' "$trust_root/usr/local/share/ca-certificates/$system_anchor_name"
}

# NSS databases of the user: the shared one Chromium reads and each Firefox
# profile (classic and snap locations).
nss_databases() {
    printf 'sql:%s\n' "$HOME/.pki/nssdb"
    local profile
    for profile in "$HOME"/.mozilla/firefox/*/ "$HOME"/snap/firefox/common/.mozilla/firefox/*/; do
        [[ -d "$profile" ]] || continue
        profile=${profile%/}
        if [[ -f "$profile/cert9.db" ]]; then
            printf 'sql:%s\n' "$profile"
        elif [[ -f "$profile/cert8.db" ]]; then
            printf 'dbm:%s\n' "$profile"
        fi
    done
}

install_system_trust() {
    case "$(uname -s)" in
    Darwin)
        as_root security add-trusted-cert -d -r trustRoot -k /Library/Keychains/System.keychain "$ca_cert"
        did "trusted the authority in the System keychain"
        undo_lines+=("sudo security remove-trusted-cert -d \"$ca_cert\"")
        ;;
    *)
        command -v update-ca-certificates >/dev/null || {
            echo "update-ca-certificates not found (Debian package ca-certificates)" >&2
            return 1
        }
        local anchor
        anchor=$(system_anchor_path)
        as_root mkdir -p "$(dirname -- "$anchor")"
        as_root install -m 0644 "$ca_cert" "$anchor"
        update_ca_certificates
        did "added the authority to the system trust store: $anchor"
        undo_lines+=("sudo rm $anchor && sudo update-ca-certificates --fresh")
        ;;
    esac
}

install_nss_trust() {
    if ! command -v certutil >/dev/null; then
        echo "certutil not found: install the Debian package libnss3-tools to trust the" >&2
        echo "authority in Chromium and Firefox" >&2
        return 1
    fi
    local db dir
    while read -r db; do
        dir=${db#*:}
        if [[ "$db" == "sql:$HOME/.pki/nssdb" && ! -f "$dir/cert9.db" ]]; then
            mkdir -p "$dir"
            chmod 0700 "$dir"
            certutil -N -d "$db" --empty-password
        fi
        certutil -D -d "$db" -n "$nss_nickname" >/dev/null 2>&1 || true
        certutil -A -d "$db" -n "$nss_nickname" -t "C,," -i "$ca_cert"
        did "trusted the authority in the NSS database $dir"
        undo_lines+=("certutil -D -d $db -n \"$nss_nickname\"")
    done < <(nss_databases)
}

do_uninstall() {
    local db dir anchor
    if command -v certutil >/dev/null; then
        while read -r db; do
            dir=${db#*:}
            [[ -f "$dir/cert9.db" || -f "$dir/cert8.db" ]] || continue
            if certutil -L -d "$db" -n "$nss_nickname" >/dev/null 2>&1; then
                # One nickname can hold several certificates after repeated runs.
                while certutil -D -d "$db" -n "$nss_nickname" >/dev/null 2>&1; do :; done
                did "removed the authority from the NSS database $dir"
            fi
        done < <(nss_databases)
    fi
    if [[ "$(uname -s)" == Darwin ]]; then
        if [[ -f "$ca_cert" ]] && as_root security remove-trusted-cert -d "$ca_cert" 2>/dev/null; then
            did "removed the authority from the System keychain"
        fi
    elif [[ $system_trust -eq 0 ]]; then
        anchor=$(system_anchor_path)
        if [[ -e "$anchor" ]]; then
            did "left the authority in the system trust store ($anchor); removing it needs root"
        fi
    else
        anchor=$(system_anchor_path)
        if [[ -e "$anchor" ]]; then
            as_root rm -f "$anchor"
            update_ca_certificates --fresh
            did "removed the authority from the system trust store ($anchor)"
        fi
    fi
    # Delete the identity only when it is ours: its certificate was issued by
    # our authority. A PKCS#12 file the user brought stays.
    if [[ -f "$p12_path" && -f "$ca_cert" && -f "$pass_path" ]] &&
        openssl pkcs12 -in "$p12_path" -passin "file:$pass_path" -nokeys -clcerts 2>/dev/null |
        openssl verify -CAfile "$ca_cert" >/dev/null 2>&1; then
        rm -f "$p12_path" "$pass_path"
        did "deleted the TLS identity $p12_path and its pass-phrase file"
    elif [[ -f "$p12_path" ]]; then
        did "kept $p12_path: it was not issued by this script's authority"
    fi
    if [[ -f "$ca_cert" || -f "$ca_key" ]]; then
        rm -f "$ca_cert" "$ca_key"
        did "deleted the authority $ca_cert and its key"
    fi
    if [[ ${#done_lines[@]} -eq 0 ]]; then
        echo "nothing to undo"
    else
        printf '%s\n' "${done_lines[@]}"
    fi
}

# One line per fact; "yes"/"no" answers come first so that callers can read them.
do_status() {
    local present=0 db dir anchor
    if [[ -f "$p12_path" ]]; then
        present=1
        echo "identity: $p12_path"
        if [[ -f "$pass_path" ]]; then
            local until
            until=$(openssl pkcs12 -in "$p12_path" -passin "file:$pass_path" -nokeys -clcerts 2>/dev/null |
                openssl x509 -noout -enddate 2>/dev/null) || until=""
            if [[ -n "$until" ]]; then
                echo "identity valid until: ${until#notAfter=}"
            else
                echo "identity: cannot be opened with the pass phrase in $pass_path"
            fi
        fi
    else
        echo "identity: missing (looked for $p12_path)"
    fi
    if [[ -f "$ca_cert" ]]; then
        echo "authority: $ca_cert"
        anchor=$(system_anchor_path)
        if [[ -f "$anchor" ]] && cmp -s "$anchor" "$ca_cert"; then
            echo "system trust store: yes ($anchor)"
        else
            echo "system trust store: no"
        fi
        if command -v certutil >/dev/null; then
            while read -r db; do
                dir=${db#*:}
                if [[ -f "$dir/cert9.db" || -f "$dir/cert8.db" ]] &&
                    certutil -L -d "$db" -n "$nss_nickname" >/dev/null 2>&1; then
                    echo "browser store $dir: yes"
                else
                    echo "browser store $dir: no"
                fi
            done < <(nss_databases)
        else
            echo "browser stores: unknown (certutil missing: Debian package libnss3-tools)"
        fi
    else
        echo "authority: none made here (browsers trust the identity only if you arranged it)"
    fi
    [[ $present -eq 1 ]]
}

if [[ $status -eq 1 ]]; then
    do_status
    exit
fi
if [[ $uninstall -eq 1 ]]; then
    do_uninstall
    exit 0
fi

umask 077
mkdir -p "$ca_dir" "$(dirname -- "$pass_path")"
chmod 0700 "$ca_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The authority: made once and reused, so a trust installed earlier survives a
# new identity.
if [[ -f "$ca_cert" && -f "$ca_key" ]]; then
    did "kept the existing authority $ca_cert"
else
    cat >"$work/ca.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
O = Tessaly local development
CN = Tessaly local CA $(id -un)@$(hostname) $(date -u +%Y-%m-%dT%H:%M:%SZ)
[ca_ext]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
nameConstraints = critical, @constraints
# Loopback names only. The empty excluded subtrees cover every mailbox, URI
# and directory name, so the key cannot sign for any of them either (which is
# why the leaf carries no subject name, only its critical alternative names).
[constraints]
permitted;DNS.0 = localhost
permitted;IP.0 = 127.0.0.0/255.0.0.0
permitted;IP.1 = ::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff
excluded;email.0 = ""
excluded;URI.0 = ""
excluded;dirName.0 = no_directory_names
[no_directory_names]
EOF
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc \
        -keyout "$work/ca.key" -out "$work/ca.pem" -days 3650 -sha256 \
        -config "$work/ca.cnf" 2>/dev/null
    install -m 0600 "$work/ca.key" "$ca_key"
    install -m 0644 "$work/ca.pem" "$ca_cert"
    did "created the local certificate authority $ca_cert (key: $ca_key, readable by you only)"
fi
undo_lines+=("$uninstall_hint")

if [[ -f "$p12_path" && $force -eq 0 ]]; then
    did "kept the existing TLS identity $p12_path (use --force to replace it)"
else
    cat >"$work/leaf.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
[dn]
[leaf_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = critical, DNS:localhost, IP:127.0.0.1, IP:::1
EOF
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -noenc -subj / \
        -keyout "$work/leaf.key" -out "$work/leaf.csr" -config "$work/leaf.cnf" 2>/dev/null
    # 825 days: the longest validity that every current browser accepts.
    openssl x509 -req -in "$work/leaf.csr" -CA "$ca_cert" -CAkey "$ca_key" -CAcreateserial \
        -CAserial "$work/ca.srl" -out "$work/leaf.pem" -days 825 -sha256 \
        -extfile "$work/leaf.cnf" -extensions leaf_ext 2>/dev/null
    # The pass phrase travels through files only, never on a command line.
    openssl rand -base64 32 >"$work/pass"
    openssl pkcs12 -export -inkey "$work/leaf.key" -in "$work/leaf.pem" -certfile "$ca_cert" \
        -name localhost -passout "file:$work/pass" -out "$work/localhost.p12"
    install -m 0600 "$work/pass" "$pass_path"
    install -m 0600 "$work/localhost.p12" "$p12_path"
    did "wrote the TLS identity $p12_path (localhost, 127.0.0.1, ::1; valid 825 days)"
    did "wrote its pass phrase to $pass_path"
fi

if [[ $install_trust -eq 1 ]]; then
    if [[ $system_trust -eq 1 ]]; then
        install_system_trust
    fi
    install_nss_trust
fi

echo "Done:"
printf '  - %s\n' "${done_lines[@]}"
if [[ $install_trust -eq 0 ]]; then
    echo "Browsers do not trust the authority yet; to make them, run:"
    echo "  $install_hint"
    echo "or import $ca_cert as a certificate authority in the browser's settings."
fi
if [[ " ${done_lines[*]} " == *"wrote the TLS identity"* ]]; then
    echo "Restart the service to load the new identity."
fi
echo "To undo:"
printf '  %s\n' "${undo_lines[@]}"
