#!/usr/bin/env bash
# The HTTPS front end side by side with nginx, and what a listing and a large
# upload cost. Prints tables; asserts nothing. Never part of the test run.
#
#   benchmarks/http/run.sh [--duration SECONDS] [--rounds N] [--queues N]
#
# Both servers use one worker, the same certificate, TLS 1.3 and close every
# connection after one answer (nginx: keepalive_timeout 0), on loopback ports
# the system picks. wrk runs them in turn, round after round, so a passing
# load on the machine falls on both alike; each figure is the median of the
# rounds. nginx serves the service's own /health and GetPrinters bodies as
# fixed answers, so the ratio is the price of everything beyond the transport.
#
# Then, against a private scheduler: a listing of --queues queues (scheduler
# requests, log bytes, time beside cupsGetDests2 and lpstat -v), /health
# while such a listing runs, a 1.5 MB upload with curl (which sends
# "Expect: 100-continue") and the memory of an 18 MiB upload.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/service-process.sh
PATH="$PATH:/usr/sbin:/sbin"

duration=5
rounds=3
queues=1000
while [[ $# -gt 0 ]]; do
    case "$1" in
    --duration) duration=$2; shift ;;
    --rounds) rounds=$2; shift ;;
    --queues) queues=$2; shift ;;
    *) echo "usage: $0 [--duration SECONDS] [--rounds N] [--queues N]" >&2; exit 2 ;;
    esac
    shift
done

# The benchmark's own tools, installed here and only here.
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || missing+=(nginx-light)
command -v curl >/dev/null || missing+=(curl)
if [[ ${#missing[@]} -gt 0 ]]; then
    sudo=""
    [[ $EUID -eq 0 ]] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --preset release >/dev/null
cmake --build --preset release --target tessaly >/dev/null
service_bin=build/release/tessaly/tessaly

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
add_queues 0 10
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
cat >"$work/nginx/nginx.conf" <<EOF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/body;
    server {
        listen 127.0.0.1:$nginx_port ssl;
        ssl_certificate $work/tls/cert.pem;
        ssl_certificate_key $work/tls/key.pem;
        ssl_protocols TLSv1.3;
        root $work/nginx/www;
        default_type application/json;
        location / { try_files \$uri =404; }
    }
}
EOF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
sleep 0.5
nginx_url="https://127.0.0.1:$nginx_port"

# One wrk run: "requests/s p50_ms p99_ms".
wrk_run() {
    local url=$1 connections=$2 threads=2
    [[ $connections -eq 1 ]] && threads=1
    wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$url" 2>/dev/null | awk '
        function ms(text) {
            if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
            if (text ~ /ms$/) return substr(text, 1, length(text) - 2) + 0
            if (text ~ /s$/) return substr(text, 1, length(text) - 1) * 1000
            return text
        }
        /^ +50%/ { p50 = ms($2) }
        /^ +99%/ { p99 = ms($2) }
        /^Requests\/sec:/ { rate = $2 }
        END { printf "%s %s %s\n", rate, p50, p99 }'
}

echo
echo "## Throughput, $duration s per run, median of $rounds interleaved rounds"
printf '%-18s %5s | %10s %8s %8s | %10s %8s %8s | %6s\n' \
    path conns "svc req/s" "p50 ms" "p99 ms" "ngx req/s" "p50 ms" "p99 ms" ratio
for path in /health /api/GetPrinters; do
    for connections in 1 8 64; do
        : >"$work/svc" && : >"$work/ngx"
        for ((round = 0; round < rounds; round++)); do
            wrk_run "$service$path" "$connections" >>"$work/svc"
            wrk_run "$nginx_url$path" "$connections" >>"$work/ngx"
        done
        read -r s_rate s_p50 s_p99 < <(paste <(cut -d' ' -f1 "$work/svc" | median) \
            <(cut -d' ' -f2 "$work/svc" | median) <(cut -d' ' -f3 "$work/svc" | median) | tr '\t' ' ')
        read -r n_rate n_p50 n_p99 < <(paste <(cut -d' ' -f1 "$work/ngx" | median) \
            <(cut -d' ' -f2 "$work/ngx" | median) <(cut -d' ' -f3 "$work/ngx" | median) | tr '\t' ' ')
        printf '%-18s %5s | %10.0f %8.2f %8.2f | %10.0f %8.2f %8.2f | %6.2f\n' "$path" "$connections" \
            "$s_rate" "$s_p50" "$s_p99" "$n_rate" "$n_p50" "$n_p99" \
            "$(awk -v a="$s_rate" -v b="$n_rate" 'BEGIN { print (b > 0) ? a / b : 0 }')"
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
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
