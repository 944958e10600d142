#!/usr/bin/python3
"""The web page of tavrel-cli serve in a real browser: headless Chromium
(chromiumlab.Browser), against serve started here (its command line after
--) and the lab's emulator of ROWS devices, driven through its fifo.

    serve_page.py --url URL --rows N --hostile-name TEXT --fifo FIFO --log LOG
                  --interval S --misses M [--expected-mac MAC] [--forget SECONDS]
                  [--ca CA.crt --spki HASH] [--screenshot PNG] -- SERVE-COMMAND...

(an https URL: --ca is the CA this script trusts, --spki the base64
SHA-256 of the server key's SubjectPublicKeyInfo that Chromium trusts)

SERVE-COMMAND listens on the --url given. Checks, one line each ("ok ..." or
"FAIL ..."), exit status 0 when all hold:
  - the page's headers and HTML: a Content-Security-Policy that allows only
    the program's own script, style and connections, nosniff; no inline
    script; the rows in the HTML itself for a browser without scripts;
  - live, it counts the devices, up and down; the hostile name is text;
  - only the rows in view are drawn (and aria-rowcount counts them all);
    the headings stay in view when the table scrolls;
  - sorting by a click on a heading, and by the keyboard: addresses
    numerically, names, each direction, aria-sort saying which;
  - the filter (labelled) narrows the rows by name, address and MAC;
  - every status byte in the window's colours, 2 told from 0, said in text;
  - a device taken down stays as a down row, its "down" and "last seen"
    times kept current without events; back, it is at its place in the
    order (not at the bottom); a changed status is shown at once; an
    expected device that never answered shows as such; a device forgotten
    leaves (with --expected-mac and --forget, serve's own options);
  - no horizontal scroll at 1,280 px, a long name cut with the whole of it
    on hover;
  - the links to /metrics, /devices and /sd, each answering;
  - no console error; an inline script put into the page does not run;
  - without scripts, the server's own table of every device instead;
  - "live" only while it is: stopping serve says reconnecting, serve again
    says live with every row; and against a stream of the test's own (a
    proxy in front of serve): not live until the snapshot is whole, live
    while keep-alives come, reconnecting when they stop, live again with
    the events missed (Last-Event-ID).
"""

import argparse
import http.server
import json
import os
import queue
import re
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import labchecks
from chromiumlab import Browser
from labchecks import check


class section:
    """A part of the checks: an exception in it (an element the page lacks)
    is one failure, and the checks go on."""

    def __init__(self, name):
        self.name = name

    def __enter__(self):
        return self

    def __exit__(self, kind, value, _):
        if kind is not None and issubclass(kind, Exception):
            text = str(value).strip().splitlines()
            check(False, f"{self.name}: {kind.__name__} {text[0] if text else ''}")
            return True
        return False


def policy_of(header):
    """A Content-Security-Policy as {directive: [sources]}."""
    policy = {}
    for part in header.split(";"):
        words = part.split()
        if words:
            policy[words[0].lower()] = words[1:]
    return policy


# The TLS context for serve's answers over https (--ca); None for http.
tls = None


def fetch(url):
    with urllib.request.urlopen(url, timeout=10, context=tls if url.startswith("https:") else None) as response:
        return response.status, response.headers, response.read()


def check_headers(url, rows, hostile_name):
    _, headers, body = fetch(url)
    body = body.decode("utf-8")
    csp = headers.get("Content-Security-Policy", "")
    policy = policy_of(csp)
    check(policy.get("default-src") == ["'none'"], f"Content-Security-Policy forbids by default: {csp!r}")
    for directive in ("script-src", "style-src", "connect-src"):
        check(policy.get(directive) == ["'self'"], f"{directive} is the program's own only: {policy.get(directive)}")
    check(headers.get("X-Content-Type-Options", "").lower() == "nosniff",
          f"X-Content-Type-Options: {headers.get('X-Content-Type-Options')}")
    check(headers.get_content_type() == "text/html" and headers.get_content_charset() == "utf-8",
          f"Content-Type: {headers.get('Content-Type')}")
    inline = re.findall(r"<script(?![^>]*\bsrc=)[^>]*>", body)
    check(not inline, f"no inline script in the page: {inline}")
    check(" style=" not in body, "no style attribute in the page")
    # Without its script: the rows are in the document, the name escaped.
    check(body.count("<tr data-mac=") == rows, f"{body.count('<tr data-mac=')} rows in the HTML itself, of {rows}")
    escaped = hostile_name.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    check(escaped in body, f"the hostile name escaped in it: {escaped!r}")


class Emulator:
    """The lab's emulator, through its command fifo and its log."""

    def __init__(self, fifo, log):
        self.fifo, self.log = fifo, log

    def answers(self):
        with open(self.log, errors="replace") as f:
            return [line for line in f if line.startswith(("ok ", "error "))]

    def __call__(self, command):
        before = len(self.answers())
        with open(self.fifo, "w") as f:
            f.write(command + "\n")
        end = time.monotonic() + 10
        while time.monotonic() < end:
            answers = self.answers()
            if len(answers) > before:
                return answers[before].startswith("ok ")
            time.sleep(0.02)
        return False


class Serve:
    """serve, started and stopped here by its id."""

    def __init__(self, command, url, rows):
        self.command, self.url, self.rows = command, url, rows
        self.process = None

    def listed(self):
        try:
            _, _, body = fetch(self.url + "/devices")
            return json.loads(body)
        except (OSError, ValueError):
            return []

    def answering(self):
        return sum(1 for dev in self.listed() if dev.get("up", True))

    def start(self):
        """Starts serve; whether all the lab's devices answer within 15 s."""
        self.process = subprocess.Popen(self.command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 15
        while self.answering() < self.rows and time.monotonic() < end:
            time.sleep(0.05)
        return self.answering() == self.rows

    def stop(self):
        if self.process is None:
            return None
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=10)
        self.process = None
        return status


# ---- what the page shows --------------------------------------------------

DRAWN = """
const text = (r, i) => (r.cells[i] ? r.cells[i].textContent : '');
return Array.from(document.querySelectorAll('#devices tbody tr[data-mac]')).map((r) => ({
    mac: r.dataset.mac,
    index: Number(r.getAttribute('aria-rowindex')),
    name: text(r, 0), ip: text(r, 2), status: text(r, 5), state: text(r, 8), seen: text(r, 9),
    className: r.className}));
"""


def drawn(d):
    """The drawn rows, in the table's order."""
    return d.execute_script(DRAWN)


def row_of(d, mac):
    return next((r for r in drawn(d) if r["mac"] == mac), None)


def text_of(d, element_id):
    return d.execute_script("const e = document.getElementById(arguments[0]); return e ? e.textContent : null;",
                            element_id)


def number(text):
    """A count as the page writes it (4,096), as digits; None for no text."""
    return None if text is None else re.sub(r"[^0-9]", "", text)


def counts(d):
    return tuple(number(text_of(d, i)) for i in ("found", "up", "down"))


def shown_count(d):
    """The filter's "N of M shown" as (N, M); None without a filter."""
    m = re.fullmatch(r"([\d,]+) of ([\d,]+) shown", text_of(d, "shown") or "")
    return (int(number(m[1])), int(number(m[2]))) if m else None


def wait(d, seconds, condition, poll=0.02):
    """Waits for condition(d); the seconds it took, or None."""
    start = time.monotonic()
    while True:
        try:
            if condition(d):
                return time.monotonic() - start
        except Exception:  # the page between two states
            pass
        if time.monotonic() - start > seconds:
            return None
        time.sleep(poll)


def is_live(d):
    return text_of(d, "live") == "live"


def scroll_table(d, to):
    """Scrolls the table (or, without a scrolling table, the page)."""
    d.execute_script("const s = document.getElementById('scroller') || document.scrollingElement;"
                     "s.scrollTop = arguments[0] === 'end' ? s.scrollHeight : arguments[0];", to)
    time.sleep(0.2)


def ip_key(ip):
    return tuple(int(p) for p in ip.split("."))


def heading_button(d, key):
    return d.find_element(By.CSS_SELECTOR, f"#devices th[data-key='{key}'] button")


def aria_sort(d):
    return d.execute_script(
        "return Object.fromEntries(Array.from(document.querySelectorAll('#devices th[aria-sort]'))"
        ".map((th) => [th.dataset.key, th.getAttribute('aria-sort')]));")


# ---- a stream of the test's own -------------------------------------------

class Stub:
    """A proxy in front of serve: the page, its script and style and the
    data come from serve (headers and all); /events is written by the test,
    and the page's keep-alive period is made short so that silence shows
    within seconds."""

    KEEP_ALIVE_MS = 700

    def __init__(self, upstream):
        self.upstream = upstream
        self.streams = queue.Queue()  # (request headers, queue of bytes or None to close)
        stub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *_):
                pass

            def do_GET(self):
                if self.path.split("?")[0] == "/events":
                    return self.events()
                try:
                    status, headers, body = fetch(stub.upstream + self.path)
                except urllib.error.HTTPError as e:
                    status, headers, body = e.code, e.headers, e.read()
                if self.path == "/":
                    body = re.sub(rb'data-keep-alive-ms="\d+"', b'data-keep-alive-ms="%d"' % stub.KEEP_ALIVE_MS, body)
                self.send_response(status)
                for name, value in headers.items():
                    if name.lower() not in ("content-length", "connection", "date", "server", "transfer-encoding"):
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def events(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream; charset=utf-8")
                self.send_header("Cache-Control", "no-store")
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.flush()
                writes = queue.Queue()
                stub.streams.put((dict(self.headers), writes))
                self.close_connection = True
                while True:
                    data = writes.get()
                    if data is None:
                        return
                    try:
                        self.wfile.write(data)
                        self.wfile.flush()
                    except OSError:
                        return

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def next_stream(self, seconds=10):
        try:
            return self.streams.get(timeout=seconds)
        except queue.Empty:
            return None, None

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def event(id_, data):
    return f"id: {id_}\ndata: {json.dumps(data, separators=(',', ':'))}\n\n".encode()


def check_stub_stream(browser, serve_url, devices):
    """live only once the snapshot is whole, and while the stream speaks."""
    d = browser.driver
    stub = Stub(serve_url)
    try:
        d.get(stub.url + "/")
        headers, writes = stub.next_stream()
        check(writes is not None, "the page opens /events")
        if writes is None:
            return
        now = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
        snapshot = event("t-1", {"devices": len(devices), "event": "synced", "time": now,
                                 "snapshot": [{"device": dev, "seen": now} for dev in devices]})
        half = len(snapshot) // 2
        writes.put(b"retry: 300\n\n" + snapshot[:half])
        time.sleep(1.0)
        check(not is_live(d) and text_of(d, "live") == "connecting",
              f"half a snapshot: the page says {text_of(d, 'live')!r}, not live")
        writes.put(snapshot[half:])
        took = wait(d, 3, lambda d: is_live(d) and counts(d)[0] == str(len(devices)))
        check(took is not None, f"the whole snapshot: live with {len(devices)} devices after {took} s")
        # Keep-alives, each well within the page's period: live throughout.
        steady = True
        for _ in range(12):
            # As serve writes it: an event of its own without an id.
            writes.put(b'event: keepalive\ndata: {"event":"keepalive","time":"%s"}\n\n' % now.encode())
            time.sleep(Stub.KEEP_ALIVE_MS / 1000 / 2)
            steady = steady and is_live(d)
        check(steady, f"keep-alives for {12 * Stub.KEEP_ALIVE_MS / 2000:.1f} s: live all along")
        # Silence, the connection open (a hung server): reconnecting within
        # two periods and the page's one-second look.
        silent = time.monotonic()
        took = wait(d, 2 * Stub.KEEP_ALIVE_MS / 1000 + 2, lambda d: text_of(d, "live") == "reconnecting")
        check(took is not None, f"silence: reconnecting after {round(time.monotonic() - silent, 2)} s "
                                f"(keep-alive {Stub.KEEP_ALIVE_MS} ms)")
        writes.put(None)
        headers, writes = stub.next_stream()
        check(writes is not None and headers.get("Last-Event-ID") == "t-1",
              f"it comes back with Last-Event-ID: {headers.get('Last-Event-ID') if headers else None}")
        if writes is None:
            return
        check(not is_live(d), "reconnected, nothing yet read: not live")
        gone = dict(devices[0])
        writes.put(b"retry: 300\n\n" + event("t-2", {"device": gone, "event": "removed", "time": now}))
        took = wait(d, 3, is_live)
        check(took is not None, f"the missed events read: live again after {took} s")
        check(counts(d) == (str(len(devices)), str(len(devices) - 1), "1"),
              f"and the missed removal shown: {counts(d)}")
        writes.put(None)
    finally:
        stub.close()


# ---- the page against serve -------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--hostile-name", required=True)
    parser.add_argument("--fifo", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--interval", type=float, required=True)
    parser.add_argument("--misses", type=int, required=True)
    parser.add_argument("--expected-mac", help="a MAC that serve expects and no device has")
    parser.add_argument("--forget", type=float, help="serve's --forget, in seconds")
    parser.add_argument("--screenshot")
    parser.add_argument("--ca")
    parser.add_argument("--spki")
    parser.add_argument("serve", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    global tls
    tls = ssl.create_default_context(cafile=args.ca) if args.ca else None
    command = args.serve[1:] if args.serve[:1] == ["--"] else args.serve
    rows, url = args.rows, args.url
    emu = Emulator(args.fifo, args.log)
    # Removed after `misses` silent rounds, so down within (misses + 1)
    # intervals; back, or changed, within one; and a little for the browser.
    down_within = (args.misses + 1) * args.interval + 0.3
    next_within = args.interval + 0.3

    # The emulator's names count with at least two digits, as many as the count has.
    device = lambda k: f"Device {k:0{max(2, len(str(rows)))}d}"
    # Addresses that sort apart as text and as numbers: 198.18.1.9 before
    # 198.18.1.10, 198.18.100.1 after 198.18.2.1.
    check(emu("ip 2 198.18.1.9") and emu("ip 3 198.18.100.1"), "devices 2 and 3 moved to 198.18.1.9 and 198.18.100.1")
    long_name = "A long name " + "that goes on " * 8 + "to its end"
    check(emu(f"name 8 {long_name}"), "device 8 has a long name")

    serve = Serve(command, url, rows)
    check(serve.start(), f"serve lists {rows} devices")
    extra = 1 if args.expected_mac else 0  # never answers: counted down
    total = rows + extra
    check_headers(url + "/", total, args.hostile_name)
    devices = serve.listed()
    mac_of = {dev["name"]: dev["mac"] for dev in devices if "name" in dev}
    # An expected device that never answered has no address: it comes first.
    by_ip = [dev["mac"] for dev in sorted(devices, key=lambda dev: ip_key(dev["ip"]) if "ip" in dev else (-1,))]
    listed = lambda up, down: (str(up + down + extra), str(up), str(down + extra))

    with Browser(width=1280, height=720, spki=args.spki) as browser:
        d = browser.driver
        d.set_page_load_timeout(20)
        d.get(url + "/")
        took = wait(d, 10, is_live)
        check(took is not None, f"the page says live after {took} s")
        if url.startswith("https:"):
            secure = d.execute_script("return window.isSecureContext && location.protocol;")
            check(secure == "https:", f"the page is a secure context over https: {secure}")
        check(counts(d) == listed(rows, 0), f"it counts {rows + extra} devices, {rows} up: {counts(d)}")
        d.execute_script("window.tavrelNoReload = true;")

        with section("for a screen reader: a table with its headings, the filter labelled"):
            nodes = [n for n in d.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"] if not n.get("ignored")]
            role = lambda n: (n.get("role") or {}).get("value")
            name = lambda n: (n.get("name") or {}).get("value")
            tables = [name(n) for n in nodes if role(n) == "table"]
            check(tables == ["Devices"], f"one table, named: {tables}")
            headings = [name(n) for n in nodes if role(n) == "columnheader"]
            shown_headings = d.execute_script(
                "return Array.from(document.querySelectorAll('#devices th')).map((th) => th.textContent);")
            check(headings == shown_headings and len(headings) == 10, f"its column headings: {headings}")
            table_rows = sum(1 for n in nodes if role(n) == "row")
            check(table_rows == len(drawn(d)) + 1, f"{table_rows} rows: the headings and each drawn row, no spacer")
            boxes = [name(n) for n in nodes if role(n) == "searchbox"]
            check(boxes == ["Filter"], f"the filter box is named: {boxes}")
            buttons = [name(n) for n in nodes if role(n) == "button"]
            check(buttons == headings, f"each heading a button to sort by: {buttons}")

        with section('sorted: by address at first, numerically'):
            check(aria_sort(d) == {"ip": "ascending"}, f"sorted by address at first: aria-sort {aria_sort(d)}")
            shown = [r["mac"] for r in drawn(d)]
            check(shown == by_ip[:len(shown)] and len(shown) > 3,
                  f"addresses in numeric order ({len(shown)} drawn): 198.18.1.9 first, 198.18.100.1 last")

        with section('only what is in view is drawn; the headings stay in view'):
            d.set_window_size(1280, 420)
            time.sleep(0.3)
            shown = drawn(d)
            rowcount = d.execute_script("return document.getElementById('devices').getAttribute('aria-rowcount');")
            check(0 < len(shown) < total and rowcount == str(total + 1),
                  f"a short window draws {len(shown)} rows of {total}; aria-rowcount {rowcount}")
            scroll_table(d, "end")
            shown = drawn(d)
            check(bool(shown) and shown[-1]["mac"] == by_ip[-1] and shown[-1]["index"] == total + 1,
                  f"scrolled to the end: the last row is the last device (row {shown[-1]['index'] if shown else None})")
            head = d.execute_script(
                "const th = document.querySelector('#devices th').getBoundingClientRect();"
                "const s = (document.getElementById('scroller') || document.body).getBoundingClientRect();"
                "return [Math.round(th.top), Math.max(0, Math.round(s.top))];")
            check(head[1] - 1 <= head[0] <= head[1] + 1, f"the headings stay in view at the table's top: {head}")
            page = d.execute_script("const e = document.documentElement; return [e.scrollHeight, e.clientHeight];")
            check(page[0] <= page[1], f"the table scrolls, not the page (its bar stays in view): {page}")
            scroll_table(d, 0)
            d.set_window_size(1280, 720)
            time.sleep(0.3)

        with section('sorting by a click, and by the keyboard'):
            heading_button(d, "name").click()
            time.sleep(0.2)
            names = [r["name"] for r in drawn(d) if r["name"].startswith("Device ")]
            check(aria_sort(d) == {"name": "ascending"} and names == sorted(names) and names[0] == device(1),
                  f"a click on Name: by name ({names[:3]}...), aria-sort {aria_sort(d)}")
            heading_button(d, "name").click()
            time.sleep(0.2)
            names = [r["name"] for r in drawn(d)]
            check(aria_sort(d) == {"name": "descending"} and names[0] > names[-1],
                  f"again: descending ({names[0]!r} first), aria-sort {aria_sort(d)}")
            heading_button(d, "mac").send_keys(Keys.ENTER)
            time.sleep(0.2)
            macs = [r["mac"] for r in drawn(d)]
            check(aria_sort(d) == {"mac": "ascending"} and macs == sorted(macs),
                  f"Enter on the MAC heading: by MAC, aria-sort {aria_sort(d)}")
            heading_button(d, "ip").click()
            time.sleep(0.2)

        with section('the filter narrows the rows'):
            label = d.execute_script("const i = document.getElementById('filter'); return i.labels.length ? "
                                     "i.labels[0].textContent : '';")
            check(label == "Filter", f"the filter box is labelled: {label!r}")
            box = d.find_element(By.ID, "filter")
            cases = [(device(7).lower(), [mac_of[device(7)]]),
                     ("198.18.100.1", [mac_of[args.hostile_name]]),
                     (mac_of[device(9)].replace(":", "-").upper(), [mac_of[device(9)]]),
                     ("<img", [mac_of[args.hostile_name]]),
                     ("zzzz", [])]
            for text, expect in cases:
                box.clear()
                box.send_keys(text)
                took = wait(d, 2, lambda d: sorted(r["mac"] for r in drawn(d)) == sorted(expect))
                check(took is not None and shown_count(d) == (len(expect), total),
                      f"filter {text!r}: {[r['mac'] for r in drawn(d)]}, {text_of(d, 'shown')!r}")
            box.clear()
            box.send_keys("<img")
            wait(d, 2, lambda d: len(drawn(d)) == 1)
            # The hostile name is text, and brought no element.
            check([r["name"] for r in drawn(d)] == [args.hostile_name],
                  f"the hostile name shows as its text: {args.hostile_name!r}")
            injected = d.execute_script("return document.querySelectorAll('tbody img, tbody b, tbody script').length")
            check(injected == 0, f"no element a name could have brought ({injected})")
            box.clear()
            box.send_keys("zzzz")
            wait(d, 2, lambda d: shown_count(d) == (0, total))
            empty = d.execute_script("const e = document.getElementById('empty'); return e.hidden ? '' : e.textContent;")
            check(empty != "", f"no match says so: {empty!r}")
            box.clear()
            narrowed = []
            for key in "device 1":
                box.send_keys(key)
                time.sleep(0.1)
                narrowed.append((shown_count(d) or (-1, 0))[0])
            named = sum(1 for dev in devices if "device 1" in dev.get("name", "").lower())
            check(narrowed == sorted(narrowed, reverse=True) and narrowed[0] > named and narrowed[-1] == named,
                  f"each key typed narrows the rows: {narrowed}")
            box.send_keys(Keys.CONTROL, "a", Keys.DELETE)
            took = wait(d, 2, lambda d: text_of(d, "shown") == "")
            check(took is not None and len(drawn(d)) > 3, "the filter emptied: every row again")

        with section("status bytes: the window's colours, 2 told from 0, in text"):
            looks = d.execute_script("""
                const out = {};
                for (const r of document.querySelectorAll('#devices tbody tr[data-mac]')) {
                    const b = r.cells[5].querySelector('.badge') || r.cells[5];
                    const s = getComputedStyle(b);
                    out[b.textContent] = [s.backgroundImage, s.fontWeight, s.borderTopColor, r.cells[5].title];
                }
                return out;""")
            window = {"0": "rgb(102, 255, 102)", "1": "rgb(255, 255, 0)", "2": "rgb(102, 255, 102)",
                      "255": "rgb(252, 198, 10)"}
            check(set(window) <= set(looks), f"rows with status 0, 1, 2 and 255 shown: {sorted(looks)}")
            for status, colour in window.items():
                if status in looks:
                    check(colour in looks[status][0], f"status {status} in the window's colour {colour}: {looks[status][0]}")
            if "0" in looks and "2" in looks:
                check(looks["0"][1:3] != looks["2"][1:3], f"status 2 stands out from 0: {looks['2'][1:3]} "
                                                          f"against {looks['0'][1:3]}")

        with section('a long name: cut, whole on hover; no horizontal scroll at 1,280 px'):
            # The headless browser's scroll bars take no room: 1,264 px is
            # 1,280 less a desktop's classic scroll bar.
            for wanted in (1280, 1264):
                width = d.execute_script("return innerWidth;")
                d.set_window_size(d.get_window_size()["width"] + wanted - width, 720)
                time.sleep(0.3)
                fit = d.execute_script("""
                    const e = document.documentElement, s = document.getElementById('scroller') || e;
                    const last = document.querySelector('#devices th:last-child').getBoundingClientRect();
                    const cell = Array.from(document.querySelectorAll('#devices tbody tr[data-mac] td:first-child'))
                        .find((td) => td.textContent === arguments[0]);
                    return [innerWidth, e.scrollWidth, e.clientWidth, s.scrollWidth, s.clientWidth,
                            Math.round(last.right), !!cell && cell.scrollWidth > cell.clientWidth,
                            cell ? cell.title : null];""", long_name)
                check(fit[0] == wanted and fit[1] <= fit[2] and fit[3] <= fit[4] and fit[5] <= fit[2],
                      f"no horizontal scroll at {fit[0]} px: page {fit[1]}/{fit[2]}, table {fit[3]}/{fit[4]}, "
                      f"'Last seen' ends at {fit[5]}")
                check(fit[6] and fit[7] == long_name, f"the long name is cut, and whole on hover: {fit[7]!r}")
            d.set_window_size(1280, 720)

        with section('links to the data for programs'):
            links = d.execute_script("return Array.from(document.querySelectorAll('nav a')).map((a) => a.href);")
            for path in ("/metrics", "/devices", "/sd"):
                href = next((h for h in links if h.endswith(path)), None)
                status = fetch(href)[0] if href else None
                check(status == 200, f"a link to {path}: {href} answers {status}")

        with section('down, kept current, back at its place, a status change'):
            down = mac_of[device(7)]
            before = [r["mac"] for r in drawn(d)]
            emu("down 7")
            took = wait(d, down_within + 5, lambda d: (row_of(d, down) or {}).get("state", "").startswith("down"))
            row = row_of(d, down) or {}
            check(took is not None and took <= down_within and "down" in row.get("className", ""),
                  f"device 7 taken down: a down row after {took} s (at most {down_within:.2f} s): {row.get('state')!r}")
            check(counts(d) == listed(rows - 1, 1), f"counted: {counts(d)}")
            first = row_of(d, down) or {}
            time.sleep(2.2)
            later = row_of(d, down) or {}
            check(later.get("state") != first.get("state") and later.get("seen") != first.get("seen")
                  and later.get("seen", "").endswith("ago"),
                  f"its times kept current without events: {first.get('state')!r}, {first.get('seen')!r} then "
                  f"{later.get('state')!r}, {later.get('seen')!r}")
            others = [r["seen"] for r in drawn(d) if r["state"] == "up"]
            check(others and all(s == "now" for s in others), f"the devices that answer: last seen now ({set(others)})")
            emu("up 7")
            took = wait(d, next_within + 5, lambda d: (row_of(d, down) or {}).get("state") == "up")
            check(took is not None and took <= next_within, f"device 7 back: up after {took} s (at most {next_within:.2f} s)")
            order = [r["mac"] for r in drawn(d)]
            check(order == before and down in order, "back at its place in the order, not at the bottom")
            before = next(dev["status"] for dev in devices if dev["mac"] == mac_of.get(device(5)))
            status = "1" if before == 255 else "255"
            emu(f"status 5 {status}")
            took = wait(d, next_within + 5, lambda d: (row_of(d, mac_of[device(5)]) or {}).get("status") == status)
            check(took is not None and took <= next_within, f"device 5's status {status} shown after {took} s")
            if args.expected_mac:
                row = row_of(d, args.expected_mac) or {}
                check(row.get("state") == "expected" and row.get("seen") == "never" and row.get("name") == ""
                      and row.get("ip") == "" and row.get("status") == "" and "expected" in row.get("className", ""),
                      f"the expected device that never answered: its MAC alone, {row.get('state')!r}, "
                      f"last seen {row.get('seen')!r}")
            if args.forget:
                gone = mac_of[device(9)]
                emu("down 9")
                took = wait(d, args.forget + args.interval * 2 + 3, lambda d: row_of(d, gone) is None)
                check(took is not None and counts(d) == listed(rows - 1, 0),
                      f"device 9 down: its row goes when it is forgotten, after {took} s (forget {args.forget} s); "
                      f"counted {counts(d)}")
                emu("up 9")
                took = wait(d, next_within + 5, lambda d: (row_of(d, gone) or {}).get("state") == "up")
                check(took is not None and counts(d) == listed(rows, 0), f"back after {took} s, a new row: {counts(d)}")
            check(d.execute_script("return window.tavrelNoReload === true;"), "all without a reload")
            if args.screenshot:
                emu("down 4")
                wait(d, down_within + 2, lambda d: (row_of(d, mac_of[device(4)]) or {}).get("state", "").startswith("down"))
                time.sleep(1.2)
                d.save_screenshot(args.screenshot)
                emu("up 4")

            errors = browser.console_errors()
            check(not errors, f"no console errors: {errors[:3]}")
            ran = d.execute_script(
                "const s = document.createElement('script'); s.textContent = 'window.tavrelInline = 1;';"
                "document.body.append(s); return window.tavrelInline === 1;")
            check(not ran, "an inline script put into the page is refused by the policy")
            browser.console_errors()  # the refusal's own report

        with section("without scripts: the server's own table"):
            d.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
            try:
                d.get(url + "/")
                plain = d.execute_script  # no page script runs; the driver's own still does
                rows_shown = plain("return document.querySelectorAll('table.plain tbody tr').length;")
                names = plain("return Array.from(document.querySelectorAll('table.plain tbody tr td:first-child'))"
                              ".map((td) => td.textContent);")
                live_table = plain("const s = document.getElementById('scroller');"
                                   "return s ? getComputedStyle(s).display : null;")
                check(rows_shown == total and args.hostile_name in names and live_table == "none",
                      f"without scripts: {rows_shown} rows of the server's table, the hostile name as text, "
                      f"the live table hidden ({live_table})")
                wide = plain("const e = document.documentElement; return [e.scrollWidth, e.clientWidth];")
                check(wide[0] <= wide[1], f"without scripts, no horizontal scroll either: {wide}")
            finally:
                d.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})
            d.get(url + "/")
            check(wait(d, 10, is_live) is not None, "with scripts again: live")

        with section('live only while it is: serve stopped, and started again'):
            status = serve.stop()
            check(status == 0, f"serve ends with status {status} on SIGTERM")
            took = wait(d, 3, lambda d: text_of(d, "live") == "reconnecting")
            check(took is not None and took <= 1, f"serve stopped: the page says reconnecting after {took} s")
            check(serve.start(), "serve started again")
            took = wait(d, 10, lambda d: is_live(d) and counts(d) == listed(rows, 0))
            check(took is not None, f"and the page is live again with every device, after {took} s")
            lost = [e for e in browser.console_errors() if "/events" not in e]
            check(not lost, f"no console error but the lost stream's: {lost[:3]}")

        with section("the live mark against a stream of the test's own"):
            check_stub_stream(browser, url, [dev for dev in devices if "name" in dev][:5])
    check(serve.stop() == 0, "serve ends with status 0 on SIGTERM")
    return 1 if labchecks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
