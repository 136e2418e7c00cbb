# Shell helpers for scripts that run the built service on their own; source it.

# A loopback port free at the moment of asking.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_service BINARY LOG [NAME=VALUE...]: starts the service on a free port
# with standard output appended to LOG (as deployed), standard error to
# LOG.err, and the given variables on top of the environment; waits for its
# ready line. Sets service_pid and service_port.
start_service() {
    local binary=$1 log=$2
    shift 2
    service_port=$(free_port)
    env TESSALY_PORT="$service_port" TESSALY_STDOUT_LOG_PATH="$log" "$@" \
        "$binary" >>"$log" 2>"$log.err" &
    service_pid=$!
    for _ in $(seq 1 100); do
        grep -q 'tessaly listening on' "$log" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the service did not start; its standard error:" >&2
    cat "$log.err" >&2
    return 1
}
