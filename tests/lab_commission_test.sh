#!/usr/bin/env bash
# The commissioning lab itself (scripts/lab.sh --commission N): what it
# builds for each variant and tells the command, that it passes on the
# command's exit status, that it refuses plainly what it cannot build, and
# that it leaves no namespace, bridge or emulator behind, also when it is
# stopped by a signal.
#
# Usage: lab_commission_test.sh LAB_SCRIPT EMULATOR

# The commands given to the lab expand their variables there, not here.
# shellcheck disable=SC2016
set -uo pipefail

lab=$1
emulator=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-commissiontest.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
# Only a guard against a hang: each wait ends as soon as its condition holds.
readonly GUARD_TICKS=200 # of 50 ms

fail() {
    echo "lab_commission_test: FAIL: $*" >&2
    failures=$((failures + 1))
}

run_lab() {
    bash "$lab" --emulator "$emulator" "$@"
}

namespace_exists() {
    ip netns list | grep -Eq "^$1( |\$)"
}

# What the command reports from inside the lab, one fact a line, for the
# checks below: its variables, and for each namespace what it was given.
report='env | grep "^LAB_" | sort
    echo "pc-route $(ip -4 route show default)"
    echo "pc-addresses $(ip -4 -o addr show dev "$LAB_APP_IF" | awk "{ print \$4 }" | tr "\n" " ")"
    echo "pc-mac $(cat /sys/class/net/$LAB_APP_IF/address)"
    echo "gateway-addresses $(ip -n "$LAB_GATEWAY_NS" -4 -o addr show dev "$LAB_GATEWAY_IF" | awk "{ print \$4 }")"
    echo "gateway-counters $(ip netns exec "$LAB_GATEWAY_NS" nft list table netdev tavrel_lab_gateway | grep -c "counter name")"
    echo "bridge-forwarding $(bridge -n "$LAB_LAN_NS" link show | grep -c "master $LAB_BRIDGE .*state forwarding")"
    k=0
    for ns in $LAB_DEVICE_NSES; do
        echo "device $k ns $ns mac $(ip netns exec "$ns" cat /sys/class/net/$LAB_DEV_IF/address)" \
            "addresses $(ip -n "$ns" -4 -o addr show dev "$LAB_DEV_IF" | awk "{ print \$4 }" | tr "\n" ",")" \
            "route $(ip -n "$ns" -4 route show default | tr " " "_")" \
            "rp_filter $(ip netns exec "$ns" sysctl -n net.ipv4.conf.all.rp_filter net.ipv4.conf.$LAB_DEV_IF.rp_filter | tr "\n" ",")" \
            "pids $(ip netns pids "$ns" | tr "\n" ",")"
        k=$((k + 1))
    done
    for log in $LAB_DEVICE_LOGS; do grep -m1 "^listening " "$log"; done | sort | uniq -c | sed "s/^ */listening-count /"'

get() { sed -n "s/^$1=//p" "$out"; }
device_field() { # device_field K FIELD: the word after FIELD on device K's line
    awk -v k="$1" -v f="$2" '$1 == "device" && $2 == k { for (i = 3; i < NF; i++) if ($i == f) { print $(i + 1); exit } }' "$out"
}

# check_gone WHAT: none of the namespaces and emulators the report named is left.
check_gone() {
    local what=$1 ns pid
    for ns in $(get LAB_APP_NS) $(get LAB_LAN_NS) $(get LAB_GATEWAY_NS) $(get LAB_DEVICE_NSES); do
        namespace_exists "$ns" && fail "$what: namespace $ns was left behind"
    done
    for pid in $(awk '$1 == "device" { for (i = 3; i < NF; i++) if ($i == "pids") print $(i + 1) }' "$out" | tr ',' ' '); do
        kill -0 "$pid" 2>/dev/null && fail "$what: process $pid of a device namespace was left running"
    done
    ip link show "$(get LAB_BRIDGE)" >/dev/null 2>&1 && fail "$what: the bridge $(get LAB_BRIDGE) is here"
    return 0
}

# ---- the default variant: on-link devices at 192.168.1.100 ---------------------
out=$scratch/default.out
run_lab --commission 3 -- sh -c "$report; exit 5" >"$out" 2>"$scratch/default.err"
status=$?
[ "$status" -eq 5 ] || fail "the lab exited with $status, not the command's 5: $(tail -3 "$scratch/default.err")"
for pair in LAB_APP_IP=198.19.130.10 LAB_APP_PREFIX=24 LAB_APP_MAC=02:00:5e:3f:00:0a LAB_BROADCAST=198.19.130.255 \
    LAB_GATEWAY_IP=198.19.130.1 LAB_GATEWAY_MAC=02:00:5e:3f:00:01 LAB_COMMISSION_COUNT=3 LAB_FACTORY_IP=192.168.1.100 \
    LAB_FACTORY_PREFIX=24 LAB_COMMISSION_REPLY=on-link LAB_APP_SECONDARIES= LAB_DEVICE_PORT=3040 \
    "LAB_DEVICE_PORTS=3040 3040 3040" "LAB_DEVICE_MACS=02:00:5e:30:00:01 02:00:5e:30:00:02 02:00:5e:30:00:03"; do
    grep -qx "$pair" "$out" || fail "the default lab does not give $pair"
done
read -r -a nses <<<"$(get LAB_DEVICE_NSES)"
read -r -a controls <<<"$(get LAB_DEVICE_CONTROLS)"
read -r -a logs <<<"$(get LAB_DEVICE_LOGS)"
((${#nses[@]} == 3 && ${#controls[@]} == 3 && ${#logs[@]} == 3)) ||
    fail "three devices: namespaces '${nses[*]}', controls '${controls[*]}', logs '${logs[*]}'"
[ "$(get LAB_DEV_NS)" = "${nses[0]:-}" ] || fail "LAB_DEV_NS '$(get LAB_DEV_NS)' is not device 0's '${nses[0]:-}'"
[ "$(get LAB_DEVICE_IFS)" = "$(get LAB_DEV_IF) $(get LAB_DEV_IF) $(get LAB_DEV_IF)" ] ||
    fail "LAB_DEVICE_IFS '$(get LAB_DEVICE_IFS)'"
grep -qx "pc-route default via 198.19.130.1 dev $(get LAB_APP_IF) " "$out" ||
    grep -qx "pc-route default via 198.19.130.1 dev $(get LAB_APP_IF)" "$out" ||
    fail "the PC's default route: $(grep '^pc-route' "$out")"
grep -qx "pc-addresses 198.19.130.10/24 " "$out" || fail "the PC's addresses: $(grep '^pc-addresses' "$out")"
grep -qx "pc-mac 02:00:5e:3f:00:0a" "$out" || fail "the PC's MAC: $(grep '^pc-mac' "$out")"
grep -qx "gateway-addresses 198.19.130.1/24" "$out" || fail "the gateway: $(grep '^gateway-addresses' "$out")"
grep -qx "gateway-counters 2" "$out" || fail "the gateway's counters: $(grep '^gateway-counters' "$out")"
grep -qx "bridge-forwarding 5" "$out" || fail "the bridge's ports: $(grep '^bridge-forwarding' "$out")"
grep -qx "listening-count 3 listening 0.0.0.0:3040" "$out" || fail "the emulators: $(grep '^listening' "$out")"
for k in 0 1 2; do
    mac=$(printf '02:00:5e:30:00:%02x' $((k + 1)))
    [ "$(device_field $k mac)" = "$mac" ] || fail "device $k's MAC is '$(device_field $k mac)', not $mac"
    [ "$(device_field $k addresses)" = "192.168.1.100/24," ] ||
        fail "device $k's addresses: '$(device_field $k addresses)'"
    [ "$(device_field $k route)" = "default_dev_$(get LAB_DEV_IF)_scope_link_" ] ||
        [ "$(device_field $k route)" = "default_dev_$(get LAB_DEV_IF)_scope_link" ] ||
        fail "device $k's default route: '$(device_field $k route)'"
    [ "$(device_field $k rp_filter)" = "0,0," ] || fail "device $k's reverse-path filter: '$(device_field $k rp_filter)'"
done
check_gone "the default lab"
grep -q "box0.log" "$scratch/default.err" || fail "a failing command did not get the emulators' output shown"

# ---- answering their own subnet only; the PC's secondary address -----------------
out=$scratch/subnet.out
run_lab --commission 2 --commission-reply subnet --commission-secondary 192.168.1.10/24 \
    --commission-secondary 10.9.0.1/16 -- sh -c "$report" >"$out" 2>&1 || fail "the subnet lab failed: $(tail -5 "$out")"
grep -qx "LAB_COMMISSION_REPLY=subnet" "$out" || fail "the subnet lab's LAB_COMMISSION_REPLY: $(get LAB_COMMISSION_REPLY)"
grep -qx "LAB_APP_SECONDARIES=192.168.1.10/24 10.9.0.1/16" "$out" || fail "LAB_APP_SECONDARIES '$(get LAB_APP_SECONDARIES)'"
grep -qx "pc-addresses 198.19.130.10/24 192.168.1.10/24 10.9.0.1/16 " "$out" ||
    fail "the PC's addresses with the secondaries: $(grep '^pc-addresses' "$out")"
for k in 0 1; do
    [ "$(device_field $k route)" = rp_filter ] ||
        fail "a device that answers its own subnet only has a default route: '$(device_field $k route)'"
    [ "$(device_field $k addresses)" = "192.168.1.100/24," ] || fail "subnet device $k: '$(device_field $k addresses)'"
done
check_gone "the subnet lab"

# ---- at 0.0.0.0, by broadcast; another factory address ------------------------------
out=$scratch/zero.out
run_lab --commission 2 --commission-address 0.0.0.0 -- sh -c "$report
    for ns in \$LAB_DEVICE_NSES; do for pid in \$(ip netns pids \$ns); do tr '\\0' ' ' </proc/\$pid/cmdline; echo; done; done" \
    >"$out" 2>&1 || fail "the 0.0.0.0 lab failed: $(tail -5 "$out")"
for pair in LAB_FACTORY_IP=0.0.0.0 LAB_FACTORY_PREFIX=0 LAB_COMMISSION_REPLY=broadcast; do
    grep -qx "$pair" "$out" || fail "the 0.0.0.0 lab does not give $pair"
done
for k in 0 1; do
    [ "$(device_field $k addresses)" = route ] || fail "device $k at 0.0.0.0 has addresses: '$(device_field $k addresses)'"
done
[ "$(grep -c -- '--move-address .* --reply-broadcast --mac-base' "$out")" -eq 2 ] ||
    fail "the 0.0.0.0 devices' emulators: $(grep -- '--count' "$out")"
check_gone "the 0.0.0.0 lab"

out=$scratch/other.out
run_lab --commission 1 --commission-address 10.1.2.3/16 --commission-reply broadcast -- sh -c "$report" >"$out" 2>&1 ||
    fail "the 10.1.2.3/16 lab failed: $(tail -5 "$out")"
[ "$(device_field 0 addresses)" = "10.1.2.3/16," ] || fail "the device at 10.1.2.3/16: '$(device_field 0 addresses)'"
grep -qx "LAB_FACTORY_PREFIX=16" "$out" || fail "LAB_FACTORY_PREFIX '$(get LAB_FACTORY_PREFIX)'"
check_gone "the 10.1.2.3/16 lab"

# ---- more emulator arguments, and the control fifo --------------------------------
out=$scratch/args.out
run_lab --commission 2 --commission-args "--name-prefix 'Pump hall-' --statuses 7" -- bash -c '
    . "'"$here"'/lab/emulator_control.sh"
    set -- $LAB_DEVICE_CONTROLS; ctl=$2; set -- $LAB_DEVICE_LOGS; emu_command "$ctl" "$2" list' >"$out" 2>&1 ||
    fail "the lab with --commission-args failed: $(tail -5 "$out")"
grep -q "^device 1 192.168.1.100 02:00:5e:30:00:02 up status 7 name Pump hall-01$" "$out" ||
    fail "device 1 with --commission-args: $(grep '^device' "$out")"

# ---- 64 devices --------------------------------------------------------------------
out=$scratch/64.out
run_lab --commission 64 -- sh -c "$report" >"$out" 2>&1 || fail "the lab of 64 failed: $(tail -5 "$out")"
[ "$(awk '$1 == "device" { print $6 }' "$out" | sort -u | wc -l)" -eq 64 ] || fail "64 devices, 64 MACs: $(grep -c '^device' "$out") devices"
grep -qx "bridge-forwarding 66" "$out" || fail "64 devices: $(grep '^bridge-forwarding' "$out")"
grep -qx "listening-count 64 listening 0.0.0.0:3040" "$out" || fail "64 emulators: $(grep '^listening' "$out")"
check_gone "the lab of 64"

# ---- plain refusals ----------------------------------------------------------------
refuses() {
    local what=$1 expected=$2
    shift 2
    local err=$scratch/refusal.err
    if run_lab "$@" -- true >/dev/null 2>"$err"; then
        fail "$what: the lab passed"
    elif ! grep -qF -- "$expected" "$err"; then
        fail "$what: the message '$(cat "$err")' does not say '$expected'"
    fi
}
refuses "no devices" "--commission needs a number of devices, 1 to 256" --commission 0
refuses "too many devices" "1 to 256" --commission 257
refuses "not a number" "1 to 256" --commission some
refuses "a public factory address" "'8.8.8.8' is outside" --commission 1 --commission-address 8.8.8.8
refuses "a factory address in the PC's subnet" "overlaps the PC's subnet 198.19.130.0/24" --commission 1 \
    --commission-address 198.19.130.77
refuses "a wide factory subnet over the PC's" "overlaps the PC's subnet" --commission 1 --commission-address 198.18.1.1/15
refuses "a network address" "network or broadcast address" --commission 1 --commission-address 192.168.1.0/24
refuses "a narrow prefix" "the prefix must be 8 to 30" --commission 1 --commission-address 192.168.1.100/31
refuses "not an address" "not an address" --commission 1 --commission-address 192.168.1.300
refuses "0.0.0.0 with a prefix" "0.0.0.0 takes no prefix" --commission 1 --commission-address 0.0.0.0/24
refuses "0.0.0.0 on-link" "answers by broadcast only" --commission 1 --commission-address 0.0.0.0 \
    --commission-reply on-link
refuses "an unknown reply mode" "on-link, subnet or broadcast" --commission 1 --commission-reply sometimes
refuses "a secondary without prefix" "needs a prefix" --commission 1 --commission-secondary 192.168.1.10
refuses "the devices' own address as secondary" "the devices' own address" --commission 1 \
    --commission-secondary 192.168.1.100/24
refuses "with the routed lab" "--routed does not go with --commission" --commission 1 --routed
refuses "with --devices" "--devices does not go with --commission" --commission 1 --devices "--count 2"
refuses "with LAN loss" "--lan-loss does not go with --commission" --commission 1 --lan-loss 3
refuses "an option of it alone" "need --commission N" --commission-address 192.168.1.100
refuses "bad emulator arguments" "device 0 did not start" --commission 1 --commission-args "--count 2"

# ---- stopped by a signal ---------------------------------------------------------------
out=$scratch/signal.out
marker=$scratch/signal.ready
bash "$lab" --emulator "$emulator" --commission 4 -- sh -c "$report >'$out'; echo ready >'$marker'; exec sleep 600" \
    >/dev/null 2>&1 &
lab_pid=$!
for ((tick = 0; tick < GUARD_TICKS; tick++)); do
    [ -s "$marker" ] && break
    sleep 0.05
done
if [ -s "$marker" ]; then
    kill -TERM "$lab_pid"
    wait "$lab_pid"
    status=$?
    [ "$status" -eq 143 ] || fail "a TERMed lab exited with $status, not 143"
    check_gone "a TERMed lab"
else
    fail "the lab of 4 did not start its command"
    kill -TERM "$lab_pid"
    wait "$lab_pid"
fi

if ((failures)); then
    echo "lab_commission_test: $failures failure(s)" >&2
    exit 1
fi
echo "lab_commission_test: ok"
