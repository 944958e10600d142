#!/usr/bin/env python3
"""tavrel-cli serve beside tavrel-cli watch, over loopback, against one
emulator of 4,096 devices (127.0.1.1 upwards; the loopback broadcast reaches
it). Prints, side by side in one run:

  /metrics at 4,096 devices: time per scrape on a kept-alive connection,
      the server's (request sent to the first byte of the answer) and the
      whole (to the last byte read), median and 95th percentile of 200 taken
      while the rounds run, and its bytes
  CPU per round: serve's over watch's, the same devices, rounds 3 to 23
  resident set of serve at 4,096 devices, after the scrapes
  100 scrapers at once, in the middle of each of 5 rounds: every round's
      length against the interval (rounds on time), and the slowest scrape

  python3 bench/serve_bench.py build/src/cli/tavrel-cli build/tools/device/tavrel-device \
      build/tests/libloopback_as_adapter.so [INTERVAL]

(the third: the tests' stand-in that shows tavrel-cli the loopback interface
as its one adapter, which it otherwise refuses)
"""
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

cli, emulator, stand_in = sys.argv[1], sys.argv[2], sys.argv[3]
interval = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
os.environ["LD_PRELOAD"] = os.path.abspath(stand_in)
DEVICES = 4096


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


class Rounds:
    """Follows a -v program's round lines on standard error, with the time each came."""

    def __init__(self, process):
        self.times = []
        self.cpu = {}
        self.process = process
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stderr:
            if b": round " in line:
                self.times.append(time.monotonic())
                self.cpu[len(self.times)] = cpu_seconds(self.process.pid)

    def wait(self, n, cap=120):
        end = time.monotonic() + cap
        while len(self.times) < n and time.monotonic() < end:
            time.sleep(0.01)
        return len(self.times) >= n


def cpu_per_round(process, rounds):
    if not rounds.wait(23):
        return float("nan")
    return (rounds.cpu[23] - rounds.cpu[3]) / 20


first_byte = threading.local()


def scrape(sock, port):
    start = time.perf_counter()
    sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n")
    data = bytearray(sock.recv(1 << 20))
    first_byte.ms = (time.perf_counter() - start) * 1000
    while b"\r\n\r\n" not in data:
        data += sock.recv(1 << 20)
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    body = bytearray(body)
    while len(body) < length:
        body += sock.recv(1 << 20)
    return body


udp_port = free_port(socket.SOCK_DGRAM)
devices = subprocess.Popen([emulator, "--count", str(DEVICES), "--ip-base", "127.0.1.1", "--bind", "0.0.0.0",
                            "--port", str(udp_port), "--no-control"], stdout=subprocess.DEVNULL)
common = ["--interface", "lo", "--port", str(udp_port), "--interval", str(interval), "-v"]
try:
    time.sleep(0.5)
    watch = subprocess.Popen([cli, "watch", *common, "--format", "json"], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    watch_cpu = cpu_per_round(watch, Rounds(watch))
    watch.terminate()
    watch.wait()

    http_port = free_port(socket.SOCK_STREAM)
    serve = subprocess.Popen([cli, "serve", *common, "--listen", f"127.0.0.1:{http_port}"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    rounds = Rounds(serve)
    serve_cpu = cpu_per_round(serve, rounds)

    sock = socket.create_connection(("127.0.0.1", http_port))
    times, firsts, size, up = [], [], 0, 0
    for _ in range(200):
        start = time.perf_counter()
        body = scrape(sock, http_port)
        times.append((time.perf_counter() - start) * 1000)
        firsts.append(first_byte.ms)
        size = len(body)
        up = body.count(b"\ntavrel_device_up{")
        time.sleep(0.01)
    sock.close()
    times.sort()
    firsts.sort()
    resident = resident_kb(serve.pid)

    # 100 scrapers at once, in the middle of each of 5 rounds.
    before = len(rounds.times)
    sockets = [socket.create_connection(("127.0.0.1", http_port)) for _ in range(100)]
    slowest = [0.0]
    failures = [0]

    def scraper(s):
        start = time.perf_counter()
        try:
            scrape(s, http_port)
        except OSError:
            failures[0] += 1
        slowest[0] = max(slowest[0], (time.perf_counter() - start) * 1000)

    for _ in range(5):
        rounds.wait(len(rounds.times) + 1)
        time.sleep(interval / 2)
        threads = [threading.Thread(target=scraper, args=(s,)) for s in sockets]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    for s in sockets:
        s.close()
    rounds.wait(len(rounds.times) + 1, cap=5 * interval)
    during = rounds.times[before:]
    lengths = [b - a for a, b in zip(during, during[1:])]
    resident_after = resident_kb(serve.pid)
    serve.terminate()
    serve.wait()
finally:
    devices.terminate()
    devices.wait()

print(f"serve benchmark, {DEVICES} devices on loopback, interval {interval} s")
print(f"  /metrics: {up} devices up, {size} bytes; server time per scrape median {statistics.median(firsts):.2f} ms, "
      f"95% {firsts[int(len(firsts) * 0.95)]:.2f} ms (goal: median <= 5 ms); whole scrape median "
      f"{statistics.median(times):.2f} ms, 95% {times[int(len(times) * 0.95)]:.2f} ms")
print(f"  CPU per round: watch {watch_cpu * 1000:.1f} ms, serve {serve_cpu * 1000:.1f} ms: "
      f"{serve_cpu / watch_cpu:.2f}x (goal <= 1.1x)")
print(f"  resident set of serve: {resident / 1024:.1f} MB after 200 scrapes (goal <= 40 MB), "
      f"{resident_after / 1024:.1f} MB after the 100 scrapers")
if lengths:
    print(f"  100 scrapers at once in each of 5 rounds: {failures[0]} failed, slowest scrape {slowest[0]:.0f} ms; "
          f"{len(lengths)} rounds, longest {max(lengths):.3f} s, shortest {min(lengths):.3f} s (interval {interval} s)")
