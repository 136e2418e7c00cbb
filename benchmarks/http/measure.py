#!/usr/bin/env python3
"""Timings for benchmarks/http/run.sh that curl and wrk cannot take.

Each subcommand prints one number per line (seconds unless said), so the
shell script can interleave servers round by round and take medians.

  nagle URL COUNT        per-request time of COUNT sequential GETs over fresh
                         TLS connections from a client that leaves Nagle's
                         algorithm on (Python's ssl, as many scripts do)
  start PORT -- CMD...   exec CMD, then time until GET /health on PORT answers
                         (CMD is stopped afterwards); prints the time, the
                         shared-library count and the idle USS in KiB
  post URL FILE          time of one POST of FILE as application/json
"""

import http.client
import os
import signal
import socket
import ssl
import subprocess
import sys
import time


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def get(host, port, path, context, nodelay=False):
    """One GET over a fresh TLS connection; the body."""
    raw = socket.create_connection((host, port), timeout=10)
    if nodelay:
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    with context.wrap_socket(raw, server_hostname=host) as tls:
        tls.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = tls.recv(65536)
            if not chunk:
                break
            data += chunk
    return data


def split_url(url):
    rest = url.split("://", 1)[1]
    hostport, _, path = rest.partition("/")
    host, _, port = hostport.rpartition(":")
    return host, int(port), "/" + path


def nagle(url, count):
    host, port, path = split_url(url)
    context = client_context()
    get(host, port, path, context)  # warm-up
    for _ in range(count):
        start = time.perf_counter()
        get(host, port, path, context)
        print(time.perf_counter() - start)


def shared_libraries(pid):
    libraries = set()
    with open(f"/proc/{pid}/maps") as maps:
        for line in maps:
            fields = line.split()
            if len(fields) >= 6 and ".so" in fields[5]:
                libraries.add(fields[5])
    return len(libraries)


def uss_kib(pid):
    total = 0
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                total += int(line.split()[1])
    return total


def start(port, command):
    context = client_context()
    began = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        while True:
            try:
                get("127.0.0.1", port, "/health", context, nodelay=True)
                break
            except OSError:
                if process.poll() is not None:
                    sys.exit(f"{command[0]} ended before answering")
                time.sleep(0.0005)
        elapsed = time.perf_counter() - began
        time.sleep(0.3)  # idle
        # nginx answers from its worker: count the process that answers.
        pid = process.pid
        children = f"/proc/{pid}/task/{pid}/children"
        if os.path.exists(children):
            with open(children) as listed:
                kids = listed.read().split()
            if kids:
                pid = int(kids[0])
        print(elapsed, shared_libraries(pid), uss_kib(pid))
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait()


def post(url, path):
    host, port, target = split_url(url)
    body = open(path, "rb").read()
    connection = http.client.HTTPSConnection(host, port, context=client_context(), timeout=600)
    start_time = time.perf_counter()
    connection.request("POST", target, body=body, headers={"Content-Type": "application/json"})
    response = connection.getresponse()
    response.read()
    elapsed = time.perf_counter() - start_time
    if response.status >= 300:
        sys.exit(f"POST {target}: HTTP {response.status}")
    print(elapsed)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    what = sys.argv[1]
    if what == "nagle":
        nagle(sys.argv[2], int(sys.argv[3]))
    elif what == "start" and sys.argv[3] == "--":
        start(int(sys.argv[2]), sys.argv[4:])
    elif what == "post":
        post(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
