#!/usr/bin/env bash
# The installed user unit as systemd judges it: its sandbox keeps the exposure
# systemd-analyze reports at 2.5 or below (the unit with only
# NoNewPrivileges scored 9.6), and it names the limits and the address
# families the service needs. Skipped (77) without systemd-analyze.
set -euo pipefail
unit=${1:?usage: unit-sandbox-test.sh UNIT_FILE}
command -v systemd-analyze >/dev/null || exit 77

failed=0
for line in MemoryMax= TasksMax= LimitNOFILE= ProtectSystem=strict ProtectHome=read-only \
    PrivateTmp=yes "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK" \
    SystemCallArchitectures=native; do
    grep -q "^$line" "$unit" || {
        echo "FAIL: the unit sets no $line" >&2
        failed=1
    }
done

# The user manager's runtime folder is where --user looks for units; a private one will do.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
if ! report=$(XDG_RUNTIME_DIR=$runtime systemd-analyze security --user --offline=yes \
    --threshold=25 "$unit" 2>&1); then
    echo "FAIL: exposure above 2.5:" >&2
    echo "$report" >&2
    failed=1
fi
grep 'Overall exposure' <<<"$report"
exit "$failed"
