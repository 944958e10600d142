#!/usr/bin/env python3
"""The window read through AT-SPI after a real search in the lab.

Run inside a11y_session.sh (the buses and a display) inside scripts/lab.sh
(the devices), for instance:

    scripts/lab.sh -- tests/lab/a11y_session.sh --xvfb -- \\
        python3 tests/lab/a11y_window.py --tavrel build/src/tavrel \\
        --cli build/src/cli/tavrel-cli --expect 12

It gives device 3 a name with control bytes, starts the window, shows the
MAC column and presses Search through the reader's actions, and checks: the
list has one row per device, each holding the device's name, address and
MAC as tavrel-cli reports them and no control character; Down moves the
focus and the reader hears it on the next row; the row's "ShowMenu" action
opens the device menu, whose items are read; every field of Assign IP and
Configure Ports has a name that names its label; the window menu opens and
is read. Prints one line per check; exits 0 when all hold.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import a11y_read as reader  # noqa: E402
import pyatspi  # noqa: E402

HOSTILE_NAME = b"Evil\x1b[31m\x07Bell\rCR\x7fDEL\x9bCSI"
HOSTILE_READ = "Evil\\x1b[31m\\x07Bell\\x0dCR\\x7fDEL\\x9bCSI"
KEY_DOWN, KEY_ESCAPE, KEY_RETURN = 0xFF54, 0xFF1B, 0xFF0D
KEYCODE_ALT, KEYCODE_SPACE = 64, 65  # Xvfb's evdev key map

failures = 0


def check(ok, what):
    global failures
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures += 1
    return ok


def printable(text):
    return "".join(f"\\x{ord(c):02x}" if ord(c) in reader.CONTROL_CHARACTERS else c for c in text)


def name_hostile_device():
    control = os.environ["LAB_DEVICE_CONTROLS"].split()[0]
    log = os.environ["LAB_DEVICE_LOGS"].split()[0]
    with open(control, "wb") as fifo:
        fifo.write(b"name 3 " + HOSTILE_NAME + b"\n")
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        with open(log, "rb") as f:
            if b"ok name 3" in f.read():
                return True
        time.sleep(0.05)
    return False


def cli_devices(cli, expect):
    out = subprocess.run([cli, "search", "--interface", os.environ["LAB_APP_IF"], "--format", "json",
                          "--expect", str(expect), "--timeout", "5", "--quiet"],
                         capture_output=True, check=False, timeout=30)
    return [json.loads(line) for line in out.stdout.decode().splitlines() if line.strip()]


def dialog(app, title):
    return reader.wait_for(lambda: next((d for d in reader.find_all(app, pyatspi.ROLE_DIALOG, name=title)
                                         if reader.has_state(d, pyatspi.STATE_SHOWING)), None), 10)


def gone(app, title):
    return reader.pump(10, lambda: not any(reader.has_state(d, pyatspi.STATE_SHOWING)
                                           for d in reader.find_all(app, pyatspi.ROLE_DIALOG, name=title)))


MENU_ROLES = (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU)


def shown_menu(events):
    """A menu that the reader was told opened (a popup is no child of the
    application: a reader learns of it by its events), or None."""
    def opened(e):
        return e[0] == "object:state-changed:showing" and e[3] == 1 and e[1] in MENU_ROLES
    return reader.wait_for(lambda: events.source_of(opened), 10)


def menu_items(menu):
    return [menu.getChildAtIndex(i).name for i in range(menu.childCount)]


def menu_closed(menu):
    return reader.pump(5, lambda: not reader.has_state(menu, pyatspi.STATE_SHOWING))


FIELD_ROLES = {pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_COMBO_BOX,
               pyatspi.ROLE_LIST, pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_SPIN_BUTTON}


def check_fields(app, title, expected):
    """Every field of the dialog has a name, and the names are the expected ones."""
    found = dialog(app, title)
    if not check(found is not None, f"the {title} dialog is on the bus"):
        return
    fields = [acc for acc in reader.walk(found) if acc.getRole() in FIELD_ROLES
              and reader.has_state(acc, pyatspi.STATE_SHOWING)]
    names = sorted(acc.name for acc in fields)
    check(fields and all(names), f"{title}: all {len(fields)} fields have a name")
    check(names == sorted(expected), f"{title}: the fields are named by their labels: {names}")
    reader.press_key(KEY_ESCAPE)
    check(gone(app, title), f"{title}: Esc closes it")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tavrel", required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--expect", type=int, default=12)
    args = parser.parse_args()

    check(name_hostile_device(), "device 3 has a name with control bytes")
    window_log = open(os.path.join(os.environ.get("A11Y_SESSION_DIR", "/tmp"), "tavrel.log"), "wb")
    window = subprocess.Popen([args.tavrel, "--interface", os.environ["LAB_APP_IF"]], stdout=window_log,
                              stderr=subprocess.STDOUT)
    try:
        run(args)
    finally:
        window.send_signal(signal.SIGTERM)
        try:
            window.wait(10)
        except subprocess.TimeoutExpired:
            window.kill()
            window.wait()
        window_log.close()
        with open(window_log.name, "rb") as f:
            output = f.read().decode(errors="replace")
        # A sanitizer's report of the window (the suite also runs under them).
        check("runtime error:" not in output and "ERROR: AddressSanitizer" not in output,
              "the window ran without a sanitizer's error report")
        if failures:
            with open(window_log.name, "rb") as f:
                sys.stdout.write("--- the window's output\n" + f.read().decode(errors="replace")[-4000:])
    print(f"{'FAIL' if failures else 'ok'}: {failures} failed checks")
    return 1 if failures else 0


def run(args):
    app = reader.wait_for(lambda: reader.application("tavrel"), 20)
    if not check(app is not None, "the window is on the accessibility bus"):
        return
    frame = reader.wait_for(lambda: reader.find(app, pyatspi.ROLE_FRAME) or reader.find(app, pyatspi.ROLE_DIALOG), 10)
    device_list = reader.wait_for(lambda: reader.device_list(app), 10)
    if not check(device_list is not None, "the device list is a list on the bus"):
        return
    check(device_list.name == "Device list, 0 devices", f"it says what it is: {device_list.name!r}")
    # Keys go where the pointer is: no window manager gives the focus.
    extents = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + 10, "abs")

    show_mac = reader.find(app, pyatspi.ROLE_CHECK_BOX, name="Show MAC Address")
    if check(show_mac is not None, "the Show MAC Address box is read by its text"):
        reader.do_action(show_mac, "Toggle")
        check(reader.pump(5, lambda: reader.has_state(show_mac, pyatspi.STATE_CHECKED)), "the reader's toggle checks it")

    events = reader.EventLog("object:children-changed", "object:state-changed:focused",
                             "object:state-changed:showing", "object:property-change:accessible-name",
                             "object:property-change:accessible-description")
    search = reader.find(app, pyatspi.ROLE_PUSH_BUTTON, name="Search")
    if not check(search is not None, "the Search button is read by its text"):
        return
    reader.do_action(search, "Press")
    search_dialog = dialog(app, "Search for Embedded Devices")
    if check(search_dialog is not None, "the search dialog opens"):
        remaining = reader.find(search_dialog, name="Time remaining")
        check(remaining is not None and remaining.queryText().getText(0, -1).endswith("seconds remaining"),
              "its count-down is read: " + (remaining.queryText().getText(0, -1) if remaining else "-"))
    listed = reader.pump(30, lambda: device_list.childCount >= args.expect)
    check(listed and device_list.childCount == args.expect, f"the list has {device_list.childCount} rows")
    check(gone(app, "Search for Embedded Devices"), "the search dialog closes itself")
    reader.pump(0.5)
    added = [e for e in events.events if e[0] == "object:children-changed:add" and e[1] == pyatspi.ROLE_LIST]
    check(len(added) >= args.expect, f"the reader heard {len(added)} rows added")
    countdown = [e for e in events.events if e[0] == "object:property-change:accessible-description"
                 and e[2] == "Time remaining"]
    check(1 <= len(countdown) <= 4, f"the count-down was announced {len(countdown)} times in ten seconds")
    check(device_list.name == f"Device list, {args.expect} devices", f"the list says its count: {device_list.name!r}")

    names = reader.row_names(device_list)
    devices = cli_devices(args.cli, args.expect)
    check(len(devices) == args.expect, f"tavrel-cli search reports {len(devices)} devices")
    for d in devices:
        mac = "MAC Address: " + d["mac"].replace(":", "-")
        row = [n for n in names if n.startswith(printable(d["name"]) + "; ")
               and f"IP Address: {d['ip']};" in n and mac in n]
        check(len(row) == 1, f"a row holds {printable(d['name'])}, {d['ip']}, {d['mac']}")
        if not row:
            print("  rows:", [n for n in names if f"IP Address: {d['ip']};" in n])
    check(all(not reader.control_characters(n) for n in names), "no row name holds a control character")
    check(any(n.startswith(HOSTILE_READ + "; ") for n in names), f"the hostile name is read as text: {HOSTILE_READ}")

    rows = reader.rows(device_list)
    rows[0].queryComponent().grabFocus()
    check(reader.pump(5, lambda: reader.has_state(rows[0], pyatspi.STATE_FOCUSED)), "the reader's focus is on row 1")
    events.events.clear()
    reader.press_key(KEY_DOWN)
    heard = reader.pump(5, lambda: any(e[0] == "object:state-changed:focused" and e[3] == 1
                                       and e[1] == pyatspi.ROLE_LIST_ITEM and e[2] == names[1]
                                       for e in events.events))
    check(heard, "Down: the reader hears the focus on row 2: " + names[1][:60])
    check(reader.has_state(rows[1], pyatspi.STATE_SELECTED) and reader.has_state(rows[1], pyatspi.STATE_FOCUSED),
          "row 2 is selected and focused")

    events.clear()
    reader.do_action(rows[1], "ShowMenu")
    menu = shown_menu(events)
    if check(menu is not None, "the row's ShowMenu opens the device menu, and the reader is told"):
        items = menu_items(menu)
        check(all(i in items for i in ("Assign IP Address...", "Open Web Page", "Configure Ports...", "Copy Row")),
              f"its items are read: {[i for i in items if i]}")
        check(reader.pump(5, lambda: any(e[0] == "object:state-changed:focused" and e[3] == 1
                                         and e[1] == pyatspi.ROLE_MENU_ITEM and e[2] == "Assign IP Address..."
                                         for e in events.events)),
              "the reader hears the menu's first item")
        reader.press_key(ord("i"))  # the item's mnemonic
        check_fields(app, "Assign IP Address",
                     [f"{label}, part {k} of 4" for label in ("IP Address", "Subnet Mask", "Default Gateway")
                      for k in range(1, 5)] + ["Status", "Assign progress"])
    events.clear()
    reader.do_action(rows[1], "ShowMenu")
    if check(shown_menu(events) is not None, "the device menu opens again"):
        reader.press_key(ord("p"))
        check_fields(app, "Configure Ports", ["Remote UDP Port(s)", "Remote UDP Port(s)"])

    # The window menu, from the keyboard, with the focus back in the list
    # (no window manager gives it back to the window when a dialog closes).
    rows[1].queryComponent().grabFocus()
    reader.pump(5, lambda: reader.has_state(rows[1], pyatspi.STATE_FOCUSED))
    events.clear()
    pyatspi.Registry.generateKeyboardEvent(KEYCODE_ALT, None, pyatspi.KEY_PRESS)
    pyatspi.Registry.generateKeyboardEvent(KEYCODE_SPACE, None, pyatspi.KEY_PRESSRELEASE)
    pyatspi.Registry.generateKeyboardEvent(KEYCODE_ALT, None, pyatspi.KEY_RELEASE)
    menu = shown_menu(events)
    if check(menu is not None, "Alt+Space opens the window menu, and the reader is told"):
        items = menu_items(menu)
        check("Save List As..." in items and "Close" in items, f"its items are read: {[i for i in items if i]}")
        reader.press_key(KEY_ESCAPE)
        check(menu_closed(menu), "Esc closes it")
    events.close()


if __name__ == "__main__":
    sys.exit(main())
