#!/usr/bin/python3
"""Many /events clients of tavrel-cli serve that never read, beside one that
does, while the devices change every round and some go.

    serve_streams.py URL --clients N --interval S --misses M --fifo FIFO --devices D

The stalled clients open their streams with a small receive buffer and then
read nothing. Meanwhile every device's status byte changes about once a
round (one changed event each), for a few seconds, and five devices are
taken down. Checks, one line each ("ok ..." or "FAIL ..."), exit 0 when all
hold:
  - the reading client gets every event within 100 ms of the time the
    program wrote in it (no stream held the event loop up);
  - the five are removed within (misses + 1) intervals of the command, and
    100 ms: the rounds kept their schedule;
  - serve closed the stalled clients (their streams are bounded);
  - the reading client's ids count up by one, with no gap.
"""

import argparse
import json
import select
import socket
import sys
import threading
import time
from datetime import datetime
from urllib.parse import urlsplit

import labchecks
from labchecks import check

LATE = 0.1  # seconds an event may take from being made to the reader

def open_stream(host, port, receive_buffer=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.connect((host, port))
    s.sendall(b"GET /events HTTP/1.1\r\nHost: localhost\r\nAccept: text/event-stream\r\n\r\n")
    return s


def seconds(text):
    return datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


class Reader(threading.Thread):
    """Reads one stream, noting when each event arrived."""

    def __init__(self, host, port):
        super().__init__(daemon=True)
        self.sock = open_stream(host, port)
        self.events = []  # (arrived, id, event object)
        self.stop = False
        self.buffer = b""
        self.head = None

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.sock], [], [], 0.05)
            if not ready:
                continue
            data = self.sock.recv(1 << 20)
            arrived = time.time()
            if not data:
                return
            self.buffer += data
            if self.head is None:
                end = self.buffer.find(b"\r\n\r\n")
                if end < 0:
                    continue
                self.head, self.buffer = self.buffer[:end], self.buffer[end + 4:]
            while b"\n\n" in self.buffer:
                block, self.buffer = self.buffer.split(b"\n\n", 1)
                fields = dict(line.split(b": ", 1) for line in block.split(b"\n") if b": " in line)
                # A round's end comes without an id: it is not kept for a client that comes back.
                if b"data" in fields and b"id" in fields:
                    self.events.append((arrived, fields[b"id"].decode(), json.loads(fields[b"data"])))


def command(fifo, text):
    with open(fifo, "w") as f:
        f.write(text + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--clients", type=int, required=True)
    parser.add_argument("--interval", type=float, required=True)
    parser.add_argument("--misses", type=int, required=True)
    parser.add_argument("--fifo", required=True)
    parser.add_argument("--devices", type=int, required=True)
    args = parser.parse_args()
    where = urlsplit(args.url)

    reader = Reader(where.hostname, where.port)
    reader.start()
    stalled = [open_stream(where.hostname, where.port, receive_buffer=4096) for _ in range(args.clients)]

    # Every device changes about once a round, for a few seconds; half-way,
    # five go.
    rounds = int(4 / args.interval)
    down_at = None
    for n in range(rounds):
        command(args.fifo, f"status all {n % 2 + 10}")
        if n == rounds // 2:
            down_at = time.time()
            command(args.fifo, "down 1-5")
        time.sleep(args.interval)
    time.sleep((args.misses + 1) * args.interval + 0.5)
    reader.stop = True
    reader.join()

    events = reader.events
    changed = [e for e in events if e[2]["event"] == "changed"]
    check(len(changed) >= args.devices * (rounds - 2),
          f"the reader got {len(events)} events, {len(changed)} changed, over {rounds} rounds of {args.devices} devices")
    lateness = sorted(arrived - seconds(e["time"]) for arrived, _, e in events if e["event"] != "synced")
    if lateness:
        worst = lateness[-1]
        median = lateness[len(lateness) // 2]
        check(worst <= LATE, f"events reach the reader {median * 1000:.1f} ms after being made (median), "
                             f"{worst * 1000:.1f} ms at most (at most {LATE * 1000:.0f} ms)")
    numbers = [int(i.rsplit("-", 1)[1]) for _, i, _ in events]
    check(all(b == a + 1 for a, b in zip(numbers[1:], numbers[2:])), "the reader's ids count up by one after the snapshot")

    removed = [(arrived, e) for arrived, _, e in events if e["event"] == "removed"]
    slowest = max((arrived - down_at for arrived, _ in removed), default=None)
    limit = (args.misses + 1) * args.interval + LATE
    check(len(removed) == 5 and slowest is not None and slowest <= limit,
          f"{len(removed)} removed, the last {slowest if slowest is None else round(slowest, 3)} s after the command "
          f"(at most {limit:.2f} s)")

    # Closed by serve: reading now finds the end (or a reset) at once.
    closed = 0
    for s in stalled:
        s.setblocking(False)
        deadline = time.time() + 5
        while time.time() < deadline:
            try:
                if not s.recv(1 << 20):
                    closed += 1
                    break
            except BlockingIOError:
                time.sleep(0.01)
            except ConnectionResetError:
                closed += 1
                break
        s.close()
    check(closed == len(stalled), f"serve closed {closed} of the {len(stalled)} clients that never read")
    command(args.fifo, "up 1-5")
    return 1 if labchecks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
