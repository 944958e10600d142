"""Headless Chromium for the lab's page tests and the page's benchmark:
Debian's chromium driven through its chromedriver (python3-selenium),
started as a plain process with a profile in a temporary folder, and the
memory its processes hold."""

import os
import shutil
import subprocess
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class Browser:
    """A headless Chromium with its own profile; `with Browser() as b:`
    ends it (by its driver) and removes the profile."""

    def __init__(self, width=1280, height=900, spki=None):
        self.profile = tempfile.mkdtemp(prefix="tavrel-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for arg in ("--headless=new", f"--user-data-dir={self.profile}", "--no-first-run",
                    "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
                    "--disable-extensions", "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--metrics-recording-only", "--mute-audio",
                    f"--window-size={width},{height}"):
            options.add_argument(arg)
        # Chromium's sandbox needs user namespaces that root in CI may not
        # get; this browser only ever opens the lab's own page.
        options.add_argument("--no-sandbox")
        if spki:
            # A test's own certificate, trusted by its key alone.
            options.add_argument(f"--ignore-certificate-errors-spki-list={spki}")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver",
                               log_output=subprocess.DEVNULL)
        try:
            self.driver = webdriver.Chrome(service=self.service, options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        if self.driver is not None:
            self.driver.quit()
            self.driver = None
        shutil.rmtree(self.profile, ignore_errors=True)

    def console_errors(self):
        """The console's errors since the last call (a blocked script or
        style is one)."""
        return [e["message"] for e in self.driver.get_log("browser") if e.get("level") in ("SEVERE", "ERROR")]

    def processes(self):
        """The ids of the browser's processes: every descendant of its driver."""
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
        found, todo = [], [self.service.process.pid]
        while todo:
            pid = todo.pop()
            for child in children.get(pid, []):
                found.append(child)
                todo.append(child)
        return found

    def memory_kb(self):
        """Proportional set size (shared pages split among their sharers) and
        resident set of all the browser's processes, in kB."""
        pss = rss = 0
        for pid in self.processes():
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    for line in f:
                        if line.startswith("Pss:"):
                            pss += int(line.split()[1])
                        elif line.startswith("Rss:"):
                            rss += int(line.split()[1])
            except OSError:
                continue
        return pss, rss
