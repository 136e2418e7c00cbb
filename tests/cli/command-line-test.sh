#!/usr/bin/env bash
# The program's command line in a private home folder and a private system
# trust store: what each command answers and with which exit status, the
# identity a first start creates, and the trust commands' round trip.
set -uo pipefail
binary=${1:?usage: command-line-test.sh TESSALY_BINARY SOURCE_DIR}
source_dir=${2:?usage: command-line-test.sh TESSALY_BINARY SOURCE_DIR}
# shellcheck source=../../scripts/service-process.sh
source "$source_dir/scripts/service-process.sh"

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

tmp=$(mktemp -d)
service_pid=""
cleanup() {
    [[ -n "$service_pid" ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/home"
closed_port=$(free_port)
# Nothing of the machine's: its home, its trust store, its scheduler.
unset XDG_DATA_HOME TESSALY_TLS_P12_PATH TESSALY_TLS_P12_PASSWORD_FILE TESSALY_TLS_P12_PASSWORD \
    TESSALY_TRUST_HELPER TESSALY_PORT TESSALY_HOST
export HOME="$tmp/home" TESSALY_TRUST_ROOT="$tmp/root" CUPS_SERVER="127.0.0.1:$closed_port"

# expect STATUS PATTERN ARGS...: the exit status, and a line of standard
# output and error together that matches the extended regular expression.
expect() {
    local status=$1 pattern=$2
    shift 2
    local output actual
    output=$("$binary" "$@" 2>&1)
    actual=$?
    [[ $actual -eq $status ]] || {
        echo "tessaly $*: exit status $actual, expected $status; output:" >&2
        echo "$output" >&2
        return 1
    }
    grep -Eq -- "$pattern" <<<"$output" || {
        echo "tessaly $*: no line matches $pattern in:" >&2
        echo "$output" >&2
        return 1
    }
}

# expect, with the port of the running service.
env_expect() { TESSALY_PORT=$service_port expect "$@"; }

version=$(sed -nE 's/^project\(tessaly VERSION ([0-9.]+) .*/\1/p' "$source_dir/CMakeLists.txt")
#                 status pattern                                  arguments
while IFS='|' read -r status pattern args; do
    # shellcheck disable=SC2086 # the arguments column is split on purpose
    check "tessaly $args" expect "$status" "$pattern" $args
done <<TABLE
0|^tessaly $version\$|--version
0|^tessaly $version\$|-V
0|^Subcommands:|--help
0|install +create the identity|trust --help
2|not expected: bogus|bogus
2|not expected: --frob|--frob
2|not expected: --frob|serve --frob
2|A subcommand is required|trust
2|A subcommand is required|trust frob
2|not expected: --system|trust status --system
1|^identity: not usable|check
1|scheduler at 127.0.0.1:$closed_port: not reachable|check
1|^port 127.0.0.1:20825: |check
1|^identity: missing|trust status
TABLE

# --- a port held by someone else is told from the service -------------------
# listen_as PORT [setpriv arguments]: a program that only listens, started in
# the background (its pid in listener_pid) and waited for.
listen_as() {
    local port=$1
    shift
    "$@" perl -MIO::Socket::INET -e '
        my $socket = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => $ARGV[0],
                                           Listen => 5, ReuseAddr => 1) or die "listen: $!";
        sleep 600' "$port" &
    listener_pid=$!
    for _ in $(seq 100); do
        (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
# expect, with the service's port set to PORT.
port_expect() {
    local port=$1
    shift
    TESSALY_PORT=$port expect "$@"
}
if [[ $EUID -eq 0 ]]; then
    held_port=$(free_port)
    check "another account listens" listen_as "$held_port" \
        setpriv --reuid=65534 --regid=65534 --clear-groups
    check "check names the other account" port_expect "$held_port" 1 "^port 127.0.0.1:$held_port: in use by another account \(uid 65534\)\$" check
    kill "$listener_pid" && wait "$listener_pid" 2>/dev/null
fi
held_port=$(free_port)
check "another program of the user's listens" listen_as "$held_port"
check "check names the program" port_expect "$held_port" 1 "^port 127.0.0.1:$held_port: in use by another program \(pid $listener_pid, perl\)\$" check
kill "$listener_pid" && wait "$listener_pid" 2>/dev/null

# --- a first start creates the identity and serves ---------------------------
tls="$tmp/home/.local/share/Mirelo/Tessaly/tls"
check "first start serves" start_service "$binary" "$tmp/service.log"
check "it answers with its new identity" curl --silent --fail --insecure \
    "https://127.0.0.1:$service_port/health"
check "its identity is at the default place" test -s "$tls/localhost.p12"
check "readable by the user only" test "$(stat -c %a "$tls/localhost.p12")" = 600
check "in a private folder" test "$(stat -c %a "$tls")" = 700
check "the log says how to trust it" grep -q 'run `tessaly trust install`' "$tmp/service.log"
#                                     status pattern             (the scheduler stays closed)
check "check finds the running service" env_expect 1 "^service: running" check
check "check reports the identity" env_expect 1 "^identity: ok" check
kill "$service_pid" && wait "$service_pid" 2>/dev/null
service_pid=""

# A place the user configured is not filled in behind their back.
check "a configured missing identity still stops the start" \
    bash -c "! env TESSALY_PORT=$(free_port) TESSALY_TLS_P12_PATH='$tmp/elsewhere.p12' \
        TESSALY_STDOUT_LOG_PATH='$tmp/other.log' timeout 20 '$binary' serve"
check "and creates nothing there" test ! -e "$tmp/elsewhere.p12"

# --- trust round trip -----------------------------------------------------------
check "trust install" expect 0 "trusted the authority in the NSS database" trust install
check "status: the browser store trusts it" expect 0 "browser store .*/.pki/nssdb: yes" trust status
check "status: not the system store" expect 0 "^system trust store: no" trust status
check "advice names the program's commands" expect 0 "^  tessaly trust uninstall" trust install
check "trust install --system" expect 0 "added the authority to the system trust store" \
    trust install --system
check "status: the system store too" expect 0 "^system trust store: yes" trust status
check "uninstall without --system leaves the system store" \
    expect 0 "left the authority in the system trust store" trust uninstall
check "identity gone" test ! -e "$tls/localhost.p12"
check "uninstall --system empties it" expect 0 "removed the authority from the system trust store" \
    trust uninstall --system

echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
