#!/usr/bin/env bash
# The Debian packages as a user gets them: built with scripts/package.sh,
# checked by lintian, installed with apt, the installed service checked and
# started by an ordinary user through the installed user unit, a label printed
# through it, then purged, leaving the machine's file list as it was.
# Needs root (apt); exits 77 (skipped) without it.
set -uo pipefail
source_dir=${1:?usage: package-test.sh SOURCE_DIR [PACKAGE_FOLDER]}
out=${2:-$source_dir/build/package}
source_dir=$(cd "$source_dir" && pwd)
if [[ $(id -u) -ne 0 ]]; then
    echo "the package test installs packages: run it as root" >&2
    exit 77
fi
# shellcheck source=../../scripts/service-process.sh
source "$source_dir/scripts/service-process.sh"

tmp=$(mktemp -d)
chmod 0755 "$tmp"
user=tessaly-package-test
home="$tmp/home"
runtime="$tmp/runtime"
cups_dir="$tmp/cups"
jobs_dir="$tmp/jobs"
service_pid=""
installed=no
# Lintian tags this project accepts (none so far); packaging/README.md says why
# for each one added here.
accepted_tags=()

# Only the places packages write to; caches that apt and man-db refresh on
# their own are left out.
snapshot() {
    find /usr /etc /opt /var/lib/systemd -xdev 2>/dev/null |
        grep -Ev '^/etc/ld\.so\.cache$|^/usr/share/mime/|^/usr/share/icons/hicolor/icon-theme\.cache$|^/usr/share/applications/mimeinfo\.cache$|^/var/cache/' |
        LC_ALL=C sort
}

# Called in a subshell only (a command substitution or with &): it becomes the
# command, so that $! is the service's own process.
as_user() {
    exec setpriv --reuid="$user" --regid="$user" --init-groups \
        env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$runtime" \
        CUPS_SERVER="$cups_dir/cups.sock" "$@"
}

# TESSALY_PACKAGES_BUILT=yes uses the packages already in the folder (built
# by scripts/package.sh just before) instead of building them again.
step_build() {
    if [[ "${TESSALY_PACKAGES_BUILT:-no}" == yes ]]; then
        compgen -G "$out/tessaly_*.deb" >/dev/null && compgen -G "$out/scoutel_*.deb" >/dev/null
    else
        "$source_dir/scripts/package.sh" "$out"
    fi
}

step_lintian() {
    local report
    report=$(lintian --info --display-info --tag-display-limit 0 "$out"/*.changes 2>&1)
    echo "$report"
    local bad
    bad=$(grep -E '^(E|W): ' <<<"$report" || true)
    local tag
    for tag in "${accepted_tags[@]}"; do
        bad=$(grep -v -- " $tag" <<<"$bad" || true)
    done
    [[ -z "$bad" ]] || { echo "lintian: errors or warnings not accepted:" >&2; echo "$bad" >&2; return 1; }
}

step_install() {
    snapshot >"$tmp/before.txt"
    installed=yes
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        "$out"/tessaly_*.deb "$out"/scoutel_*.deb
}

step_installed_files() {
    local file
    for file in /usr/bin/tessaly /usr/libexec/tessaly/tessaly-trust /usr/lib/systemd/user/tessaly.service \
        /usr/lib/systemd/user-preset/90-tessaly.preset /usr/share/ppd/tessaly/virtual-label-printer.ppd \
        /usr/share/man/man1/tessaly.1.gz /usr/share/doc/tessaly/copyright /usr/bin/scoutel \
        /usr/share/applications/com.mirelo.Scoutel.desktop \
        /usr/share/icons/hicolor/scalable/apps/com.mirelo.Scoutel.svg \
        /usr/share/metainfo/com.mirelo.Scoutel.metainfo.xml; do
        [[ -e "$file" ]] || { echo "missing: $file" >&2; return 1; }
    done
    # Enabled for every user: the unit is wanted at each user's login.
    [[ -L /etc/systemd/user/default.target.wants/tessaly.service ]] || {
        echo "the user unit is not enabled globally" >&2
        return 1
    }
    desktop-file-validate /usr/share/applications/com.mirelo.Scoutel.desktop &&
        appstreamcli validate --no-net /usr/share/metainfo/com.mirelo.Scoutel.metainfo.xml
}

step_version() {
    local expected
    expected=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
    [[ "$(/usr/bin/tessaly --version)" == "tessaly ${expected%%-*}" ]]
}

step_scheduler() {
    mkdir -p "$jobs_dir"
    "$source_dir/scripts/cups-sandbox.sh" start "$cups_dir" --owner $$ --jobs-dir "$jobs_dir" >/dev/null &&
        CUPS_SERVER="$cups_dir/cups.sock" lpadmin -p Virtual_Label -v jobfolder:/ \
            -P /usr/share/ppd/tessaly/virtual-label-printer.ppd -E 2>/dev/null &&
        CUPS_SERVER="$cups_dir/cups.sock" cupsenable Virtual_Label &&
        CUPS_SERVER="$cups_dir/cups.sock" cupsaccept Virtual_Label
}

step_user() {
    id "$user" >/dev/null 2>&1 || useradd --system --no-create-home --home-dir "$home" \
        --shell /usr/sbin/nologin "$user" || return 1
    mkdir -p "$home" "$runtime"
    chown "$user:$user" "$home" "$runtime"
    chmod 0700 "$home" "$runtime"
}

step_check() {
    local report
    report=$(as_user /usr/bin/tessaly check 2>&1)
    echo "$report"
    grep -q "^scheduler at $cups_dir/cups.sock: reachable, 1 printer" <<<"$report" &&
        grep -q "^  printer Virtual_Label: 203 dpi$" <<<"$report"
}

# Runs the installed unit's command with the unit's environment and output, as
# the user's service manager would (CI has none).
step_start_unit() {
    local unit=/usr/lib/systemd/user/tessaly.service command
    command=$(sed -n 's/^ExecStart=//p' "$unit")
    local settings=()
    while IFS= read -r line; do
        settings+=("${line//%t/$runtime}")
    done < <(sed -n 's/^Environment=//p' "$unit")
    service_port=$(free_port)
    # shellcheck disable=SC2086 # the unit's command line is split as systemd splits it
    as_user env "${settings[@]}" TESSALY_PORT="$service_port" $command \
        >>"$runtime/tessaly.out.log" 2>"$tmp/service.err" &
    service_pid=$!
    for _ in $(seq 1 100); do
        grep -q 'tessaly listening on' "$runtime/tessaly.out.log" 2>/dev/null && break
        sleep 0.1
    done
    cat "$tmp/service.err"
    grep -q 'created a TLS identity for this user; run `tessaly trust install`' \
        "$runtime/tessaly.out.log" &&
        [[ "$(stat -c %U:%a "$home/.local/share/Mirelo/Tessaly/tls/localhost.p12")" == "$user:600" ]] &&
        (as_user curl --silent --fail --insecure "https://127.0.0.1:$service_port/health") &&
        echo &&
        # Only the user's own programs: root, another account, gets no answer at all.
        ! curl --silent --insecure --max-time 20 "https://127.0.0.1:$service_port/health"
}

step_print_label() {
    local png
    png=$(python3 -c '
import base64, struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + bytes(40) for _ in range(40))
print(base64.b64encode(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 40, 40, 8, 0, 0, 0, 0))
      + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")).decode())')
    local answer
    answer=$(as_user curl --silent --insecure -H 'Content-Type: application/json' \
        -d "{\"printerName\":\"Virtual_Label\",\"data\":\"$png\",\"printWidth\":50,\"printHeight\":30}" \
        "https://127.0.0.1:$service_port/api/printImage")
    echo "$answer"
    grep -q '"data": *true' <<<"$answer" || return 1
    for _ in $(seq 1 100); do
        compgen -G "$jobs_dir/Virtual_Label-*.png" >/dev/null && return 0
        sleep 0.2
    done
    echo "no job reached $jobs_dir" >&2
    return 1
}

step_purge() {
    stop_service
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tessaly scoutel && installed=no
    snapshot >"$tmp/after.txt"
    if ! diff "$tmp/before.txt" "$tmp/after.txt"; then
        echo "the file list changed between before the install and after the purge" >&2
        return 1
    fi
}

stop_service() {
    if [[ -n "$service_pid" ]]; then
        kill "$service_pid" 2>/dev/null
        wait "$service_pid" 2>/dev/null
        service_pid=""
    fi
}

cleanup() {
    stop_service
    [[ $installed == yes ]] && DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tessaly scoutel >/dev/null 2>&1
    "$source_dir/scripts/cups-sandbox.sh" stop "$cups_dir" >/dev/null 2>&1
    id "$user" >/dev/null 2>&1 && userdel "$user" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# Each step needs the ones before it: the first failure ends the run.
steps=(
    "build the packages:step_build"
    "lintian reports nothing unexplained:step_lintian"
    "apt installs both packages:step_install"
    "every file in place, the unit enabled, Scoutel's entries valid:step_installed_files"
    "the installed tessaly --version:step_version"
    "a sandbox scheduler with the packaged virtual printer:step_scheduler"
    "an ordinary user with its own home and runtime folder:step_user"
    "tessaly check as that user:step_check"
    "the installed unit's command starts and makes an identity:step_start_unit"
    "a label printed through it:step_print_label"
    "purge leaves the file list as before:step_purge"
)
for entry in "${steps[@]}"; do
    name=${entry%%:*}
    echo "=== $name"
    if ! "${entry##*:}"; then
        echo "FAIL: $name" >&2
        exit 1
    fi
done
echo "all steps passed"
