#!/usr/bin/env bash
# tavrel-cli beyond one adapter's broadcast, in the routed lab (run me
# through scripts/lab.sh --routed; see tests/CMakeLists.txt for each mode's lab):
#
#   adapters   --all-interfaces: both adapters' twelve devices in one search,
#              each with the adapter it answered on, one request per adapter
#              per send of the schedule
#   sweep      --range over a routed /16 holding 1,024 devices: all of them
#              found (and the local twelve by the broadcast), no receive
#              drop, no AssignRequest, no address asked more than twice
#   loss       the same with 1 % loss each way on the router: at least 99 %
#              of the 1,024 found (the count is printed)
#   late       a short sweep without --timeout (shorter than the schedule's
#              first repeat at 2 s) while a device of the local link comes up
#              just after the first broadcast: the broadcast goes out again
#              with the sweep's second pass, and finds it
#   directed   (lab with --bc-forwarding) the router forwards directed
#              broadcasts: a sweep of a CIDR range does not ask its broadcast
#              address, so no device hears the sweep as a broadcast
#   refusals   a bad range, a range past the cap, an unknown adapter among
#              several: status 2 and nothing sent; then a sweep over an
#              unreachable route goes on, counts those addresses and names
#              them with -v
#
# Usage: cli_sweep.sh PATH-TO-tavrel-cli MODE
set -uo pipefail

cli=${1:?usage: cli_sweep.sh PATH-TO-tavrel-cli adapters|sweep|loss|late|directed|refusals}
mode=${2:?usage: cli_sweep.sh PATH-TO-tavrel-cli adapters|sweep|loss|late|directed|refusals}
[ -n "${LAB_ROUTER_NS:-}" ] || {
    echo "cli_sweep: run me through scripts/lab.sh --routed; I broadcast" >&2
    exit 2
}
# shellcheck source=tests/lab/emulator_control.sh
source "$(dirname "${BASH_SOURCE[0]}")/emulator_control.sh"

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

read -r -a lan1_controls <<<"$LAB_DEVICE_CONTROLS"
read -r -a lan1_logs <<<"$LAB_DEVICE_LOGS"
read -r -a lan2_controls <<<"$LAB_LAN2_CONTROLS"
read -r -a lan2_logs <<<"$LAB_LAN2_LOGS"
read -r -a routed_ports <<<"$LAB_ROUTED_PORTS"
read -r -a routed_controls <<<"$LAB_ROUTED_CONTROLS"
read -r -a routed_logs <<<"$LAB_ROUTED_LOGS"
read -r -a ranges <<<"$LAB_ROUTED_RANGES"
TIMEFORMAT='%3R %3U %3S'

# The routed devices found: the rows whose address lies in the routed range.
routed_rows() { # routed_rows CSV PREFIX
    tail -n +2 "$1" | cut -d, -f1 | grep -c "^$2" || true
}

sweep_once() { # sweep_once NAME: the /16 at 20,000 requests a second
    local before after
    before=$(rcvbuf_errors)
    { time "$cli" search --range "${ranges[0]}" --rate 20000 --port "${routed_ports[0]}" --format csv -v \
        >"$LAB_DIR/$1.csv" 2>"$LAB_DIR/$1.err"; } 2>"$LAB_DIR/$1.time"
    status=$?
    after=$(rcvbuf_errors)
    drops=$((after - before))
    read -r real user sys <"$LAB_DIR/$1.time"
    prefix=$(echo "${ranges[0]}" | cut -d. -f1-2).
    found=$(routed_rows "$LAB_DIR/$1.csv" "$prefix")
    rows=$(($(wc -l <"$LAB_DIR/$1.csv") - 1))
    echo "sweep of ${ranges[0]} at 20,000/s: $found routed devices and $((rows - found)) local in ${real} s; CPU ${user} s user, ${sys} s system; $(grep -c . "$LAB_DIR/$1.err") lines on standard error"
}

case $mode in
adapters)
    "$cli" search --all-interfaces --timeout 3 --format json >"$LAB_DIR/both.json" 2>"$LAB_DIR/both.err"
    status=$?
    on1=$(grep -c "\"interface\":\"$LAB_APP_IF\"" "$LAB_DIR/both.json")
    on2=$(grep -c "\"interface\":\"$LAB_APP_IF2\"" "$LAB_DIR/both.json")
    lan2=$(grep "\"interface\":\"$LAB_APP_IF2\"" "$LAB_DIR/both.json" | grep -c '"mac":"02:00:5e:20:')
    check "$(holds "status == 0 && on1 == 12 && on2 == 12 && lan2 == 12")" \
        "--all-interfaces: $(wc -l <"$LAB_DIR/both.json") devices, $on1 on $LAB_APP_IF, $on2 on $LAB_APP_IF2 ($lan2 of them LAN2's)"
    # A three-second search sends at once and at 2 s: each time to each
    # adapter's directed broadcast and to 255.255.255.255 out of it.
    b1=$(emu_counter "${lan1_controls[0]}" "${lan1_logs[0]}" searches-broadcast)
    b2=$(emu_counter "${lan2_controls[0]}" "${lan2_logs[0]}" searches-broadcast)
    l1=$(grep -c '^search from .* to 255.255.255.255 ' "${lan1_logs[0]}")
    l2=$(grep -c '^search from .* to 255.255.255.255 ' "${lan2_logs[0]}")
    check "$(holds "b1 == 4 && b2 == 4 && l1 == 2 && l2 == 2")" "requests heard: $b1 on the first adapter's LAN, $b2 on the second's, $l1 and $l2 of them to 255.255.255.255"
    "$cli" search --interface "$LAB_APP_IF" --interface "$LAB_APP_IF2" --timeout 1 >"$LAB_DIR/both.table" 2>&1
    check "$(holds "$(head -1 "$LAB_DIR/both.table" | grep -c INTERFACE) == 1 && $(grep -c " $LAB_APP_IF2 " "$LAB_DIR/both.table") == 12")" \
        "the table names each device's adapter: $(head -1 "$LAB_DIR/both.table")"
    "$cli" search --interface "$LAB_APP_IF" --timeout 1 >"$LAB_DIR/one.table" 2>&1
    check "$(holds "$(head -1 "$LAB_DIR/one.table" | grep -c INTERFACE) == 0")" "with one adapter it does not"
    ;;
sweep)
    sweep_once sweep
    check "$(holds "status == 0 && found == 1024 && rows == 1036")" "all found: $found routed and $((rows - found)) local (status $status)"
    check "$(holds "drops == 0")" "kernel receive-buffer drops (RcvbufErrors): $drops"
    ctl=${routed_controls[0]} log=${routed_logs[0]}
    emu_command "$ctl" "$log" counters >"$LAB_DIR/sweep.counters"
    counter() { sed -n "s/^counter $1 //p" "$LAB_DIR/sweep.counters" | tail -n 1; }
    check "$(holds "$(counter assigns) == 0 && $(counter most-asks-per-address) <= 2 && $(counter fewest-asks-per-device) >= 1")" \
        "the emulator: $(counter addresses-asked) addresses asked, at most $(counter most-asks-per-address) times each, every device at least $(counter fewest-asks-per-device), $(counter assigns) AssignRequests"
    via=$(tr -d '\r' <"$LAB_DIR/sweep.csv" | grep -c ",$LAB_APP_IF\$")
    check "$(holds "via == rows")" "each answer came in on $LAB_APP_IF, the route's adapter: $via of $rows"
    ;;
loss)
    sweep_once loss
    check "$(holds "status == 0 && found * 100 >= 1024 * 99")" \
        "with ${LAB_LOSS} % loss each way: $found of 1024 routed devices found ($((found * 1000 / 1024)) per mille)"
    ;;
late)
    # A /24 of the routed range (254 addresses, nobody there on the default
    # ports) at 300 a second: the first pass takes 0.85 s, the second begins
    # 0.1 s later, and the search is over in about 2 s, before the schedule's
    # repeat. Device 1 of the local link is down for the first broadcast and
    # comes up 0.3 s after the start.
    r24=$(echo "${ranges[0]}" | cut -d. -f1-3).0/24
    emu_command "${lan1_controls[0]}" "${lan1_logs[0]}" "down 1" >/dev/null
    before=$(emu_counter "${lan1_controls[0]}" "${lan1_logs[0]}" searches-broadcast)
    "$cli" search --interface "$LAB_APP_IF" --range "$r24" --rate 300 --format csv >"$LAB_DIR/late.csv" 2>"$LAB_DIR/late.err" &
    search=$!
    sleep 0.3
    emu_command "${lan1_controls[0]}" "${lan1_logs[0]}" "up 1" >/dev/null
    wait "$search"
    status=$?
    after=$(emu_counter "${lan1_controls[0]}" "${lan1_logs[0]}" searches-broadcast)
    local_rows=$(($(wc -l <"$LAB_DIR/late.csv") - 1))
    # Each time to the adapter's directed broadcast and to 255.255.255.255 out of it.
    check "$(holds "after - before == 4")" "the broadcasts went out $((after - before)) times (twice each) in a sweep of $r24 without --timeout"
    check "$(holds "status == 0 && local_rows == 12")" "the device that came up late was found: $local_rows of 12 (status $status)"
    ;;
directed)
    ctl=${routed_controls[1]} log=${routed_logs[1]}
    before=$(emu_counter "$ctl" "$log" searches-broadcast)
    "$cli" search --range "${ranges[1]}" --rate 20000 --port "${routed_ports[1]}" --format csv \
        >"$LAB_DIR/directed.csv" 2>"$LAB_DIR/directed.err"
    status=$?
    after=$(emu_counter "$ctl" "$log" searches-broadcast)
    check "$(holds "status == 0 && after == before")" \
        "a sweep of ${ranges[1]} through a router that forwards directed broadcasts: $((after - before)) of its requests reached the devices as a broadcast (status $status)"
    ;;
refusals)
    for args in "--range 198.19.0.0/15" "--range 198.19.9.9-198.19.0.1" "--range 198.19.0.0/16 --range 198.19.300.0/24" \
        "--range 198.19.0.0/24 --max-addresses 100" "--interface $LAB_APP_IF --interface no-such-if0 --range 198.19.0.0/24" \
        "--all-interfaces --interface no-such-if0"; do
        # shellcheck disable=SC2086  # the words of each case
        "$cli" search $args --port "${routed_ports[0]}" --timeout 1 >"$LAB_DIR/refused.out" 2>"$LAB_DIR/refused.err"
        status=$?
        check "$(holds "status == 2 && $(wc -c <"$LAB_DIR/refused.out") == 0")" "refused ($status): $args: $(head -1 "$LAB_DIR/refused.err")"
    done
    sent=0
    for k in "${!routed_controls[@]}"; do
        sent=$((sent + $(emu_counter "${routed_controls[$k]}" "${routed_logs[$k]}" searches)))
    done
    sent=$((sent + $(emu_counter "${lan1_controls[0]}" "${lan1_logs[0]}" searches)))
    check "$(holds "sent == 0")" "nothing was sent: the emulators heard $sent requests"

    # Half of this range has an unreachable route here: each send there
    # fails at once; the sweep counts them and goes on with the rest.
    ip route add unreachable 198.19.200.0/24
    "$cli" search --range 198.19.199.0/24 --range 198.19.200.0/24 --rate 20000 --port "${routed_ports[0]}" -v \
        >"$LAB_DIR/unreachable.out" 2>"$LAB_DIR/unreachable.err"
    status=$?
    asked=$(emu_counter "${routed_controls[0]}" "${routed_logs[0]}" addresses-asked)
    # A /24 is asked without its network and broadcast addresses: 254 each.
    check "$(holds "status != 2 && asked == 254 && $(grep -c '^tavrel-cli: 254 addresses unreachable$' "$LAB_DIR/unreachable.err") == 1")" \
        "a sweep over an unreachable route: status $status, $asked addresses reached, '$(grep 'addresses unreachable' "$LAB_DIR/unreachable.err")'"
    check "$(grep -qx 'tavrel-cli: unreachable: 198.19.200.1-198.19.200.254' "$LAB_DIR/unreachable.err"; echo $?)" \
        "-v names them: $(grep 'unreachable:' "$LAB_DIR/unreachable.err")"
    ;;
*)
    echo "cli_sweep: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
exit $((failures != 0))
