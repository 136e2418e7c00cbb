#!/usr/bin/env bash
# Bounded load and hostile clients against the built service (release build,
# no scheduler needed: /health and the routes that refuse). Prints errors,
# /health latency during the abuse, and the service's RSS, descriptors and
# threads before and after. Asserts nothing; not part of the test run.
#
#   scripts/soak.sh [--requests N] [--abuse-seconds S]
#
# Load: wrk at 1, 16 and 64 connections until about N requests each (default
# 100000). Abuse, all at once for S seconds (default 60): 1000 idle
# connections, slowloris headers, TLS handshakes begun and never finished,
# 30 MB bodies and 1 MB header sections; /health is asked every half second
# meanwhile. The service runs with its defaults except a read time-out of 10 s,
# so that the silent connections are seen closing within the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/service-process.sh

requests=100000
abuse_seconds=60
while [[ $# -gt 0 ]]; do
    case "$1" in
    --requests) requests=$2; shift ;;
    --abuse-seconds) abuse_seconds=$2; shift ;;
    *) echo "usage: $0 [--requests N] [--abuse-seconds S]" >&2; exit 2 ;;
    esac
    shift
done

if ! command -v wrk >/dev/null; then
    sudo=""
    [[ $EUID -eq 0 ]] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends wrk
fi

cmake --preset release >/dev/null
cmake --build --preset release --target tessaly >/dev/null
service_bin=build/release/tessaly/tessaly

work=$(mktemp -d)
service_pid=""
cleanup() {
    [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export TESSALY_TLS_P12_PATH="$work/tls/localhost.p12"
export TESSALY_TLS_P12_PASSWORD_FILE="$work/tls/localhost.p12.pass"
mkdir -p "$work/tls" "$work/tmp"
scripts/make-trusted-certificate.sh >/dev/null

start_service "$service_bin" "$work/out.log" TMPDIR="$work/tmp" TESSALY_READ_TIMEOUT_SECONDS=10
url="https://127.0.0.1:$service_port"

# RSS is the heap and stacks (anonymous) plus the pages of the program and its
# libraries read in so far (file-backed: shared, and grown once by code paths
# first taken, not by what the service keeps).
state() {
    local status="/proc/$service_pid/status" fds
    fds=$(ls "/proc/$service_pid/fd" | wc -l)
    awk -v when="$1" -v fds="$fds" '
        /^VmRSS:/ { rss = $2 } /^RssAnon:/ { anon = $2 } /^RssFile:/ { file = $2 }
        /^Threads:/ { threads = $2 }
        END { printf "%s: RSS %d KiB (anonymous %d, files %d), %d descriptors, %d threads\n",
                     when, rss, anon, file, fds, threads }' "$status"
}
state "at start"

echo "load: about $requests requests to /health at each of 1, 16, 64 connections"
for connections in 1 16 64; do
    # wrk runs for a time, not a count: a short probe gives the rate, and the
    # run lasts long enough for about N requests.
    rate=$(wrk -t1 -c"$connections" -d5s "$url/health" | awk '/Requests\/sec/ { print int($2) }')
    seconds=$(( requests / (rate > 0 ? rate : 1) + 1 ))
    wrk -t1 -c"$connections" -d"${seconds}s" "$url/health" >"$work/wrk.txt"
    done_count=$(awk '/requests in/ { print $1 }' "$work/wrk.txt")
    rate=$(awk '/Requests\/sec/ { print int($2) }' "$work/wrk.txt")
    errors=$(awk '/Socket errors|Non-2xx/ { print }' "$work/wrk.txt" | tr '\n' ' ')
    echo "  $connections connections: $done_count requests in ${seconds}s ($rate/s), errors: ${errors:-none}"
done
sleep 3  # the connections of the last run end and their memory goes back
state "after the load"

echo "abuse for ${abuse_seconds}s: 1000 idle, slowloris, half handshakes, 30 MB bodies, 1 MB headers"
python3 - "$service_port" "$abuse_seconds" <<'PY'
import resource, socket, ssl, sys, threading, time, statistics, urllib.request
port, seconds = int(sys.argv[1]), float(sys.argv[2])
# The client holds thousands of sockets; the service's own cap decides, not ours.
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
begin = time.time()
end = begin + seconds
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
held, errors, counts = [], [], {"idle": 0, "slowloris": 0, "half": 0, "body": 0, "header": 0}
lock = threading.Lock()

def idle():
    for _ in range(1000):
        try:
            held.append(socket.create_connection(("127.0.0.1", port)))
            counts["idle"] += 1
        except OSError as e:
            errors.append("idle at %.1fs: %s" % (time.time() - begin, e))

def slowloris():
    while time.time() < end:
        try:
            s = context.wrap_socket(socket.create_connection(("127.0.0.1", port)))
            s.sendall(b"GET /health HTTP/1.1\r\n")
            while time.time() < end:
                s.sendall(b"X: y\r\n")
                time.sleep(1)
        except OSError:
            counts["slowloris"] += 1  # closed by the server, as it should be

def half_handshakes():
    while time.time() < end:
        try:
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(b"\x16\x03\x01\x02\x00\x01")
            held.append(s)
            counts["half"] += 1
            time.sleep(0.05)
        except OSError as e:
            errors.append("half at %.1fs: %s" % (time.time() - begin, e))

def large(kind):
    while time.time() < end:
        try:
            s = context.wrap_socket(socket.create_connection(("127.0.0.1", port)))
            if kind == "body":
                body = b"x" * (30 << 20)
                s.sendall(b"POST /print HTTP/1.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
            else:
                s.sendall(b"GET /health HTTP/1.1\r\n" + b"X-Filler: " + b"f" * (1 << 20) + b"\r\n\r\n")
            s.settimeout(60)
            s.recv(100)
            s.close()
            counts[kind] += 1
        except OSError as e:
            errors.append("%s at %.1fs: %s" % (kind, time.time() - begin, e))

latencies, failures = [], 0
def health():
    global failures
    while time.time() < end:
        start = time.time()
        try:
            urllib.request.urlopen("https://127.0.0.1:%d/health" % port, context=context, timeout=30).read()
            latencies.append(time.time() - start)
        except Exception:
            failures += 1
        time.sleep(0.5)

threads = [threading.Thread(target=f) for f in (idle, slowloris, half_handshakes, health)]
threads += [threading.Thread(target=large, args=(k,)) for k in ("body", "header")]
for t in threads: t.start()
for t in threads: t.join()
for s in held:
    s.close()
print("  done: %s" % counts)
print("  abusive clients cut off: %d %s" % (len(errors), errors[:5]))
if latencies:
    latencies.sort()
    print("  /health during abuse: %d answers, %d failures, median %.1f ms, 95th %.1f ms, max %.1f ms" % (
        len(latencies), failures, statistics.median(latencies) * 1000,
        latencies[int(len(latencies) * 0.95) - 1] * 1000, latencies[-1] * 1000))
PY
sleep 12  # past the read time-out: whatever the abuse left open is closed by now
state "after the abuse"
