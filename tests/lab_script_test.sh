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
refuses "bad emulator arguments" "emulator 0 did not start" run_lab --devices "--count 999" -- true
refuses "unbalanced quotes" "unbalanced quotes" run_lab --devices "--description 'open" -- true
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
    refuses "without root" "need root" setpriv --reuid=65534 --regid=65534 --clear-groups bash "$lab" \
        --emulator "$emulator" -- true
fi

# ---- stopped by a signal -----------------------------------------------------
marker=$scratch/signal.app
dev_marker=$scratch/signal.dev
# Started directly, not through a function, so that $! is the lab itself.
bash "$lab" --emulator "$emulator" --dev-cmd 'echo $$ >"'"$dev_marker"'"; exec sleep 600' -- \
    sh -c 'echo "$LAB_APP_NS $LAB_DEV_NS $$" >"'"$marker"'"; exec sleep 600' >/dev/null 2>&1 &
lab_pid=$!
if wait_for_file "$marker" && wait_for_file "$dev_marker"; then
    kill -TERM "$lab_pid"
    wait "$lab_pid"
    status=$?
    [ "$status" -eq 143 ] || fail "a TERMed lab exited with $status, not 143"
    read -r app_ns dev_ns app_pid <"$marker"
    dev_pid=$(cat "$dev_marker")
    for ns in "$app_ns" "$dev_ns"; do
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
