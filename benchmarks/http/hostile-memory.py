#!/usr/bin/env python3
"""The service measured from outside while it is attacked on loopback.

    benchmarks/http/hostile-memory.py [--binary PATH] [--bound-mb 200]
                                      [--connections 100] [--seconds 30]

Starts the built service (default build/debug/tessaly/tessaly) with a fresh
identity on a free loopback port, then, one case after the other, resets its
peak resident memory (/proc/PID/clear_refs) and reads the peak (VmHWM) once the
case is over:

  announced  CONNECTIONS connections each announce a 26 MB body and send one
             byte of it every two seconds for SECONDS seconds;
  nesting    20 MB of "[" sent to /print, once, then four at once;
  paths      300 requests with 1 MB paths (the log's growth is shown too).

Prints one line per case and exits 1 when the announced-body or the nesting
case peaks above BOUND megabytes. Sends nothing off this machine; stops the
service it started.
"""

import argparse
import os
import pathlib
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    # "5" resets the peak resident set size (VmHWM) to the current one.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def connect(port):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    raw = socket.create_connection(("127.0.0.1", port), timeout=120)
    return context.wrap_socket(raw, server_hostname="localhost")


def read_answer(connection):
    data = b""
    try:
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            data += piece
    except (OSError, ssl.SSLError):
        pass
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def announced_case(pid, port, connections, seconds):
    head = b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 26000000\r\n\r\n"
    held = []
    for _ in range(connections):
        c = connect(port)
        c.sendall(head)
        held.append(c)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        for c in held:
            try:
                c.sendall(b"{")
            except OSError:
                pass
        time.sleep(2)
    peak = status_kib(pid, "VmHWM")
    for c in held:
        c.close()
    return peak


def nesting_case(pid, port, copies):
    body = b"[" * (20 * 1000 * 1000)
    head = (
        b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n"
    )
    answers = []

    def one():
        c = connect(port)
        c.sendall(head + body)
        answers.append(read_answer(c))
        c.close()

    threads = [threading.Thread(target=one) for _ in range(copies)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return status_kib(pid, "VmHWM"), answers


def paths_case(pid, port, log):
    before = os.path.getsize(log)
    answers = set()
    for i in range(300):
        c = connect(port)
        c.sendall(b"GET /" + b"p" * 1000000 + str(i).encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        answers.add(read_answer(c))
        c.close()
    return status_kib(pid, "VmHWM"), os.path.getsize(log) - before, answers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=str(ROOT / "build/debug/tessaly/tessaly"))
    parser.add_argument("--bound-mb", type=int, default=200)
    parser.add_argument("--connections", type=int, default=100)
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tessaly-hostile-")
    env = dict(os.environ)
    env["TESSALY_TLS_P12_PATH"] = f"{work}/tls/localhost.p12"
    env["TESSALY_TLS_P12_PASSWORD_FILE"] = f"{work}/tls/localhost.p12.pass"
    subprocess.run(
        [str(ROOT / "scripts/make-trusted-certificate.sh")],
        env=env, check=True, stdout=subprocess.DEVNULL,
    )
    port = free_port()
    log = f"{work}/tessaly.out.log"
    os.makedirs(f"{work}/tmp")
    env.update(TESSALY_PORT=str(port), TESSALY_STDOUT_LOG_PATH=log, TMPDIR=f"{work}/tmp")
    with open(log, "ab") as out, open(log + ".err", "wb") as err:
        service = subprocess.Popen([args.binary], env=env, stdout=out, stderr=err)
    try:
        for _ in range(300):
            if "tessaly listening on" in open(log, errors="replace").read():
                break
            time.sleep(0.1)
        else:
            sys.exit("the service did not start: " + open(log + ".err").read())
        pid = service.pid
        print(f"binary: {args.binary}")
        print(f"idle: VmRSS {status_kib(pid, 'VmRSS') // 1024} MB")
        failed = False

        reset_peak(pid)
        peak = announced_case(pid, port, args.connections, args.seconds)
        over = peak > args.bound_mb * 1024
        failed |= over
        print(f"announced: {args.connections} connections x 26 MB announced, a byte each every 2 s "
              f"for {args.seconds} s: peak VmHWM {peak // 1024} MB "
              f"(bound {args.bound_mb} MB{', EXCEEDED' if over else ''})")

        for copies in (1, 4):
            time.sleep(2)
            reset_peak(pid)
            peak, answers = nesting_case(pid, port, copies)
            over = peak > args.bound_mb * 1024
            failed |= over
            print(f"nesting: {copies} x 20 MB of '[': peak VmHWM {peak // 1024} MB "
                  f"(bound {args.bound_mb} MB{', EXCEEDED' if over else ''}); "
                  f"answers {sorted(set(answers))}")

        time.sleep(2)
        reset_peak(pid)
        peak, grown, answers = paths_case(pid, port, log)
        print(f"paths: 300 requests with 1 MB paths: peak VmHWM {peak // 1024} MB, "
              f"log grew {grown // 1024} KB; answers {sorted(answers)}")
        return 1 if failed else 0
    finally:
        service.send_signal(signal.SIGTERM)
        try:
            service.wait(timeout=20)
        except subprocess.TimeoutExpired:
            service.kill()


if __name__ == "__main__":
    sys.exit(main())
