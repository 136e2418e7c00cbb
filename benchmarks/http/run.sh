#!/usr/bin/env bash
# The service side by side with its anchors: nginx for the HTTPS front end,
# `lp` for prints, `vips thumbnail` + `lp` for pictures. Prints tables with
# each ratio and its spread (the lowest and highest ratio of single rounds);
# asserts nothing. Never part of the test run.
#
#   benchmarks/http/run.sh [--duration SECONDS] [--rounds N] [--queues N]
#                          [--print-queues N] [--binary PATH]
#
# Both servers use one worker, the same certificate, TLS 1.3 and close every
# connection after one answer (nginx: keepalive_timeout 0), on loopback ports
# the system picks. Every figure is taken round after round, the service and
# its anchor in turn, so a passing load on the machine falls on both alike;
# each figure is the median of the rounds. nginx serves the service's own
# /health and GetPrinters bodies as fixed answers, so the ratio is the price
# of everything beyond the transport.
#
# In order: /print of 1, 4 and 18 MiB beside `lp` of the same file (one
# queue); printImage of a 1200 x 1800 PNG onto 4 x 6 in beside `vips
# thumbnail` + `lp`; cold start (exec to the first /health answer, with the
# shared-library count and idle private memory); a client that leaves Nagle's
# algorithm on; throughput at 1, 8 and 64 connections; then, against many
# queues: a listing of --queues queues (scheduler requests, log bytes, time
# beside cupsGetDests2 and lpstat -v), /health while such a listing runs, a
# 1.5 MB upload with curl ("Expect: 100-continue"), the memory of an 18 MiB
# upload and /print of 1 MiB with --print-queues queues beside one queue.
# --binary measures another build of the service (the default builds the
# release preset).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/service-process.sh
PATH="$PATH:/usr/sbin:/sbin"

duration=5
rounds=3
queues=1000
print_queues=3000
service_bin=""
while [[ $# -gt 0 ]]; do
    case "$1" in
    --duration) duration=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --queues) queues=$2; shift ;;
    --print-queues) print_queues=$2; shift ;;
    --binary) service_bin=$(realpath "$2"); shift ;;
    *)
        echo "usage: $0 [--duration SECONDS] [--rounds N] [--queues N] [--print-queues N]" \
            "[--binary PATH]" >&2
        exit 2
        ;;
    esac
    shift
done

# The benchmark's own tools, installed here and only here.
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || missing+=(nginx-light)
command -v curl >/dev/null || missing+=(curl)
command -v vips >/dev/null || missing+=(libvips-tools)
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=""
    [[ $EUID -eq 0 ]] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

if [[ -z "$service_bin" ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target tessaly >/dev/null
    service_bin=build/release/tessaly/tessaly
fi
measure=benchmarks/http/measure.py

work=$(mktemp -d)
service_pid=""
nginx_pid=""
cleanup() {
    [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
    [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
    scripts/cups-sandbox.sh stop "$work/cups" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# ratio_line LABEL UNIT SCALE FILE_A FILE_B: the medians of two files of one
# figure per round (scaled for printing), their ratio and the spread of the
# single rounds' ratios.
ratio_line() {
    local label=$1 unit=$2 scale=$3 a=$4 b=$5
    local ma mb spread
    ma=$(median <"$a")
    mb=$(median <"$b")
    spread=$(paste "$a" "$b" | awk '$2 > 0 { r = $1 / $2; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
        END { printf "%.2f-%.2f", lo, hi }')
    awk -v l="$label" -v u="$unit" -v s="$scale" -v a="$ma" -v b="$mb" -v sp="$spread" 'BEGIN {
        printf "%-34s %10.2f %10.2f %-4s %6.2f  (%s)\n", l, a * s, b * s, u, (b > 0) ? a / b : 0, sp }'
}
ratio_header() {
    printf '%-34s %10s %10s %-4s %6s  %s\n' figure service anchor unit ratio "(spread)"
}
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
peak_kib() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"

# One identity for both servers, made the way users make theirs.
export TESSALY_TLS_P12_PATH="$work/tls/localhost.p12"
export TESSALY_TLS_P12_PASSWORD_FILE="$work/tls/localhost.p12.pass"
mkdir -p "$work/tls"
scripts/make-trusted-certificate.sh >/dev/null
openssl pkcs12 -in "$TESSALY_TLS_P12_PATH" -passin "file:$TESSALY_TLS_P12_PASSWORD_FILE" \
    -nokeys -clcerts -out "$work/tls/cert.pem" 2>/dev/null
openssl pkcs12 -in "$TESSALY_TLS_P12_PATH" -passin "file:$TESSALY_TLS_P12_PASSWORD_FILE" \
    -nocerts -noenc -out "$work/tls/key.pem" 2>/dev/null

# A private scheduler: ten label queues for the throughput runs and a raw
# queue that takes uploads.
while IFS= read -r line; do export "${line?}"; done < <(scripts/cups-sandbox.sh start "$work/cups" --capture-usb --owner $$)
ppd=packaging/ppd/virtual-label-printer.ppd
add_queues() {
    local from=$1 to=$2 i
    for ((i = from; i < to; i++)); do
        # (Its warning that drivers are deprecated, once per queue, goes to a file.)
        lpadmin -p "Label_$i" -v "usb://Mirelo/LT%20400?serial=S$i" -P "$ppd" -D "Label $i" -E \
            2>>"$work/lpadmin.log"
    done
}
# One label queue (its pictures are captured) and a raw queue for uploads;
# more label queues are added for the listings further down.
add_queues 0 1
lpadmin -p Raw -v file:///dev/null -m raw -E 2>>"$work/lpadmin.log"

mkdir -p "$work/tmp"
start_service "$service_bin" "$work/tessaly.out.log" TMPDIR="$work/tmp"
service="https://127.0.0.1:$service_port"

# nginx with the same certificate and the service's bodies as fixed answers.
mkdir -p "$work/nginx/www/api"
curl -sk "$service/health" >"$work/nginx/www/health"
curl -sk "$service/api/GetPrinters" >"$work/nginx/www/api/GetPrinters"
nginx_port=$(free_port)
user_line=""
[[ $EUID -eq 0 ]] && user_line="user root;"
# nginx_conf PORT NAME: a configuration listening on PORT, its pid file NAME.pid.
nginx_conf() {
cat <<EOF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/$2.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/body;
    server {
        listen 127.0.0.1:$1 ssl;
        ssl_certificate $work/tls/cert.pem;
        ssl_certificate_key $work/tls/key.pem;
        ssl_protocols TLSv1.3;
        root $work/nginx/www;
        default_type application/json;
        location / { try_files \$uri =404; }
    }
}
EOF
}
nginx_conf "$nginx_port" nginx >"$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
sleep 0.5
nginx_url="https://127.0.0.1:$nginx_port"

# One wrk run against the server whose process is PID: "requests/s p50_ms
# p99_ms cpu_us", the last the server's CPU time (all its threads, user and
# system) per answered request. That figure hardly moves with the load other
# programs put on the machine, where requests per second do.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
wrk_run() {
    local url=$1 connections=$2 pid=$3 threads=2 before after
    [[ $connections -eq 1 ]] && threads=1
    before=$(cpu_ticks "$pid")
    wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$url" 2>/dev/null >"$work/wrk.out"
    after=$(cpu_ticks "$pid")
    awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
        function ms(text) {
            if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
            if (text ~ /ms$/) return substr(text, 1, length(text) - 2) + 0
            if (text ~ /s$/) return substr(text, 1, length(text) - 1) * 1000
            return text
        }
        /^ +50%/ { p50 = ms($2) }
        /^ +99%/ { p99 = ms($2) }
        / requests in / { count = $1 }
        /^Requests\/sec:/ { rate = $2 }
        END { printf "%s %s %s %.0f\n", rate, p50, p99, (count > 0) ? ticks * 1e6 / hz / count : 0 }' \
        "$work/wrk.out"
}

post_time() { # URL FILE: seconds of one JSON POST, which must succeed
    curl -sk -o /dev/null -w '%{http_code} %{time_total}\n' -H 'Content-Type: application/json' \
        -H 'Expect:' --data-binary "@$2" "$1" | awk '$1 >= 300 { exit 1 } { print $2 }'
}
seconds_of() { # COMMAND...: its wall time in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

echo
echo "## Prints beside their anchors, median of $rounds interleaved rounds"
ratio_header
for mib in 1 4 18; do
    python3 - "$work/print-$mib.json" "$work/print-$mib.pdf" "$mib" <<'EOF'
import base64, json, os, sys
data = os.urandom(int(sys.argv[3]) << 20)
open(sys.argv[2], "wb").write(data)
with open(sys.argv[1], "w") as f:
    json.dump({"printerID": "Raw", "fileName": "bench.pdf", "mimeType": "application/pdf",
               "fileBase64": base64.b64encode(data).decode()}, f)
EOF
    : >"$work/svc" && : >"$work/anchor"
    for ((round = 0; round < rounds; round++)); do
        post_time "$service/print" "$work/print-$mib.json" >>"$work/svc"
        seconds_of lp -d Raw "$work/print-$mib.pdf" >>"$work/anchor"
    done
    cp "$work/svc" "$work/print-$mib-few"
    ratio_line "/print $mib MiB vs lp" ms 1000 "$work/svc" "$work/anchor"
done

# A 1200 x 1800 label picture (bars and blocks, as labels are) onto 4 x 6 in.
python3 - "$work/picture.png" "$work/picture.json" <<'EOF'
import base64, json, struct, sys, zlib
width, height = 1200, 1800
rows = []
for y in range(height):
    bars = (y // 40) % 3 == 0
    step = 3 + (y // 120) % 5
    block = 600 < y < 900
    row = bytearray(b"\x00")
    for x in range(width):
        dark = (bars and (x // step) % 2 == 0) or (block and 200 < x < 1000)
        row += b"\x00\x00\x00" if dark else b"\xff\xff\xff"
    rows.append(bytes(row))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
       + chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b""))
open(sys.argv[1], "wb").write(png)
with open(sys.argv[2], "w") as f:
    json.dump({"printerName": "Label_0", "data": base64.b64encode(png).decode(),
               "printWidth": 102, "printHeight": 152}, f)
EOF
picture_anchor() {
    vips thumbnail "$work/picture.png" "$work/thumbnail.png" 812 --height 1218 &&
        lp -d Label_0 -o media=Custom.288x432 "$work/thumbnail.png"
}
: >"$work/svc" && : >"$work/anchor"
for ((round = 0; round < rounds; round++)); do
    post_time "$service/api/printImage" "$work/picture.json" >>"$work/svc"
    seconds_of picture_anchor >>"$work/anchor"
done
ratio_line "printImage vs vips thumbnail + lp" ms 1000 "$work/svc" "$work/anchor"

echo
echo "## Cold start (exec to the first /health answer), median of $rounds interleaved rounds"
ratio_header
: >"$work/svc" && : >"$work/anchor"
for ((round = 0; round < rounds; round++)); do
    port=$(free_port)
    python3 "$measure" start "$port" -- env TESSALY_PORT="$port" \
        TESSALY_STDOUT_LOG_PATH="$work/cold.out.log" TMPDIR="$work/tmp" "$service_bin" >>"$work/svc"
    port=$(free_port)
    nginx_conf "$port" cold >"$work/nginx/cold.conf"
    python3 "$measure" start "$port" -- env nginx -c "$work/nginx/cold.conf" -p "$work/nginx" \
        >>"$work/anchor"
done
cut -d' ' -f1 "$work/svc" >"$work/svc-start"
cut -d' ' -f1 "$work/anchor" >"$work/anchor-start"
ratio_line "cold start vs nginx" ms 1000 "$work/svc-start" "$work/anchor-start"
awk '{ l += $2; u += $3 } END {
    printf "service: %d shared libraries, idle USS %.1f MB\n", l / NR, u / NR / 1024 }' "$work/svc"
awk '{ l += $2; u += $3 } END {
    printf "nginx (its worker): %d shared libraries, idle USS %.1f MB\n", l / NR, u / NR / 1024 }' \
    "$work/anchor"

echo
echo "## /health from a client that leaves Nagle's algorithm on (Python ssl), median of $rounds rounds of 20"
ratio_header
: >"$work/svc" && : >"$work/anchor"
for ((round = 0; round < rounds; round++)); do
    python3 "$measure" nagle "$service/health" 20 | median >>"$work/svc"
    python3 "$measure" nagle "$nginx_url/health" 20 | median >>"$work/anchor"
done
ratio_line "Nagle client /health vs nginx" ms 1000 "$work/svc" "$work/anchor"

add_queues 1 10

echo
echo "## Throughput, $duration s per run, median of $rounds interleaved rounds"
echo "(CPU: the server's CPU time per request in microseconds, and its ratio service/nginx)"
nginx_worker=$(pgrep -P "$nginx_pid" | head -n 1)
printf '%-16s %5s | %9s %7s %7s %7s | %9s %7s %7s %7s | %6s %-11s | %5s\n' \
    path conns "svc req/s" "p50 ms" "p99 ms" "CPU" "ngx req/s" "p50 ms" "p99 ms" "CPU" ratio "(spread)" "CPU r"
for path in /health /api/GetPrinters; do
    for connections in 1 8 64; do
        : >"$work/svc" && : >"$work/ngx"
        for ((round = 0; round < rounds; round++)); do
            wrk_run "$service$path" "$connections" "$service_pid" >>"$work/svc"
            wrk_run "$nginx_url$path" "$connections" "$nginx_worker" >>"$work/ngx"
        done
        columns() { # FILE: the median of each of the four figures
            paste <(cut -d' ' -f1 "$1" | median) <(cut -d' ' -f2 "$1" | median) \
                <(cut -d' ' -f3 "$1" | median) <(cut -d' ' -f4 "$1" | median) | tr '\t' ' '
        }
        read -r s_rate s_p50 s_p99 s_cpu < <(columns "$work/svc")
        read -r n_rate n_p50 n_p99 n_cpu < <(columns "$work/ngx")
        spread=$(paste -d' ' "$work/svc" "$work/ngx" | awk '$5 > 0 { r = $1 / $5
            if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r } END { printf "%.2f-%.2f", lo, hi }')
        printf '%-16s %5s | %9.0f %7.2f %7.2f %7.0f | %9.0f %7.2f %7.2f %7.0f | %6.2f %-11s | %5.2f\n' \
            "$path" "$connections" "$s_rate" "$s_p50" "$s_p99" "$s_cpu" "$n_rate" "$n_p50" "$n_p99" \
            "$n_cpu" "$(awk -v a="$s_rate" -v b="$n_rate" 'BEGIN { print (b > 0) ? a / b : 0 }')" \
            "($spread)" "$(awk -v a="$s_cpu" -v b="$n_cpu" 'BEGIN { print (b > 0) ? a / b : 0 }')"
    done
done

echo
echo "## A 1.5 MB upload with curl (curl sends \"Expect: 100-continue\")"
python3 - "$work/upload-small.json" 1500000 <<'EOF'
import base64, json, os, sys
data = os.urandom(int(sys.argv[2]) * 3 // 4)
with open(sys.argv[1], "w") as f:
    json.dump({"printerID": "Raw", "fileName": "small.pdf", "mimeType": "application/pdf",
               "fileBase64": base64.b64encode(data).decode()}, f)
EOF
for _ in 1 2 3; do
    curl -sk -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' \
        --data-binary "@$work/upload-small.json" "$service/print"
done | median | awk '{ printf "POST /print of 1.5 MB: %.3f s (median of 3)\n", $1 }'

echo
echo "## Listing $queues queues"
add_queues 10 "$queues"
access_log="$work/cups/log/access_log"
listing_url="$service/api/GetPrinters?isOnline=false"
# The scheduler writes its configuration for a while after so many changes;
# let it settle, then warm up.
sleep 3
curl -sk -o /dev/null "$listing_url"
curl -sk -o /dev/null "$listing_url"
requests_before=$(wc -l <"$access_log")
log_before=$(stat -c %s "$work/tessaly.out.log")
curl -sk -o /dev/null "$listing_url"
sleep 0.5
echo "scheduler requests per listing: $(($(wc -l <"$access_log") - requests_before))"
echo "log bytes per listing (after the first): $(($(stat -c %s "$work/tessaly.out.log") - log_before))"
listing=$(for _ in 1 2 3; do curl -sk -o /dev/null -w '%{time_total}\n' "$listing_url"; done | median)
gets=$(for _ in 1 2 3; do python3 -c '
import ctypes, time
cups = ctypes.CDLL("libcups.so.2")
dests = ctypes.c_void_p()
start = time.perf_counter()
count = cups.cupsGetDests2(None, ctypes.byref(dests))
print(time.perf_counter() - start)
cups.cupsFreeDests(count, dests)'; done | median)
lpstat_v=$(for _ in 1 2 3; do
    start=$(date +%s.%N); lpstat -v >/dev/null; end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
done | median)
awk -v l="$listing" -v g="$gets" -v v="$lpstat_v" 'BEGIN {
    printf "GetPrinters: %.3f s; cupsGetDests2: %.3f s (%.2fx); lpstat -v: %.3f s (%.2fx)\n", l, g, l / g, v, l / v }'

echo
echo "## /health while a $queues-queue listing runs"
for _ in 1 2 3; do
    curl -sk -o /dev/null -w '%{time_total}\n' "$listing_url" >"$work/listing-time" &
    listing_job=$!
    sleep "$(awk -v l="$listing" 'BEGIN { print l / 4 }')"
    curl -sk -o /dev/null -w '%{time_total}\n' "$service/health" >>"$work/health-times"
    wait "$listing_job"
    cat "$work/listing-time" >>"$work/listing-times"
done
awk -v h="$(median <"$work/health-times")" -v l="$(median <"$work/listing-times")" 'BEGIN {
    printf "/health: %.4f s while the listing took %.3f s (%.3f of it)\n", h, l, h / l }'

echo
echo "## Memory of an 18 MiB upload"
python3 - "$work/upload-large.json" "$work/large.pdf" <<'EOF'
import base64, json, os, sys
data = os.urandom(18 << 20)
open(sys.argv[2], "wb").write(data)
with open(sys.argv[1], "w") as f:
    json.dump({"printerID": "Raw", "fileName": "large.pdf", "mimeType": "application/pdf",
               "fileBase64": base64.b64encode(data).decode()}, f)
EOF
request_kib=$(($(stat -c %s "$work/upload-large.json") / 1024))
for attempt in 1 2; do
    before=$(rss_kib "$service_pid")
    echo 5 >"/proc/$service_pid/clear_refs" # restarts the peak count
    upload=$(curl -sk -o /dev/null -w '%{time_total}' -H 'Content-Type: application/json' \
        --data-binary "@$work/upload-large.json" "$service/print")
    sleep 1
    peak=$(peak_kib "$service_pid")
    after=$(rss_kib "$service_pid")
    awk -v n="$attempt" -v b="$before" -v p="$peak" -v a="$after" -v r="$request_kib" -v t="$upload" 'BEGIN {
        printf "upload %d: %.2f s; RSS %.1f MB before, peak +%.1f MB (%.2fx the %.1f MB request), %+.1f MB held afterwards\n",
            n, t, b / 1024, (p - b) / 1024, (p - b) / r, r / 1024, (a - b) / 1024 }'
done
start=$(date +%s.%N)
lp -d Raw "$work/large.pdf" >/dev/null
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "lp of the same file: %.2f s\n", b - a }'

echo
echo "## /print of 1 MiB with $print_queues queues beside 2 queues"
add_queues "$queues" "$print_queues"
sleep 3
: >"$work/svc"
for ((round = 0; round < rounds; round++)); do
    post_time "$service/print" "$work/print-1.json" >>"$work/svc"
done
ratio_header
ratio_line "/print 1 MiB, $print_queues vs 2 queues" ms 1000 "$work/svc" "$work/print-1-few"

echo
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
