#!/usr/bin/env bash
# The lab script itself: what it gives the command, that it passes on the
# command's exit status, that it refuses plainly when it cannot build the
# network, and that it leaves no namespace or process behind, also when it
# is stopped by a signal.
#
# Usage: lab_script_test.sh LAB_SCRIPT EMULATOR

# The commands given to the lab expand their variables there, not here.
# shellcheck disable=SC2016
set -uo pipefail

lab=$1
emulator=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-labtest.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
# Only a guard against a hang: each wait ends as soon as its condition holds.
readonly GUARD_TICKS=200 # of 50 ms

fail() {
    echo "lab_script_test: FAIL: $*" >&2
    failures=$((failures + 1))
}

wait_for_file() {
    local tick
    for ((tick = 0; tick < GUARD_TICKS; tick++)); do
        [ -s "$1" ] && return 0
        sleep 0.05
    done
    return 1
}

namespace_exists() {
    ip netns list | grep -Eq "^$1( |\$)"
}

run_lab() {
    bash "$lab" --emulator "$emulator" "$@"
}

# ---- the command's environment, its exit status, the clean-up -------------
out=$scratch/env.out
run_lab --devices "--count 2" --dev-cmd 'echo $$ >"$LAB_DIR/dev.pid"; exec sleep 600' -- \
    sh -c 'while [ ! -s "$LAB_DIR/dev.pid" ]; do sleep 0.05; done
           cat "$LAB_DIR/dev.pid"; env | grep "^LAB_"; ip netns identify $$; exit 7' >"$out" 2>"$scratch/env.err"
status=$?
[ "$status" -eq 7 ] || fail "the lab exited with $status, not the command's 7"
get() { sed -n "s/^$1=//p" "$out"; }
app_ns=$(get LAB_APP_NS)
dev_ns=$(get LAB_DEV_NS)
[ "$(get LAB_APP_IP)" = 198.18.0.1 ] || fail "LAB_APP_IP is '$(get LAB_APP_IP)'"
[ "$(get LAB_DEV_IP)" = 198.18.0.2 ] || fail "LAB_DEV_IP is '$(get LAB_DEV_IP)'"
[ "$(get LAB_BROADCAST)" = 198.18.0.255 ] || fail "LAB_BROADCAST is '$(get LAB_BROADCAST)'"
[ "$(get LAB_DEVICE_PORT)" = 3040 ] || fail "LAB_DEVICE_PORT is '$(get LAB_DEVICE_PORT)'"
[[ $app_ns == tavrel-app-* && $dev_ns == tavrel-dev-* ]] || fail "namespace names '$app_ns' '$dev_ns'"
grep -qx "$app_ns" "$out" || fail "the command did not run in the app namespace $app_ns"
for ns in "$app_ns" "$dev_ns"; do
    [ -n "$ns" ] && namespace_exists "$ns" && fail "namespace $ns was left behind"
done
dev_pid=$(head -1 "$out")
[ -n "$dev_pid" ] && kill -0 "$dev_pid" 2>/dev/null && fail "the device command (pid $dev_pid) was left running"
grep -q "emulator0.log" "$scratch/env.err" || fail "a failing command did not get the emulators' output shown"

# ---- several emulators, arguments with quotes --------------------------------
out=$scratch/ports.out
run_lab --devices "--count 1 --description 'Pump station'" --devices "--count 1 --port 4000" -- \
    sh -c 'echo "ports=$LAB_DEVICE_PORTS"' >"$out" 2>&1 ||
    fail "two emulators: the lab failed: $(cat "$out")"
grep -qx "ports=3040 4000" "$out" || fail "two emulators: $(cat "$out")"

# ---- loss on the LAN, without a router -----------------------------------------
out=$scratch/lan-loss.out
run_lab --no-devices --lan-loss 7 -- sh -c 'echo "loss=$LAB_LAN_LOSS"; export PATH=$PATH:/usr/sbin:/sbin
    nft list table inet tavrel_lab_loss; ip netns exec "$LAB_DEV_NS" nft list table inet tavrel_lab_loss' >"$out" 2>&1 ||
    fail "--lan-loss: the lab failed: $(cat "$out")"
grep -qx "loss=7" "$out" || fail "--lan-loss 7 does not give LAB_LAN_LOSS=7: $(cat "$out")"
[ "$(grep -c 'numgen random mod 100 < 7 counter' "$out")" -eq 2 ] || fail "--lan-loss 7, both ways: $(cat "$out")"

# ---- the routed lab: what it gives the command, and that it all goes ---------
out=$scratch/routed.out
run_lab --routed --loss 5 -- sh -c 'env | grep "^LAB_"; ip -n "$LAB_ROUTER_NS" -4 route; exit 3' >"$out" 2>"$scratch/routed.err"
status=$?
[ "$status" -eq 3 ] || fail "the routed lab exited with $status, not the command's 3"
for pair in LAB_ROUTER_IP=198.18.0.254 LAB_ROUTED_IP=198.18.8.2 LAB_APP_IP2=198.18.16.1 LAB_LAN2_IP=198.18.16.2 \
    LAB_BROADCAST2=198.18.31.255 "LAB_ROUTED_RANGES=198.19.0.0/16 198.18.64.0/20" \
    "LAB_ROUTED_BROADCASTS=198.19.255.255 198.18.79.255" "LAB_ROUTED_PORTS=3040 3041" LAB_LAN2_PORTS=3040 \
    LAB_LAN2_DEVICE_RANGE=198.18.17.0/24 "LAB_BROADCASTS=198.18.0.255 198.18.31.255" LAB_LOSS=5; do
    grep -qx "$pair" "$out" || fail "the routed lab does not give $pair"
done
# The router reaches the ranges through one next hop, not as connected subnets.
grep -q "^198.19.0.0/16 via 198.18.8.2 " "$out" || fail "the router's route to 198.19.0.0/16: $(grep 198.19 "$out")"
for name in LAB_APP_NS LAB_DEV_NS LAB_ROUTER_NS LAB_ROUTED_NS LAB_LAN2_NS; do
    ns=$(get "$name")
    [ -n "$ns" ] || fail "the routed lab does not name $name"
    [ -n "$ns" ] && namespace_exists "$ns" && fail "namespace $ns was left behind by the routed lab"
done

# ---- plain refusals ------------------------------------------------------------
refuses() {
    local what=$1 expected=$2
    shift 2
    local err=$scratch/refusal.err
    if "$@" >/dev/null 2>"$err"; then
        fail "$what: the lab passed"
    elif ! grep -q "$expected" "$err"; then
        fail "$what: the message '$(cat "$err")' does not say '$expected'"
    fi
}
refuses "no command" "no command given" bash "$lab" --emulator "$emulator"
refuses "missing emulator" "emulator '$scratch/none' is missing" bash "$lab" --emulator "$scratch/none" -- true
refuses "bad emulator arguments" "emulator 0 did not start" run_lab --devices "--count 5000" -- true
refuses "unbalanced quotes" "unbalanced quotes" run_lab --devices "--description 'open" -- true
refuses "a routed range outside the lab" "outside 198.18.0.0/15" run_lab --routed-range 10.0.0.0/16 -- true
refuses "a routed range over the LANs" "overlaps the lab's own" run_lab --routed-range 198.18.16.0/20 -- true
refuses "overlapping routed ranges" "overlaps 198.19.0.0/16" run_lab --routed-range 198.19.0.0/16 \
    --routed-range 198.19.4.0/24 -- true
refuses "a routed range with host bits" "host bits" run_lab --routed-range 198.19.0.1/16 -- true
refuses "a loss over 100" "percentage 0 to 100" run_lab --loss 101 -- true
refuses "a LAN loss over 100" "lan-loss needs a percentage 0 to 100" run_lab --lan-loss 101 -- true
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
    refuses "without root" "need root" setpriv --reuid=65534 --regid=65534 --clear-groups bash "$lab" \
        --emulator "$emulator" -- true
fi

# ---- stopped by a signal -----------------------------------------------------
marker=$scratch/signal.app
dev_marker=$scratch/signal.dev
# Started directly, not through a function, so that $! is the lab itself;
# routed, so that every namespace it makes must go.
bash "$lab" --emulator "$emulator" --routed --dev-cmd 'echo $$ >"'"$dev_marker"'"; exec sleep 600' -- \
    sh -c 'echo "$LAB_APP_NS $LAB_DEV_NS $LAB_ROUTER_NS $LAB_ROUTED_NS $LAB_LAN2_NS $$" >"'"$marker"'"; exec sleep 600' \
    >/dev/null 2>&1 &
lab_pid=$!
if wait_for_file "$marker" && wait_for_file "$dev_marker"; then
    kill -TERM "$lab_pid"
    wait "$lab_pid"
    status=$?
    [ "$status" -eq 143 ] || fail "a TERMed lab exited with $status, not 143"
    read -r app_ns dev_ns router_ns routed_ns lan2_ns app_pid <"$marker"
    dev_pid=$(cat "$dev_marker")
    for ns in "$app_ns" "$dev_ns" "$router_ns" "$routed_ns" "$lan2_ns"; do
        namespace_exists "$ns" && fail "namespace $ns was left behind after TERM"
    done
    for pid in "$app_pid" "$dev_pid"; do
        kill -0 "$pid" 2>/dev/null && fail "process $pid was left running after TERM"
    done
else
    fail "the lab did not start its commands"
    kill -TERM "$lab_pid"
    wait "$lab_pid"
fi

if ((failures)); then
    echo "lab_script_test: $failures failure(s)" >&2
    exit 1
fi
echo "lab_script_test: ok"
