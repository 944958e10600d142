#!/usr/bin/env python3
"""tavrel-cli serve beside tavrel-cli watch, over loopback, against one
emulator of 4,096 devices (127.0.1.1 upwards; the loopback broadcast reaches
it). Prints, side by side in one run:

  CPU per round: serve's over watch's, the same devices, rounds 3 to 33,
      the two running side by side in the same seconds (so that the
      machine's other load falls on both alike), twice, read from the
      scheduler's own count in nanoseconds (/proc/PID/task/*/schedstat),
      not from the 10 ms ticks of /proc/PID/stat
  /metrics at 4,096 devices: time per scrape on a kept-alive connection,
      the server's (request sent to the first byte of the answer) and the
      whole (to the last byte read), median and 95th percentile of 200 taken
      while the rounds run, plain and gzipped, and their bytes
  resident set of serve at 4,096 devices, after the scrapes
  100 scrapers at once, in the middle of each of 5 rounds: every round's
      length against the interval (rounds on time), the slowest scrape, and
      the resident set right after the last crowd and once the next round
      has ended
  Prometheus (Debian's, when installed) scraping serve every second with
      gzip, as it does by default: its own scrape_duration_seconds, median
      and 95th percentile of 30 scrapes

  python3 bench/serve_bench.py build/src/cli/tavrel-cli build/tools/device/tavrel-device \\
      build/tests/libloopback_as_adapter.so [INTERVAL]

(the third: the tests' stand-in that shows tavrel-cli the loopback interface
as its one adapter, which it otherwise refuses)
"""
import gzip
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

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
    """The time all the process's threads have run, from the scheduler (ns)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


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


FIRST, LAST = 3, 33


def cpu_per_round(rounds):
    if not rounds.wait(LAST):
        return float("nan")
    return (rounds.cpu[LAST] - rounds.cpu[FIRST]) / (LAST - FIRST)


first_byte = threading.local()


def scrape(sock, extra=b""):
    start = time.perf_counter()
    sock.sendall(b"GET /metrics HTTP/1.1\r\nHost: localhost\r\n" + extra + b"\r\n")
    data = bytearray(sock.recv(1 << 20))
    first_byte.ms = (time.perf_counter() - start) * 1000
    while b"\r\n\r\n" not in data:
        data += sock.recv(1 << 20)
    head, _, body = bytes(data).partition(b"\r\n\r\n")
    length = int([l for l in head.split(b"\r\n") if l.lower().startswith(b"content-length:")][0].split(b":")[1])
    body = bytearray(body)
    while len(body) < length:
        body += sock.recv(1 << 20)
    return head, bytes(body)


def scrapes(port, extra=b"", n=200):
    sock = socket.create_connection(("127.0.0.1", port))
    times, firsts, size, body, head = [], [], 0, b"", b""
    for _ in range(n):
        start = time.perf_counter()
        head, body = scrape(sock, extra)
        times.append((time.perf_counter() - start) * 1000)
        firsts.append(first_byte.ms)
        size = len(body)
        time.sleep(0.01)
    sock.close()
    return sorted(times), sorted(firsts), size, body, b"\r\ncontent-encoding: gzip" in head.lower()


def p95(values):
    return values[int(len(values) * 0.95)]


def prometheus_scrapes(port, rounds):
    """Prometheus scraping serve every second; its scrape_duration_seconds."""
    prometheus = shutil.which("prometheus")
    if not prometheus:
        return None
    folder = tempfile.mkdtemp(prefix="tavrel-bench-prometheus-")
    web = free_port(socket.SOCK_STREAM)
    with open(f"{folder}/prometheus.yml", "w") as f:
        f.write("global: {scrape_interval: 1s}\nscrape_configs:\n"
                f"  - job_name: tavrel\n    static_configs: [{{targets: ['127.0.0.1:{port}']}}]\n")
    process = subprocess.Popen([prometheus, f"--config.file={folder}/prometheus.yml", f"--storage.tsdb.path={folder}/data",
                                f"--web.listen-address=127.0.0.1:{web}", "--log.level=error"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def query(promql):
            url = f"http://127.0.0.1:{web}/api/v1/query?" + urllib.parse.urlencode({"query": promql})
            with urllib.request.urlopen(url, timeout=5) as r:
                result = json.load(r)["data"]["result"]
            return [float(v) for _, v in result[0]["values"]] if result and "values" in result[0] else (
                [float(result[0]["value"][1])] if result else [])

        end = time.monotonic() + rounds + 30
        durations = []
        while time.monotonic() < end:
            time.sleep(1)
            try:
                durations = query(f'scrape_duration_seconds{{job="tavrel"}}[{rounds + 5}s]')
            except OSError:
                continue
            if len(durations) >= rounds:
                break
        up = query('up{job="tavrel"}')
        return sorted(d * 1000 for d in durations[-rounds:]), up
    finally:
        process.terminate()
        process.wait()
        shutil.rmtree(folder, ignore_errors=True)


udp_port = free_port(socket.SOCK_DGRAM)
devices = subprocess.Popen([emulator, "--count", str(DEVICES), "--ip-base", "127.0.1.1", "--bind", "0.0.0.0",
                            "--port", str(udp_port), "--no-control"], stdout=subprocess.DEVNULL)
common = ["--interface", "lo", "--port", str(udp_port), "--interval", str(interval), "-v"]
try:
    time.sleep(0.5)
    watch_cpu, serve_cpu = [], []
    http_port = free_port(socket.SOCK_STREAM)
    for run in range(2):
        watch = subprocess.Popen([cli, "watch", *common, "--format", "json"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        serve = subprocess.Popen([cli, "serve", *common, "--listen", f"127.0.0.1:{http_port}"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        watch_rounds, rounds = Rounds(watch), Rounds(serve)
        watch_cpu.append(cpu_per_round(watch_rounds))
        serve_cpu.append(cpu_per_round(rounds))
        watch.terminate()
        watch.wait()
        if run == 0:
            serve.terminate()
            serve.wait()

    times, firsts, size, plain, _ = scrapes(http_port)
    up = plain.count(b"\ntavrel_device_up{")
    gz_times, gz_firsts, gz_size, gz_body, gzipped = scrapes(http_port, b"Accept-Encoding: gzip\r\n")
    gz_same = (gzip.decompress(gz_body) if gzipped else gz_body).count(b"\ntavrel_device_up{") == up
    resident = resident_kb(serve.pid)

    # 100 scrapers at once, in the middle of each of 5 rounds.
    before = len(rounds.times)
    sockets = [socket.create_connection(("127.0.0.1", http_port)) for _ in range(100)]
    slowest = [0.0]
    failures = [0]

    def scraper(s):
        start = time.perf_counter()
        try:
            head, _ = scrape(s)
            if not head.startswith(b"HTTP/1.1 200"):
                failures[0] += 1
        except (OSError, IndexError):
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
    resident_crowd = resident_kb(serve.pid)
    rounds.wait(len(rounds.times) + 1, cap=5 * interval)
    during = rounds.times[before:]
    lengths = [b - a for a, b in zip(during, during[1:])]
    resident_round = resident_kb(serve.pid)

    prometheus = prometheus_scrapes(http_port, 30)
    serve.terminate()
    serve.wait()
finally:
    devices.terminate()
    devices.wait()

print(f"serve benchmark, {DEVICES} devices on loopback, interval {interval} s")
ratios = [s / w for s, w in zip(serve_cpu, watch_cpu)]
print(f"  CPU per round (scheduler's ns, rounds {FIRST} to {LAST}, side by side): " +
      "; ".join(f"watch {w * 1000:.2f} ms, serve {s * 1000:.2f} ms: {r:.3f}x" for w, s, r in zip(watch_cpu, serve_cpu, ratios)) +
      f"; both runs {sum(serve_cpu) / sum(watch_cpu):.3f}x (goal <= 1.1x)")
print(f"  /metrics: {up} devices up, {size} bytes; server time per scrape median {statistics.median(firsts):.2f} ms, "
      f"95% {p95(firsts):.2f} ms (goal: median <= 5 ms); whole scrape median "
      f"{statistics.median(times):.2f} ms, 95% {p95(times):.2f} ms")
print(f"  /metrics {'gzipped' if gzipped else 'asked for gzip, NOT gzipped'}: {gz_size} bytes "
      f"({'the same exposition' if gz_same else 'NOT the exposition'}); "
      f"server time median {statistics.median(gz_firsts):.2f} ms, 95% {p95(gz_firsts):.2f} ms; whole scrape median "
      f"{statistics.median(gz_times):.2f} ms, 95% {p95(gz_times):.2f} ms")
print(f"  resident set of serve: {resident / 1024:.1f} MB after 400 scrapes (goal <= 40 MB)")
if lengths:
    print(f"  100 scrapers at once in each of 5 rounds: {failures[0]} failed, slowest scrape {slowest[0]:.0f} ms; "
          f"{len(lengths)} rounds, longest {max(lengths):.3f} s, shortest {min(lengths):.3f} s (interval {interval} s); "
          f"resident set {resident_crowd / 1024:.1f} MB right after, {resident_round / 1024:.1f} MB once the next "
          f"round ended (goal < 40 MB)")
if prometheus is None:
    print("  Prometheus: not installed (Debian's prometheus package)")
else:
    durations, up_value = prometheus
    if durations:
        print(f"  Prometheus scraping with gzip: scrape_duration_seconds median {statistics.median(durations):.2f} ms, "
              f"95% {p95(durations):.2f} ms, of {len(durations)} scrapes, up {up_value} (goal: median <= 20 ms)")
    else:
        print("  Prometheus scraping: no scrape_duration_seconds came")
