#!/usr/bin/env bash
# A private CUPS scheduler in one folder: its own configuration, spool, logs
# and a local socket, so nothing of the machine's own print system is touched.
#
#   cups-sandbox.sh start DIR [--capture-usb] [--owner PID] [--jobs-dir FOLDER]
#                             [--tcp] [--admin-only]
#                               start it; prints the environment lines that
#                               point clients at it. With --owner it also stops
#                               when process PID ends (a test that crashed).
#   cups-sandbox.sh stop DIR    stop it (the folder stays)
#
# DIR/etc is the ServerRoot (queue PPDs in DIR/etc/ppd), DIR/cups.sock the
# socket. Every private ServerBin has the backend "capture", which keeps each
# job's file and options in DIR/capture; --capture-usb installs it as the "usb"
# backend as well, so queues with usb:// device URIs print into DIR/capture.
# --jobs-dir adds the backend "jobfolder" for people trying the service: a
# queue with the device URI jobfolder:/ keeps each job's document, and nothing
# else, as FOLDER/QUEUE-JOB.png (or .pdf, .jpg, .tiff, .prn by its type).
# --tcp also listens on a free loopback port (printed as CUPS_TCP_SERVER).
# --admin-only lets only the system group (root's, or the owner's when not
# root) add, change or delete queues, as a Debian scheduler does.
set -euo pipefail

usage() {
    echo "usage: $0 start DIR [--capture-usb] [--owner PID] [--jobs-dir FOLDER] [--tcp]" \
        "[--admin-only] | stop DIR" >&2
    exit 2
}

[[ $# -ge 2 ]] || usage
command=$1
dir=$2
shift 2
capture_usb=no
owner=""
jobs_dir=""
tcp=no
admin_only=no
while [[ $# -gt 0 ]]; do
    case "$1" in
    --capture-usb) capture_usb=yes ;;
    --owner)
        [[ $# -ge 2 && "$2" =~ ^[0-9]+$ ]] || usage
        owner=$2
        shift
        ;;
    --jobs-dir)
        [[ $# -ge 2 && -n "$2" ]] || usage
        jobs_dir=$2
        shift
        ;;
    --tcp) tcp=yes ;;
    --admin-only) admin_only=yes ;;
    *) usage ;;
    esac
    shift
done

cupsd_bin=${CUPSD:-/usr/sbin/cupsd}
system_serverbin=${CUPS_SYSTEM_SERVERBIN:-/usr/lib/cups}

# Directives take the rest of the line as the value, so a folder name must not
# break a line; blanks are fine.
case "$dir" in
*$'\n'* | *$'\r'*) echo "folder name must not contain line breaks" >&2; exit 2 ;;
esac

# A loopback port nobody listens on now; the kernel picks it.
free_loopback_port() {
    /usr/bin/python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

stop_scheduler() {
    local pidfile="$dir/cupsd.pid" pid
    [[ -f "$pidfile" ]] || return 0
    pid=$(<"$pidfile")
    if [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

# Stops the scheduler once the owner process is gone, so a test that crashed
# leaves no daemon behind.
watch_owner() {
    local pid=$1
    (
        while kill -0 "$owner" 2>/dev/null && kill -0 "$pid" 2>/dev/null; do
            sleep 1
        done
        if ! kill -0 "$owner" 2>/dev/null; then
            kill -TERM "$pid" 2>/dev/null || true
        fi
    ) </dev/null >/dev/null 2>&1 &
}

write_capture_backend() {
    local target=$1 quoted_capture
    quoted_capture=$(printf '%q' "$dir/capture")
    cat >"$target" <<EOF
#!/bin/sh
# Keeps each job in the sandbox's capture folder: JOB.data (the document),
# JOB.options (the job options, argument 5) and JOB.info (the other arguments).
if [ \$# -eq 0 ]; then
    echo 'direct capture "Unknown" "Sandbox capture"'
    exit 0
fi
umask 022
capture=$quoted_capture
base="\$capture/\${PRINTER:-unknown}-\$1"
printf '%s' "\$5" >"\$base.options.tmp"
{
    printf 'job-id=%s\n' "\$1"
    printf 'user=%s\n' "\$2"
    printf 'title=%s\n' "\$3"
    printf 'copies=%s\n' "\$4"
    printf 'content-type=%s\n' "\${CONTENT_TYPE:-}"
    printf 'final-content-type=%s\n' "\${FINAL_CONTENT_TYPE:-}"
    printf 'device-uri=%s\n' "\${DEVICE_URI:-}"
    printf 'printer=%s\n' "\${PRINTER:-}"
} >"\$base.info.tmp"
if [ \$# -ge 6 ]; then
    cat -- "\$6" >"\$base.data.tmp" || exit 1
else
    cat >"\$base.data.tmp" || exit 1
fi
mv -f "\$base.options.tmp" "\$base.options"
mv -f "\$base.info.tmp" "\$base.info"
# The data file appears last: a reader that sees it sees the whole job.
mv -f "\$base.data.tmp" "\$base.data"
exit 0
EOF
    chmod 0755 "$target"
}

# A printer that has run out of labels: says so and fails every job.
write_failing_backend() {
    cat >"$1" <<'EOF'
#!/bin/sh
if [ $# -eq 0 ]; then
    echo 'direct failing "Unknown" "Sandbox printer out of labels"'
    exit 0
fi
if [ $# -lt 6 ]; then
    cat >/dev/null
fi
echo 'STATE: +media-empty-error' >&2
echo 'ERROR: Out of labels' >&2
exit 1
EOF
    chmod 0755 "$1"
}

# Quotes a value for a POSIX shell script.
sh_quote() {
    local quote="'\\''"
    printf "'%s'" "${1//\'/$quote}"
}

write_job_folder_backend() {
    local target=$1 folder
    mkdir -p "$jobs_dir"
    folder=$(cd "$jobs_dir" && pwd)
    cat >"$target" <<EOF
#!/bin/sh
# Keeps each job's document as FOLDER/QUEUE-JOB.EXT, the extension from its type.
if [ \$# -eq 0 ]; then
    echo 'direct jobfolder "Unknown" "Jobs as files in a folder"'
    exit 0
fi
umask 022
folder=$(sh_quote "$folder")
case "\${FINAL_CONTENT_TYPE:-\${CONTENT_TYPE:-}}" in
image/png) extension=png ;;
application/pdf) extension=pdf ;;
image/jpeg) extension=jpg ;;
image/tiff) extension=tiff ;;
*) extension=prn ;;
esac
mkdir -p "\$folder" || exit 1
file="\$folder/\${PRINTER:-printer}-\$1.\$extension"
if [ \$# -ge 6 ]; then
    cat -- "\$6" >"\$file.tmp" || exit 1
else
    cat >"\$file.tmp" || exit 1
fi
mv -f "\$file.tmp" "\$file" || exit 1
echo "INFO: saved as \$file" >&2
exit 0
EOF
    if [[ $(id -u) -eq 0 ]]; then
        # cupsd runs a backend that others may not read as root: the folder may
        # be in a home folder that lp cannot enter.
        chmod 0700 "$target"
    else
        chmod 0755 "$target"
    fi
}

start_scheduler() {
    stop_scheduler
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    local etc="$dir/etc" bin="$dir/bin"
    rm -rf "$bin"
    mkdir -p "$etc/ppd" "$etc/ssl" "$bin/backend" "$dir/spool/tmp" "$dir/cache" "$dir/state" \
        "$dir/tmp" "$dir/log" "$dir/capture"

    # ServerBin: the system's helpers, plus the capture backend.
    local entry name
    for entry in "$system_serverbin"/*; do
        name=$(basename "$entry")
        [[ "$name" == backend ]] && continue
        ln -s "$entry" "$bin/$name"
    done
    for entry in "$system_serverbin"/backend/*; do
        name=$(basename "$entry")
        [[ "$name" == usb && "$capture_usb" == yes ]] && continue
        ln -s "$entry" "$bin/backend/$name"
    done
    write_capture_backend "$bin/backend/capture"
    write_failing_backend "$bin/backend/failing"
    if [[ "$capture_usb" == yes ]]; then
        write_capture_backend "$bin/backend/usb"
    fi
    if [[ -n "$jobs_dir" ]]; then
        write_job_folder_backend "$bin/backend/jobfolder"
    fi
    for name in raw.types raw.convs; do
        [[ -f "/etc/cups/$name" ]] && cp "/etc/cups/$name" "$etc/$name"
    done

    local system_group user_lines=""
    if [[ $(id -u) -eq 0 ]]; then
        # cupsd refuses to run filters and backends as root: they run as lp,
        # which must reach the folder and write the capture folder.
        user_lines=$'User lp\nGroup lp'
        system_group=root
        chmod 0755 "$dir" "$bin" "$bin/backend"
        chown lp:lp "$dir/capture"
        chmod 0755 "$dir/capture"
        chown root:lp "$dir/spool" "$dir/spool/tmp" "$dir/cache" "$dir/tmp"
        chmod 0710 "$dir/spool"
        chmod 1770 "$dir/spool/tmp" "$dir/tmp"
        chmod 0770 "$dir/cache"
    else
        system_group=$(id -gn)
    fi

    cat >"$etc/cups-files.conf" <<EOF
ServerRoot $etc
ServerBin $bin
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
ServerKeychain $etc/ssl
AccessLog $dir/log/access_log
ErrorLog $dir/log/error_log
PageLog $dir/log/page_log
Printcap $dir/printcap
FileDevice Yes
SystemGroup $system_group
$user_lines
EOF
    # The scheduler gives its helpers a fixed environment: a private system
    # bus (a test's) reaches its D-Bus notifier only when passed on by name.
    if [[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ]]; then
        echo "PassEnv DBUS_SYSTEM_BUS_ADDRESS" >>"$etc/cups-files.conf"
    fi

    local tcp_port="" listen_tcp="" admin_limit=""
    if [[ "$tcp" == yes ]]; then
        tcp_port=$(free_loopback_port)
        listen_tcp="Listen 127.0.0.1:$tcp_port"
    fi
    if [[ "$admin_only" == yes ]]; then
        admin_limit="  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>"
    fi

    cat >"$etc/cupsd.conf" <<EOF
Listen $dir/cups.sock
$listen_tcp
LogLevel warn
# Every request goes to access_log, so tests can count what a client asked.
AccessLogLevel all
Browsing No
BrowseLocalProtocols none
WebInterface No
DefaultAuthType None
MaxLogSize 0
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
$admin_limit
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF

    "$cupsd_bin" -f -c "$etc/cupsd.conf" -s "$etc/cups-files.conf" \
        </dev/null >"$dir/log/cupsd.out" 2>&1 &
    echo $! >"$dir/cupsd.pid"

    local i
    for i in $(seq 1 200); do
        if [[ -S "$dir/cups.sock" ]] &&
            CUPS_SERVER="$dir/cups.sock" lpstat -r 2>/dev/null | grep -q 'is running'; then
            if [[ -n "$owner" ]]; then
                watch_owner "$(<"$dir/cupsd.pid")"
            fi
            echo "CUPS_SERVER=$dir/cups.sock"
            echo "CUPS_SERVERROOT=$etc"
            if [[ -n "$tcp_port" ]]; then
                echo "CUPS_TCP_SERVER=127.0.0.1:$tcp_port"
            fi
            return 0
        fi
        if ! kill -0 "$(<"$dir/cupsd.pid")" 2>/dev/null; then
            break
        fi
        sleep 0.05
    done
    echo "cupsd did not start; its output and error log follow" >&2
    cat "$dir/log/cupsd.out" "$dir/log/error_log" >&2 2>/dev/null || true
    stop_scheduler
    return 1
}

case "$command" in
start) start_scheduler ;;
stop) stop_scheduler ;;
*) usage ;;
esac
