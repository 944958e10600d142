"""The lab's checks in Python, printed as the shell scripts print theirs:
one line each, "ok ..." or "FAIL ...", and a count of the failures."""

failures = 0


def check(ok, text):
    global failures
    print(("ok   " if ok else "FAIL ") + text, flush=True)
    if not ok:
        failures += 1
