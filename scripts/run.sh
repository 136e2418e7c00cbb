#!/usr/bin/env bash
# Runs tessaly in the foreground: installs missing packages, makes a release
# build, creates a TLS identity when there is none, and starts the service
# with its standard output also appended to the stdout log.
#
# When no CUPS scheduler answers, it starts a private one for as long as the
# service runs, with one virtual label printer, Virtual_Label, whose jobs land
# as files in $XDG_STATE_HOME/tessaly/jobs-out (~/.local/state/tessaly/...).
# A scheduler that answers (the system's, or the one CUPS_SERVER names) is
# used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
# lpadmin, cupsenable and cupsaccept live there, outside a user's usual PATH.
PATH="$PATH:/usr/sbin:/sbin"

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target tessaly

# The identity the service reads by default; created here, never by the
# service. Its authority is the one that make-trusted-certificate.sh
# --install-trust later makes browsers trust.
if [[ -z "${TESSALY_TLS_P12_PATH:-}" ]]; then
    if [[ "$(uname -s)" == Darwin ]]; then
        support_dir="$HOME/Library/Application Support"
    elif [[ "${XDG_DATA_HOME:-}" == /* ]]; then
        support_dir="$XDG_DATA_HOME"
    else
        support_dir="$HOME/.local/share"
    fi
    identity="$support_dir/Mirelo/Tessaly/tls/localhost.p12"
    if [[ ! -e "$identity" ]]; then
        scripts/make-trusted-certificate.sh >/dev/null
        echo "created the TLS identity $identity"
    fi
fi

scheduler_answers() {
    timeout 10 lpstat -r 2>/dev/null | grep -q 'is running'
}

if [[ "${XDG_STATE_HOME:-}" == /* ]]; then
    state_dir="$XDG_STATE_HOME/tessaly"
else
    state_dir="$HOME/.local/state/tessaly"
fi
cups_dir="$state_dir/cups"
jobs_dir="$state_dir/jobs-out"

# The log holds what pages asked for: it lives in the user's own state
# folder, private, and a link or another account's file there is refused.
mkdir -p "$state_dir"
log="${TESSALY_STDOUT_LOG_PATH:-$state_dir/tessaly.out.log}"
if [[ -L "$log" || ( -e "$log" && ! -O "$log" ) ]]; then
    echo "refusing to write the log to $log: it is a symbolic link or belongs to another account" >&2
    exit 1
fi
(umask 077 && : >>"$log")
chmod 600 "$log"
export TESSALY_STDOUT_LOG_PATH="$log"
queue=Virtual_Label
private_scheduler=no

if scheduler_answers; then
    echo "using the CUPS scheduler at $(lpstat -H 2>/dev/null)"
    queues=$(lpstat -v 2>/dev/null || true)
    if [[ -n "$queues" ]]; then
        sed 's/^/  /' <<<"$queues"
    else
        echo "  it has no print queues yet; README.md, Troubleshooting, says how to add one"
    fi
elif [[ -n "${CUPS_SERVER:-}" ]]; then
    echo "no CUPS scheduler answers at CUPS_SERVER=$CUPS_SERVER;" \
        "start it, or unset CUPS_SERVER to use a private one" >&2
    exit 1
elif [[ -S "$cups_dir/cups.sock" ]] &&
    CUPS_SERVER="$cups_dir/cups.sock" scheduler_answers; then
    echo "the private scheduler in $cups_dir is running already" \
        "(another scripts/run.sh?); stop that one first" >&2
    exit 1
else
    echo "no CUPS scheduler answers: starting a private one in $cups_dir"
    # It also stops by itself if this script is killed outright.
    sandbox_env=$(scripts/cups-sandbox.sh start "$cups_dir" --owner $$ --jobs-dir "$jobs_dir")
    private_scheduler=yes
    trap 'scripts/cups-sandbox.sh stop "$cups_dir"' EXIT
    while IFS='=' read -r name value; do
        [[ "$name" == CUPS_SERVER || "$name" == CUPS_SERVERROOT ]] && export "$name=$value"
    done <<<"$sandbox_env"
    # The queue is kept between runs, with its defaults.
    if ! lpstat -p "$queue" >/dev/null 2>&1; then
        # lpadmin warns that PPD files are deprecated; show its output only on failure.
        if ! output=$(lpadmin -p "$queue" -D "Tessaly virtual label printer" -v jobfolder:/ \
            -P packaging/ppd/virtual-label-printer.ppd -E 2>&1); then
            echo "$output" >&2
            exit 1
        fi
    fi
    cupsenable "$queue"
    cupsaccept "$queue"
fi

port=${TESSALY_PORT:-20825}
url="https://127.0.0.1:$port"
demo_args=""
[[ "$port" == 20825 ]] || demo_args=" --service $url"
cat <<EOF

Starting tessaly at $url (Ctrl+C stops it); its output is also appended to $log
  check it:   curl $url/health
              (browsers and curl accept it once you have run
               scripts/make-trusted-certificate.sh --install-trust; until then: curl -k)
  printers:   curl $url/api/GetPrinters
  demo page:  (cd clients/js && npm ci && npm run build) && node clients/demo/serve.mjs$demo_args
              then open the https://127.0.0.1:20830/ address it prints
EOF
if [[ $private_scheduler == yes ]]; then
    echo "  printer:    $queue; its jobs land in $jobs_dir"
fi
echo

build/release/tessaly/tessaly > >(tee -a "$log") &
service=$!
# Background jobs of a script ignore Ctrl+C, so pass it on; the scheduler is
# stopped once the service has ended.
stopping=no
trap 'stopping=yes; kill -TERM $service 2>/dev/null || true' INT TERM HUP
# A trapped signal interrupts wait; the last wait gives the service's status.
while kill -0 "$service" 2>/dev/null; do
    wait "$service" || true
done
wait "$service" && status=0 || status=$?
if [[ $stopping == yes && $status -eq 143 ]]; then
    status=0
fi
exit "$status"
