#!/usr/bin/python3
"""The web page of tavrel-cli serve in a real browser: headless Chromium,
driven through chromedriver (Debian's chromium, chromium-driver and
python3-selenium), started here as a plain process with a profile in a
temporary folder and ended here.

    serve_page.py URL --rows N --hostile-name TEXT [--screenshot PNG]
                  [--ca CA.crt --spki HASH]
                  [--step 'CMD' MAC gone|back|status:N SECONDS]...

(an https URL: --ca is the CA this script trusts, --spki the base64
SHA-256 of the server key's SubjectPublicKeyInfo that Chromium trusts)

Checks, one line each ("ok ..." or "FAIL ..."), exit status 0 when all hold:
  - the page's headers: a Content-Security-Policy that allows only the
    program's own script, style and connections, and nosniff; the rows in
    the HTML itself (the page reads without its script), the name escaped;
  - as many rows in the table as devices, and the found count says so;
  - the device with the hostile name shows it as its text, and the name
    added no element to the page;
  - the script follows /events (the page says "live");
  - each --step in turn: its command is run (it takes a device down, brings
    it back or changes its status byte), and within SECONDS the device's row
    has left the table, is back in it, or shows the status (and its
    colour), with no reload of the page; the found count follows;
  - the browser's console holds no error (nor a blocked script or style);
  - the policy is in force: an inline script put into the page does not run.
"""

import argparse
import html
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import labchecks
from labchecks import check

def policy_of(header):
    """A Content-Security-Policy as {directive: [sources]}."""
    policy = {}
    for part in header.split(";"):
        words = part.split()
        if words:
            policy[words[0].lower()] = words[1:]
    return policy


def check_headers(url, rows, hostile_name, ca):
    context = ssl.create_default_context(cafile=ca) if ca else None
    with urllib.request.urlopen(url, timeout=10, context=context) as response:
        headers = response.headers
        body = response.read().decode("utf-8")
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
    # Without its script: the rows are in the document, the name escaped.
    check(body.count("<tr data-mac=") == rows, f"{body.count('<tr data-mac=')} rows in the HTML itself, of {rows}")
    check(html.escape(hostile_name) in body, f"the hostile name escaped in it: {html.escape(hostile_name)!r}")


def start_browser(profile, spki):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
                "--disable-gpu", "--disable-dev-shm-usage", "--disable-extensions", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--metrics-recording-only", "--mute-audio"):
        options.add_argument(arg)
    # Chromium's sandbox needs user namespaces that root in CI may not get;
    # this browser only ever opens the lab's own page.
    options.add_argument("--no-sandbox")
    if spki:
        # The test's own certificate, trusted by its key alone.
        options.add_argument(f"--ignore-certificate-errors-spki-list={spki}")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver", log_output=subprocess.DEVNULL)
    return webdriver.Chrome(service=service, options=options)


def rows_by_mac(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#devices tbody tr')).map(r => r.dataset.mac);")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--rows", type=int, required=True)
    parser.add_argument("--hostile-name", required=True)
    parser.add_argument("--step", nargs=4, action="append", default=[], metavar=("COMMAND", "MAC", "EXPECT", "SECONDS"))
    parser.add_argument("--screenshot")
    parser.add_argument("--ca")
    parser.add_argument("--spki")
    args = parser.parse_args()

    check_headers(args.url, args.rows, args.hostile_name, args.ca)

    profile = tempfile.mkdtemp(prefix="tavrel-chromium-")
    driver = None
    try:
        driver = start_browser(profile, args.spki)
        driver.set_page_load_timeout(20)
        driver.get(args.url)
        # The page and its script are loaded; "live" once /events is open.
        WebDriverWait(driver, 10, poll_frequency=0.05).until(
            lambda d: d.find_element(By.ID, "live").text == "live")
        check(True, "the page follows /events (it says live)")
        if args.url.startswith("https:"):
            secure = driver.execute_script("return window.isSecureContext && location.protocol;")
            check(secure == "https:", f"the page is a secure context over https: {secure}")
        # A marker on the document: a reload would drop it.
        driver.execute_script("window.tavrelNoReload = true;")

        macs = rows_by_mac(driver)
        check(len(macs) == args.rows and len(set(macs)) == args.rows, f"{len(macs)} rows, {len(set(macs))} MACs, of {args.rows}")
        found = driver.find_element(By.ID, "found").text
        check(found == str(args.rows), f"the page says found: {found}")

        names = driver.execute_script(
            "return Array.from(document.querySelectorAll('#devices tbody tr'))"
            ".map(r => r.cells[0].textContent);")
        check(args.hostile_name in names, f"the hostile name shows as its text: {args.hostile_name!r}")
        elements = driver.execute_script(
            "return Array.from(document.querySelectorAll('#devices tbody tr'))"
            ".map(r => r.querySelectorAll('*').length);")
        check(len(set(elements)) == 1, f"every row has the same elements ({sorted(set(elements))}): the name added none")
        injected = driver.execute_script(
            "return document.querySelectorAll('body script, img, iframe, object, embed, svg, b, i').length")
        check(injected == 0, f"no element a name could have brought ({injected})")

        rows = args.rows
        for command, mac, expect, within in args.step:
            within = float(within)
            if expect == "gone":
                done = lambda d: mac not in rows_by_mac(d)
                rows -= 1
            elif expect == "back":
                done = lambda d: mac in rows_by_mac(d)
                rows += 1
            else:
                status = expect.split(":", 1)[1]
                shown = "status-fault" if status == "255" else "status-warning" if status == "1" else "status-ok"
                done = lambda d: d.execute_script(
                    "const r = document.querySelector(`#devices tbody tr[data-mac='${arguments[0]}']`);"
                    "return r ? [r.cells[5].textContent, r.className] : null;", mac) == [status, shown]
            sent = time.monotonic()
            subprocess.run(command, shell=True, check=True)
            try:
                WebDriverWait(driver, within + 5, poll_frequency=0.02).until(done)
                took = time.monotonic() - sent
            except Exception:
                took = None
            check(took is not None and took <= within,
                  f"{mac} {expect} after {took if took is None else round(took, 2)} s (at most {within} s)")
            found = driver.find_element(By.ID, "found").text
            check(len(rows_by_mac(driver)) == rows and found == str(rows), f"{rows} rows, and the page says {found}")
        if args.step:
            check(driver.execute_script("return window.tavrelNoReload === true;"), "all without a reload")
        if args.screenshot:
            driver.set_window_size(1400, 900)
            driver.save_screenshot(args.screenshot)

        logs = driver.get_log("browser")
        errors = [entry["message"] for entry in logs if entry.get("level") in ("SEVERE", "ERROR")]
        check(not errors, f"no console errors ({len(logs)} messages): {errors[:3]}")

        # An inline script put into the page now must not run.
        ran = driver.execute_script(
            "const s = document.createElement('script'); s.textContent = 'window.tavrelInline = 1;';"
            "document.body.append(s); return window.tavrelInline === 1;")
        check(not ran, "an inline script put into the page is refused by the policy")
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return 1 if labchecks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
