#!/usr/bin/env bash
# Runs COMMAND inside an accessibility session of its own: a D-Bus session
# bus, the AT-SPI bus (at-spi-bus-launcher, which starts the bus daemon) and
# the AT-SPI registry, each a plain process in a temporary directory, ended
# by its id when COMMAND ends. With --xvfb it also starts an X server of its
# own (Xvfb, a free display number) and runs COMMAND on it with Qt's xcb
# plug-in; without it COMMAND gets the display of the caller's environment
# (DISPLAY, or WAYLAND_DISPLAY for a compositor the caller started).
#
#   a11y_session.sh [--xvfb] -- COMMAND [ARGS...]
#
# COMMAND sees DBUS_SESSION_BUS_ADDRESS, QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# (Qt programs join the bus without a screen reader asking), XDG_RUNTIME_DIR
# and A11Y_SESSION_DIR (scratch, removed at the end); it finds the AT-SPI bus
# as a desktop's programs do, through org.a11y.Bus on the session bus. (Qt
# 6.4 given AT_SPI_BUS_ADDRESS connects to that bus but never registers its
# window there.) Exits with COMMAND's status.
set -euo pipefail

xvfb=0
while (($#)); do
    case $1 in
    --xvfb) xvfb=1; shift ;;
    --) shift; break ;;
    *) echo "a11y_session.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
(($#)) || { echo "usage: a11y_session.sh [--xvfb] -- COMMAND [ARGS...]" >&2; exit 2; }

LAUNCHER=${AT_SPI_BUS_LAUNCHER:-/usr/libexec/at-spi-bus-launcher}
REGISTRYD=${AT_SPI_REGISTRYD:-/usr/libexec/at-spi2-registryd}
for program in dbus-daemon dbus-send "$LAUNCHER" "$REGISTRYD"; do
    command -v "$program" >/dev/null || { echo "a11y_session.sh: $program is missing (scripts/deps.sh)" >&2; exit 1; }
done

dir=$(mktemp -d /tmp/tavrel-a11y.XXXXXX)
chmod 700 "$dir"
pids=()
cleanup() {
    local status=$?
    # Last started, first ended; each by its id, politely, then for sure.
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2>/dev/null || true
    done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        for _ in $(seq 40); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.05; done
        kill -KILL "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    if ((status != 0)); then
        for log in "$dir"/*.log; do
            [ -s "$log" ] && { echo "--- $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
        done
    fi
    rm -rf "$dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export XDG_RUNTIME_DIR=$dir A11Y_SESSION_DIR=$dir

if ((xvfb)); then
    exec {displayfd}<> <(:)
    Xvfb -displayfd "$displayfd" -screen 0 1366x768x24 -dpi 96 -nolisten tcp >"$dir/xvfb.log" 2>&1 &
    pids+=("$!")
    read -r -t 10 -u "$displayfd" number || { echo "a11y_session.sh: Xvfb did not start" >&2; exit 1; }
    exec {displayfd}<&-
    export DISPLAY=":$number" QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
fi

# The session bus, at a path of our own (an abstract socket would not be
# reachable from another network namespace), and with no services to start:
# every process here is one this script started and ends.
cat >"$dir/session-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/session-bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$dir/session-bus.conf" --nofork --nopidfile >"$dir/session-bus.log" 2>&1 &
pids+=("$!")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/session-bus"
for _ in $(seq 100); do [ -S "$dir/session-bus" ] && break; sleep 0.05; done
[ -S "$dir/session-bus" ] || { echo "a11y_session.sh: the session bus did not start" >&2; exit 1; }

# The accessibility bus: the launcher owns org.a11y.Bus on the session bus and
# starts the bus daemon itself.
"$LAUNCHER" --launch-immediately >"$dir/bus-launcher.log" 2>&1 &
pids+=("$!")
address=""
for _ in $(seq 100); do
    address=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
        2>/dev/null | tr -d ' ') || true
    [ -n "$address" ] && break
    sleep 0.05
done
[ -n "$address" ] || { echo "a11y_session.sh: the AT-SPI bus did not start" >&2; exit 1; }

AT_SPI_BUS_ADDRESS=$address "$REGISTRYD" >"$dir/registryd.log" 2>&1 &
pids+=("$!")
# Asked whether the name has its owner, not the registry itself: a call to
# the registry would have the bus start one of its own.
registered=0
for _ in $(seq 100); do
    if dbus-send --bus="$address" --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.atspi.Registry 2>/dev/null | grep -q true; then
        registered=1
        break
    fi
    sleep 0.05
done
((registered)) || { echo "a11y_session.sh: the AT-SPI registry did not start" >&2; exit 1; }

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# In the background, so that a TERM to this script ends the wait at once.
"$@" <&0 &
command_pid=$!
pids+=("$command_pid")
status=0
wait "$command_pid" || status=$?
exit "$status"
