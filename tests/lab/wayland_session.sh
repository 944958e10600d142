#!/usr/bin/env bash
# The window on a real Wayland compositor (run me through scripts/lab.sh):
# starts Weston with its headless back end in a scratch runtime folder, runs
# the window's lab driver there with QT_QPA_PLATFORM=wayland, and ends Weston
# by its process id. Fails when the driver fails or when Qt's Wayland plug-in
# warned about anything (qt.qpa.wayland on standard error).
#   wayland_session.sh LAB_APP_WAYLAND TAVREL_CLI EXPECT
#
# The driver runs inside an accessibility session of its own
# (a11y_session.sh: a D-Bus session bus, the AT-SPI bus and registry). While
# the window is open after its search, the driver runs this script again as
# its reader (wayland_session.sh --reader TAVREL_CLI EXPECT): the rows the
# window lists must be the devices tavrel-cli finds, by name, address and
# MAC in the driver's own state, and by name and address as a screen reader
# reads them through AT-SPI (the MAC column is not shown by default).
set -uo pipefail

fail() {
    echo "wayland_session: $*" >&2
    exit 1
}

# The window's rows, one a line: name, address, MAC separated by tabs.
listed_rows() {
    cat "$TAVREL_LISTED_ROWS"
}

# The rows as the accessibility bus gives them, one a line: name and address
# separated by a tab (a row's name is its shown texts joined by "; ").
read_rows() {
    PYTHONPATH=$(dirname "$0") /usr/bin/python3 - "$1" <<'PY'
import sys
import a11y_read as reader
expect = int(sys.argv[1])
app = reader.wait_for(lambda: reader.application("lab_app_wayland") or reader.application("tavrel"), 30)
if app is None:
    sys.exit("the window is not on the accessibility bus")
listed = reader.wait_for(lambda: (lambda l: l if l is not None and l.childCount >= expect else None)(reader.device_list(app)), 30)
if listed is None:
    sys.exit("no device list with the rows expected on the accessibility bus")
for name in reader.row_names(listed):
    parts = name.split("; ")
    ip = next((p[len("IP Address: "):] for p in parts if p.startswith("IP Address: ")), "")
    print(parts[0] + "\t" + ip)
PY
}

if [ "${1:-}" = "--reader" ]; then
    cli=${2:?}
    expect=${3:?}
    "$cli" search --port "$LAB_DEVICE_PORT" --format csv --expect "$expect" >"$LAB_DIR/wayland-cli.csv" ||
        fail "tavrel-cli search failed"
    # The lab's device texts hold no comma or quote: csv fields split plainly.
    tr -d '\r' <"$LAB_DIR/wayland-cli.csv" | awk -F, -v OFS='\t' 'NR > 1 { print $5, $1, $2 }' | sort \
        >"$LAB_DIR/wayland-cli.tsv"
    listed_rows | sort >"$LAB_DIR/wayland-window.tsv"
    if ! diff -u "$LAB_DIR/wayland-cli.tsv" "$LAB_DIR/wayland-window.tsv"; then
        echo "FAIL the window's rows differ from tavrel-cli's devices"
        exit 1
    fi
    echo "ok   the window lists the $(wc -l <"$LAB_DIR/wayland-window.tsv") devices tavrel-cli finds"
    cut -f1,2 "$LAB_DIR/wayland-cli.tsv" | sort >"$LAB_DIR/wayland-cli-read.tsv"
    read_rows "$expect" | sort >"$LAB_DIR/wayland-read.tsv" || fail "the list could not be read through AT-SPI"
    if ! diff -u "$LAB_DIR/wayland-cli-read.tsv" "$LAB_DIR/wayland-read.tsv"; then
        echo "FAIL the rows read through AT-SPI differ from tavrel-cli's devices"
        exit 1
    fi
    echo "ok   a screen reader reads the $(wc -l <"$LAB_DIR/wayland-read.tsv") rows through AT-SPI"
    exit 0
fi

driver=${1:?usage: wayland_session.sh LAB_APP_WAYLAND TAVREL_CLI EXPECT}
cli=${2:?}
expect=${3:?}
[ -n "${LAB_APP_NS:-}" ] || fail "run me through scripts/lab.sh; the driver broadcasts"
command -v weston >/dev/null || fail "weston is not installed (scripts/deps.sh installs it)"

runtime=$(mktemp -d "${LAB_DIR:-/tmp}/wayland.XXXXXX")
chmod 700 "$runtime"
socket=tavrel-$$
weston_pid=
finish() {
    if [ -n "$weston_pid" ]; then
        kill "$weston_pid" 2>/dev/null
        wait "$weston_pid" 2>/dev/null
    fi
    rm -rf "$runtime"
}
trap finish EXIT

XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket="$socket" --width=1280 --height=1024 \
    --idle-time=0 --log="$runtime/weston.log" &
weston_pid=$!
# Ready once its socket exists; a Weston that exits before that has failed.
for _ in $(seq 200); do
    [ -S "$runtime/$socket" ] && break
    kill -0 "$weston_pid" 2>/dev/null || { cat "$runtime/weston.log" >&2; fail "weston ended at start"; }
    sleep 0.05
done
[ -S "$runtime/$socket" ] || { cat "$runtime/weston.log" >&2; fail "weston made no socket within 10 s"; }
echo "weston $weston_pid on $runtime/$socket"

# The category leads each message, so the plug-in's warnings can be told apart;
# Qt's own logging rules print its warnings and nothing below them.
# Under the sanitizers, the plug-in's own leaks at exit are left out.
bash "$(dirname "$0")/a11y_session.sh" -- \
    env -u DISPLAY -u QT_LOGGING_RULES XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland \
    LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/wayland.supp:print_suppressions=0" \
    QT_MESSAGE_PATTERN='%{if-category}%{category}: %{endif}%{message}' \
    "$driver" --expect "$expect" --rows "$LAB_DIR/wayland-rows.tsv" \
    --reader bash "$0" --reader "$cli" "$expect" 2>"$runtime/stderr" &
driver_pid=$!
# The driver ends by itself well within a minute; one that does not is shown
# where it stands (with gdb, where installed) and ended by its id.
for _ in $(seq 1200); do
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.05
done
if kill -0 "$driver_pid" 2>/dev/null; then
    echo "FAIL the window's driver did not end within a minute"
    if command -v gdb >/dev/null; then
        gdb -p "$driver_pid" -batch -ex 'thread apply all bt' 2>&1 | grep -E '^(Thread|#)' | head -120
    fi
    kill -KILL "$driver_pid"
fi
wait "$driver_pid"
status=$?
cat "$runtime/stderr" >&2
if grep -q '^qt\.qpa\.wayland' "$runtime/stderr"; then
    echo "FAIL Qt's Wayland plug-in warned:"
    grep '^qt\.qpa\.wayland' "$runtime/stderr"
    status=1
else
    echo "ok   no warning from Qt's Wayland plug-in"
fi
kill -0 "$weston_pid" 2>/dev/null || { echo "FAIL weston ended during the session"; status=1; }
if [ "$status" -ne 0 ]; then
    echo "== weston's log"
    cat "$runtime/weston.log"
fi
exit "$status"
