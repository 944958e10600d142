#!/usr/bin/env python3
"""Reads the tavrel window through AT-SPI, as a screen reader does.

A library for the lab's window tests and a small command of its own. It
takes the display and the buses from the environment it is run in (see
a11y_session.sh), so the same reading works on Xvfb and under a Wayland
compositor.

    a11y_read.py rows [--app tavrel] [--expect N] [--timeout S]

prints the device list's name and then one line per row (its name), and
exits 0 once the list holds N rows (without --expect: any), 1 otherwise.
"""
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402


def pump(seconds, until=None):
    """Runs the event loop for up to `seconds`, or until `until()` holds."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if until is not None and holds(until):
            return True
        if not context.iteration(False):
            time.sleep(0.02)
    return holds(until) if until is not None else True


def holds(predicate):
    """predicate(), false when what it reads went away meanwhile."""
    try:
        return bool(predicate())
    except GLib.GError:
        return False


def wait_for(what, seconds):
    """The first true value of what() within `seconds`, else None."""
    found = [None]

    def probe():
        try:
            found[0] = what()
        except Exception:  # an object that went away while it was read
            found[0] = None
        return bool(found[0])

    pump(seconds, probe)
    return found[0]


def application(name="tavrel"):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(accessible, depth=0, limit=40):
    """Every accessible below `accessible`, depth first; an object that goes
    away while it is read (a dialog closing) is passed over."""
    if accessible is None or depth > limit:
        return
    yield accessible
    try:
        children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
    except GLib.GError:
        return
    for child in children:
        yield from walk(child, depth + 1, limit)


def find_all(root, role=None, name=None, prefix=None):
    out = []
    for acc in walk(root):
        try:
            if role is not None and acc.getRole() != role:
                continue
            if name is not None and acc.name != name:
                continue
            if prefix is not None and not acc.name.startswith(prefix):
                continue
        except GLib.GError:
            continue
        out.append(acc)
    return out


def find(root, role=None, name=None, prefix=None):
    found = find_all(root, role, name, prefix)
    return found[0] if found else None


def device_list(app):
    return find(app, pyatspi.ROLE_LIST, prefix="Device list")


def rows(device_list_accessible):
    return [device_list_accessible.getChildAtIndex(i) for i in range(device_list_accessible.childCount)]


def row_names(device_list_accessible):
    return [row.name for row in rows(device_list_accessible)]


def actions(accessible):
    """The accessible's actions by name."""
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        return {}
    return {action.getName(i): i for i in range(action.nActions)}


def do_action(accessible, name):
    index = actions(accessible).get(name)
    if index is None:
        raise LookupError(f"{accessible.name!r} has no action {name!r}: {sorted(actions(accessible))}")
    return accessible.queryAction().doAction(index)


def states(accessible):
    return accessible.getState()


def has_state(accessible, state):
    try:
        return accessible.getState().contains(state)
    except GLib.GError:
        return False


class EventLog:
    """The events of the given types, as (type, source role, source name,
    detail1); `sources` holds each event's source, in the same order."""

    def __init__(self, *types):
        self.events = []
        self.sources = []
        self.types = types
        for t in types:
            pyatspi.Registry.registerEventListener(self._heard, t)

    def _heard(self, event):
        try:
            role, name = event.source.getRole(), event.source.name
        except Exception:
            role, name = None, None
        self.events.append((event.type, role, name, event.detail1))
        self.sources.append(event.source)

    def clear(self):
        self.events.clear()
        self.sources.clear()

    def source_of(self, predicate):
        """The source of the last event for which predicate(event tuple) holds."""
        for event, source in zip(reversed(self.events), reversed(self.sources)):
            if predicate(event):
                return source
        return None

    def close(self):
        for t in self.types:
            pyatspi.Registry.deregisterEventListener(self._heard, t)


def press_key(keysym):
    """A key pressed and released, as the keyboard would (X11: XTest)."""
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)


CONTROL_CHARACTERS = set(range(0x20)) | set(range(0x7F, 0xA0))


def control_characters(text):
    return [c for c in text if ord(c) in CONTROL_CHARACTERS]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("what", choices=["rows"])
    parser.add_argument("--app", default="tavrel")
    parser.add_argument("--expect", type=int, default=None)
    parser.add_argument("--timeout", type=float, default=30)
    args = parser.parse_args()
    app = wait_for(lambda: application(args.app), args.timeout)
    if app is None:
        print(f"no application {args.app!r} on the accessibility bus", file=sys.stderr)
        return 1
    listed = wait_for(lambda: (lambda l: l if l is not None and (args.expect is None or l.childCount >= args.expect)
                               else None)(device_list(app)), args.timeout)
    if listed is None:
        print("no device list with the rows expected", file=sys.stderr)
        return 1
    print(listed.name)
    for name in row_names(listed):
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
