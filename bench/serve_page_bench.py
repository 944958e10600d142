#!/usr/bin/python3
"""serve's page in headless Chromium at 4,096 devices (one emulator on
loopback, 127.0.1.1 upwards; the loopback broadcast reaches it). Prints:

  memory: the proportional set size of all Chromium's processes with the
      page open and live, less the same with a blank page, after a garbage
      collection (and the resident sets, and the page's DOM nodes and JS heap)
  load: from the navigation's start to the table shown with every device
      (the page says live and counts them all), median of RUNS loads; and
      the page's own marks (the answer's end, DOMContentLoaded, load)
  filter: a keystroke in the filter box to the next frame painted (the
      browser's Event Timing of the key's events), median and slowest of a
      word typed and erased again, one key at a time

  /usr/bin/python3 bench/serve_page_bench.py build/src/cli/tavrel-cli build/tools/device/tavrel-device \
      build/tests/libloopback_as_adapter.so [--devices N] [--runs RUNS] [--screenshot PNG] \
      [--serve-option=--durations]

(the third: the tests' stand-in that shows tavrel-cli the loopback interface
as its one adapter, which it otherwise refuses; only serve gets it)
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lab"))
from chromiumlab import Browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402


def free_port(kind):
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listed(url):
    try:
        with urllib.request.urlopen(url + "/devices", timeout=5) as r:
            return len(json.load(r))
    except OSError:
        return -1


# Whether the page shows every device and is live: its count of devices
# (digits only, whatever the grouping) and its live mark.
READY = """
const live = document.getElementById('live');
const found = document.getElementById('found');
return !!live && live.textContent.trim() === 'live' && !!found &&
       found.textContent.replace(/[^0-9]/g, '') === String(arguments[0]);
"""

# The key events' Event Timing entries: from the key's time stamp to the
# next frame painted after its handlers ran.
WATCH_KEYS = """
window.benchKeys = [];
new PerformanceObserver((list) => {
    for (const e of list.getEntries())
        if (e.name === 'keydown' || e.name === 'keyup' || e.name === 'keypress' || e.name === 'input')
            window.benchKeys.push({name: e.name, duration: e.duration, id: e.interactionId});
}).observe({type: 'event', durationThreshold: 16, buffered: false});
"""

# Per key press, in the page: from keydown's time stamp to a task after
# the next animation frame (that is, after the frame's paint).
WATCH_FRAMES = """
window.benchFrames = [];
document.addEventListener('keydown', (e) => {
    const start = e.timeStamp;
    requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.benchFrames.push(performance.now() - start);
        channel.port2.postMessage(0);
    });
}, true);
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("cli")
    parser.add_argument("emulator")
    parser.add_argument("stand_in")
    parser.add_argument("--devices", type=int, default=4096)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--word", default="device 40")
    parser.add_argument("--screenshot")
    parser.add_argument("--serve-option", action="append", default=[],
                        help="one more option for serve, e.g. --durations (every device changes every round)")
    args = parser.parse_args()

    udp_port = free_port(socket.SOCK_DGRAM)
    http_port = free_port(socket.SOCK_STREAM)
    url = f"http://127.0.0.1:{http_port}"
    emulator = subprocess.Popen([args.emulator, "--count", str(args.devices), "--ip-base", "127.0.1.1",
                                 "--bind", "0.0.0.0", "--port", str(udp_port), "--no-control"],
                                stdout=subprocess.DEVNULL)
    serve = None
    try:
        time.sleep(0.3)
        env = dict(os.environ, LD_PRELOAD=os.path.abspath(args.stand_in))
        serve = subprocess.Popen([args.cli, "serve", "--interface", "lo", "--port", str(udp_port),
                                  "--interval", "1", "--listen", f"127.0.0.1:{http_port}", *args.serve_option],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 30
        while listed(url) < args.devices and time.monotonic() < end:
            time.sleep(0.2)
        if listed(url) < args.devices:
            print(f"serve lists {listed(url)} devices of {args.devices}", file=sys.stderr)
            return 1

        with Browser() as browser:
            d = browser.driver
            d.set_page_load_timeout(60)

            def settled_memory():
                time.sleep(1.5)
                d.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
                time.sleep(0.5)
                return browser.memory_kb()

            d.get("about:blank")
            blank_pss, blank_rss = settled_memory()

            loads, marks = [], []
            for run in range(args.runs):
                if run:
                    d.get("about:blank")
                start = time.perf_counter()
                d.get(url + "/")
                end = time.monotonic() + 60
                while not d.execute_script(READY, args.devices) and time.monotonic() < end:
                    time.sleep(0.005)
                loads.append((time.perf_counter() - start) * 1000)
                marks.append(d.execute_script(
                    "const n = performance.getEntriesByType('navigation')[0];"
                    "return [n.responseEnd, n.domContentLoadedEventEnd, n.loadEventEnd];"))
            page_pss, page_rss = settled_memory()
            nodes = d.execute_script("return document.getElementsByTagName('*').length;")
            heap = d.execute_script("return performance.memory ? performance.memory.usedJSHeapSize : 0;")

            keys = []
            frames = []
            boxes = d.find_elements(By.ID, "filter")
            if boxes:
                d.execute_script(WATCH_KEYS + WATCH_FRAMES)
                box = boxes[0]
                box.click()
                for text in list(args.word) + ["\ue003"] * len(args.word):  # the keys, then Backspace
                    box.send_keys(text)
                    time.sleep(0.15)
                time.sleep(0.5)
                entries = d.execute_script("return window.benchKeys;")
                frames = d.execute_script("return window.benchFrames;")
                by_key = {}
                for e in entries:
                    by_key[e["id"]] = max(by_key.get(e["id"], 0), e["duration"])
                keys = sorted(by_key.values())
            if args.screenshot:
                d.save_screenshot(args.screenshot)
            errors = browser.console_errors()
    finally:
        if serve is not None:
            serve.terminate()
            serve.wait()
        emulator.terminate()
        emulator.wait()

    print(f"serve's page in headless Chromium, {args.devices} devices on loopback"
          + (f", serve {' '.join(args.serve_option)}" if args.serve_option else ""))
    print(f"  memory above a blank page: {(page_pss - blank_pss) / 1024:.1f} MB proportional "
          f"({(page_rss - blank_rss) / 1024:.1f} MB resident; blank {blank_pss / 1024:.1f} MB), "
          f"{nodes} elements, JS heap {heap / 1e6:.1f} MB (goal <= 100 MB)")
    print(f"  load to every device shown and live: median {statistics.median(loads):.0f} ms, "
          f"slowest {max(loads):.0f} ms of {len(loads)} (goal <= 1000 ms); the page's marks, median: "
          f"answer {statistics.median(m[0] for m in marks):.0f} ms, DOMContentLoaded "
          f"{statistics.median(m[1] for m in marks):.0f} ms, load {statistics.median(m[2] for m in marks):.0f} ms")
    if frames:
        print(f"  filter keystroke to the next frame ({len(frames)} keys, '{args.word}' typed and erased): "
              f"median {statistics.median(frames):.1f} ms, slowest {max(frames):.1f} ms (goal <= 100 ms); "
              f"Event Timing over 16 ms: {len(keys)} keys" + (f", slowest {max(keys):.0f} ms" if keys else ""))
    else:
        print("  filter keystroke: the page has no filter box")
    if errors:
        print(f"  console errors: {errors[:3]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
