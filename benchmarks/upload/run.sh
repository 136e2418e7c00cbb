#!/usr/bin/env bash
# What an upload costs: /print of 1, 4 and 18 MiB beside `lp` of the same
# file, the memory an 18 MiB upload takes, and /api/printImage of a
# 1200 x 1800 PNG onto a 4 x 6 in label at 203 dpi beside `vips thumbnail`
# followed by `lp`. Prints tables; asserts nothing. Never part of the test run.
#
#   benchmarks/upload/run.sh [--rounds N] [--compare OTHER_BINARY]
#
# --compare runs a second build of the service (an older one, say) beside
# this tree's, on the same private scheduler, interleaved with it round by
# round, so that both see the same load. Each figure is the median of the
# rounds; the spread is the range of the ratios over the rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/service-process.sh
PATH="$PATH:/usr/sbin:/sbin"

rounds=5
other_bin=""
while [[ $# -gt 0 ]]; do
    case "$1" in
    --rounds) rounds=$2; shift ;;
    --compare) other_bin=$(realpath "$2"); shift ;;
    *) echo "usage: $0 [--rounds N] [--compare OTHER_BINARY]" >&2; exit 2 ;;
    esac
    shift
done

# The benchmark's own tools, installed here and only here.
missing=()
command -v vips >/dev/null || missing+=(libvips-tools)
command -v curl >/dev/null || missing+=(curl)
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=""
    [[ $EUID -eq 0 ]] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target tessaly >/dev/null
this_bin=build/release/tessaly/tessaly

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    scripts/cups-sandbox.sh stop "$work/cups" >/dev/null 2>&1 || true
    rm -rf "$work" "${runtime:-}"
}
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }'; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { print b - a }'; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

export TESSALY_TLS_P12_PATH="$work/tls/localhost.p12"
export TESSALY_TLS_P12_PASSWORD_FILE="$work/tls/localhost.p12.pass"
mkdir -p "$work/tls"
scripts/make-trusted-certificate.sh >/dev/null

# A private scheduler: a raw queue that takes uploads and a 203 dpi label queue.
while IFS= read -r line; do export "${line?}"; done < <(scripts/cups-sandbox.sh start "$work/cups" --capture-usb --owner $$)
lpadmin -p Label -v "usb://Mirelo/LT%20400?serial=S1" -P packaging/ppd/virtual-label-printer.ppd \
    -D "Label" -E 2>>"$work/lpadmin.log"
lpadmin -p Raw -v file:///dev/null -m raw -E 2>>"$work/lpadmin.log"

# The services: "this" (the tree) and, with --compare, "other".
names=(this)
declare -A url pid
# Job files go to the runtime folder, a tmpfs as at a desktop login
# (/run/user/UID); /dev/shm stands in for it.
runtime=$(mktemp -d /dev/shm/upload-bench.XXXXXX)
launch() {
    local name=$1 binary=$2
    mkdir -p "$work/$name/tmp" "$runtime/$name"
    chmod 700 "$runtime/$name"
    start_service "$binary" "$work/$name/out.log" TMPDIR="$work/$name/tmp" \
        XDG_RUNTIME_DIR="$runtime/$name"
    pids+=("$service_pid")
    pid[$name]=$service_pid
    url[$name]="https://127.0.0.1:$service_port"
}
launch this "$this_bin"
if [[ -n "$other_bin" ]]; then
    launch other "$other_bin"
    names+=(other)
fi

# Fixtures: random PDF-named files (they compress as badly as real ones)
# and a label picture: a photograph-like noisy top third (so that the file
# is megabytes, as a phone's picture is), bars, text-like blocks and a grey
# band on white.
python3 - "$work" <<'PYEOF'
import base64, json, os, struct, sys, zlib
work = sys.argv[1]
for mib in (1, 4, 18):
    data = os.urandom(mib << 20)
    open(f"{work}/file-{mib}.pdf", "wb").write(data)
    with open(f"{work}/print-{mib}.json", "w") as f:
        json.dump({"printerID": "Raw", "fileName": "upload.pdf", "mimeType": "application/pdf",
                   "fileBase64": base64.b64encode(data).decode()}, f)
width, height = 1200, 1800
rows = bytearray()
for y in range(height):
    row = bytearray(b"\xff" * (width * 3))
    for x in range(width):
        black = (600 <= y < 700 and (x * 7 // 13) % 3 == 0) or \
                (800 <= y < 1500 and (y // 40) % 2 == 0 and (x // 9) % 5 != 0 and 100 <= x < 1100)
        if y < 600:
            row[3 * x:3 * x + 3] = os.urandom(3)
        elif black:
            row[3 * x:3 * x + 3] = b"\x00\x00\x00"
        elif 1550 <= y < 1700:
            level = x * 255 // width
            row[3 * x:3 * x + 3] = bytes((level, level, level))
    rows += b"\x00" + row
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
    chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
open(f"{work}/label.png", "wb").write(png)
with open(f"{work}/image.json", "w") as f:
    json.dump({"printerName": "Label", "data": base64.b64encode(png).decode(),
               "printWidth": 102, "printHeight": 152}, f)
PYEOF

post() { # URL PATH FILE -> seconds
    curl -sk -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' \
        --data-binary "@$3" "$1$2"
}
timed() { # command... -> seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    seconds "$start" "$end"
}
vips_lp() {
    vips thumbnail "$work/label.png" "$work/label-small.png" 812 --height 1218 --size force
    lp -d Label "$work/label-small.png"
}

# Warm both up once (first picture loads the image libraries).
for name in "${names[@]}"; do
    post "${url[$name]}" /print "$work/print-1.json" >/dev/null
    post "${url[$name]}" /api/printImage "$work/image.json" >/dev/null
done

echo
echo "## Time, median of $rounds interleaved rounds (ratio spread over the rounds)"
printf '%-28s %8s %8s %9s %14s' case anchor_s this_s this/anc spread
[[ -n "$other_bin" ]] && printf ' %8s %9s %14s' other_s other/anc spread
echo
report() { # label anchor-file
    local label=$1 anchor=$2 a
    a=$(median <"$anchor")
    printf '%-28s %8.3f' "$label" "$a"
    for name in "${names[@]}"; do
        local t
        t=$(median <"$work/t-$name")
        printf ' %8.3f %9.2f %14s' "$t" "$(awk -v t="$t" -v a="$a" 'BEGIN { print t / a }')" \
            "$(paste "$work/t-$name" "$anchor" | awk '{ print $1 / $2 }' | range)"
    done
    echo
}
for mib in 1 4 18; do
    : >"$work/anchor"
    for name in "${names[@]}"; do : >"$work/t-$name"; done
    for ((round = 0; round < rounds; round++)); do
        timed lp -d Raw "$work/file-$mib.pdf" >>"$work/anchor"
        for name in "${names[@]}"; do
            post "${url[$name]}" /print "$work/print-$mib.json" >>"$work/t-$name"
        done
    done
    report "/print $mib MiB vs lp" "$work/anchor"
done
: >"$work/anchor"
for name in "${names[@]}"; do : >"$work/t-$name"; done
for ((round = 0; round < rounds; round++)); do
    timed vips_lp >>"$work/anchor"
    for name in "${names[@]}"; do
        post "${url[$name]}" /api/printImage "$work/image.json" >>"$work/t-$name"
    done
done
report "printImage vs vips+lp" "$work/anchor"

echo
echo "## Memory of an 18 MiB upload (peak resident growth over the request)"
request_kib=$(($(stat -c %s "$work/print-18.json") / 1024))
for name in "${names[@]}"; do
    p=${pid[$name]}
    : >"$work/growth"
    for attempt in 1 2 3; do
        before=$(rss_kib "$p")
        echo 5 >"/proc/$p/clear_refs" # restarts the peak count
        post "${url[$name]}" /print "$work/print-18.json" >/dev/null
        sleep 0.5
        echo $(($(peak_kib "$p") - before)) >>"$work/growth"
    done
    awk -v n="$name" -v g="$(median <"$work/growth")" -v r="$request_kib" 'BEGIN {
        printf "%-6s peak +%.1f MB = %.2fx the %.1f MB body (median of 3)\n", n, g / 1024, g / r, r / 1024 }'
done

echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
