#!/usr/bin/env bash
# tavrel-cli serve's page and event streams in the lab (run me through
# scripts/lab.sh with one emulator):
#
#   serve_web_lab.sh CLI page     headless Chromium opens / (serve_page.py,
#                                 which starts serve): counts, sort, filter,
#                                 rows drawn only in view, a device taken
#                                 down shown down and brought back, its times
#                                 kept current, status colours, the width,
#                                 the links, the live mark, no console
#                                 errors, the page's policy
#   serve_web_lab.sh CLI page-tls the same over https (a certificate made
#                                 here by openssl, in the web configuration)
#                                 at as many devices as the lab has
#   serve_web_lab.sh CLI streams  100 /events clients that never read while
#                                 all devices change every round and some go
#                                 (serve_streams.py): events reach a reading
#                                 client within 100 ms of being made, the
#                                 removals keep the watch's schedule, the
#                                 stalled clients are closed, /metrics is
#                                 served, and the resident set stays bounded
#
# serve listens on 127.0.0.1 inside the lab's app namespace (its own
# loopback, so a fixed port meets no other test). Prints one line per check;
# exits 0 when all hold.
set -uo pipefail

cli=${1:?usage: serve_web_lab.sh PATH-TO-tavrel-cli page|streams}
mode=${2:?usage: serve_web_lab.sh PATH-TO-tavrel-cli page|streams}
[ -n "${LAB_APP_NS:-}" ] || { echo "serve_web_lab: run me through scripts/lab.sh; I broadcast" >&2; exit 2; }
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=emulator_control.sh
. "$here/emulator_control.sh"
# shellcheck source=tls_certs.sh
. "$here/tls_certs.sh"

failures=0
check() { # check OK-STATUS TEXT
    if [ "$1" -eq 0 ]; then echo "ok   $2"; else echo "FAIL $2"; failures=$((failures + 1)); fi
}
wait_until() { # wait_until SECONDS COMMAND...
    local limit=$1 tick
    shift
    for ((tick = 0; tick < limit * 50; tick++)); do
        "$@" && return 0
        sleep 0.02
    done
    return 1
}
resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

readonly PORT=9840
URL=http://127.0.0.1:9840
read -r -a fifos <<<"$LAB_DEVICE_CONTROLS"
read -r -a logs <<<"$LAB_DEVICE_LOGS"
ports=()
for p in $LAB_DEVICE_PORTS; do ports+=(--port "$p"); done
ip link set lo up 2>/dev/null || true

serve_pid=
trap '[ -n "$serve_pid" ] && kill -TERM "$serve_pid" 2>/dev/null' EXIT
start_serve() { # start_serve ARGS...
    "$cli" serve --interface "$LAB_APP_IF" "${ports[@]}" --listen "127.0.0.1:$PORT" -v "$@" \
        >"$LAB_DIR/serve.out" 2>"$LAB_DIR/serve.err" &
    serve_pid=$!
}
listed() { # listed COUNT: /devices lists that many
    [ "$(curl -sf "$URL/devices" | grep -o '"mac":' | wc -l)" -eq "$1" ]
}
stop_serve() {
    kill -TERM "$serve_pid" 2>/dev/null
    wait "$serve_pid"
    local status=$?
    serve_pid=
    check $((status != 0)) "serve ends with status $status on SIGTERM"
}
python=/usr/bin/python3

tls_args=() tls_serve=()
if [ "$mode" = page-tls ]; then
    tls=$LAB_DIR/tls
    make_certs "$tls" && printf 'tls_server_config:\n  cert_file: tls.crt\n  key_file: tls.key\n' >"$tls/web.yml"
    check $? "openssl made a CA and the server's certificate"
    spki=$(openssl x509 -in "$tls/tls.crt" -pubkey -noout | openssl pkey -pubin -outform der |
        openssl dgst -sha256 -binary | base64)
    tls_args=(--ca "$tls/ca.crt" --spki "$spki")
    tls_serve=(--web-config "$tls/web.yml")
    URL=https://127.0.0.1:$PORT
    curl() { command curl --cacert "$tls/ca.crt" "$@"; }
fi

case $mode in
page | page-tls)
    devices=${SERVE_PAGE_DEVICES:-40} interval=0.3 misses=2
    hostile='<img src=x onerror=alert(1)><b>"&amp;</b>'
    emu_command "${fifos[0]}" "${logs[0]}" "name 3 $hostile" >/dev/null
    check $? "device 3 is named $hostile"
    # One device expected that no emulator has; the devices forgotten after
    # a few seconds down.
    expected_mac=02:00:5e:00:ff:01 forget=5
    printf '# expected here\n%s\n' "$expected_mac" >"$LAB_DIR/expected.txt"
    # serve_page.py starts serve itself (and stops and starts it again).
    "$python" "$here/serve_page.py" --url "$URL" --rows "$devices" --hostile-name "$hostile" \
        --fifo "${fifos[0]}" --log "${logs[0]}" --interval "$interval" --misses "$misses" \
        --expected-mac "$expected_mac" --forget "$forget" "${tls_args[@]}" \
        ${SERVE_PAGE_SCREENSHOT:+--screenshot "$SERVE_PAGE_SCREENSHOT"} -- \
        "$cli" serve --interface "$LAB_APP_IF" "${ports[@]}" --listen "127.0.0.1:$PORT" "${tls_serve[@]}" \
        --interval "$interval" --misses "$misses" --expected "$LAB_DIR/expected.txt" --forget "${forget}s"
    check $? "the page in Chromium"
    ;;

streams)
    devices=256 interval=0.2 misses=2 clients=${SERVE_STREAM_CLIENTS:-100}
    start_serve --interval "$interval" --misses "$misses"
    wait_until 10 listed "$devices"
    check $? "serve lists $devices devices"
    rss_before=$(resident_kb "$serve_pid")
    "$python" "$here/serve_streams.py" "$URL" --clients "$clients" --interval "$interval" --misses "$misses" \
        --fifo "${fifos[0]}" --devices "$devices"
    check $? "streams with $clients clients that never read"
    rss_after=$(resident_kb "$serve_pid")
    # The stalled streams' queues are bounded (EventStream::MaxQueueBytes
    # each, the events shared among them) and at most 64 streams are open.
    limit_kb=$((rss_before + 16 * 1024))
    if ldd "$cli" 2>/dev/null | grep -q libasan; then
        # Built with AddressSanitizer: its shadow memory and quarantine grow
        # the resident set whatever the program does (LeakSanitizer checks
        # what it keeps); the plain build holds the bound.
        echo "note resident set ${rss_before} kB before, ${rss_after} kB after; not held in a build with AddressSanitizer"
    else
        check $((rss_after > limit_kb)) "resident set ${rss_before} kB before, ${rss_after} kB after (at most ${limit_kb} kB)"
    fi
    status=$(curl -s -o /dev/null -w '%{http_code}' "$URL/metrics")
    check $((status != 200)) "/metrics still answers $status"
    stop_serve
    ;;

*)
    echo "serve_web_lab: unknown mode $mode" >&2
    exit 2
    ;;
esac

if ((failures)); then
    echo "--- serve's standard error (last 20 lines)"
    tail -n 20 "$LAB_DIR/serve.err"
fi
exit $((failures != 0))
