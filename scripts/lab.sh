#!/usr/bin/env bash
# The lab: an isolated test network of two network namespaces joined by a
# veth pair, emulated devices in one and a command of your choice in the
# other. Nothing it sends can leave the machine, and everything it makes is
# removed when it ends, also on failure or Ctrl-C.
#
#   app namespace  198.18.0.1/24 --veth-- 198.18.0.2/24  device namespace
#                  rest of 198.18.0.0/15 routed to the device side, where
#                  every address of it is local, so any device address the
#                  emulators report (or are given) answers.
set -euo pipefail

usage() {
    cat <<'EOF'
Usage: scripts/lab.sh [OPTIONS] -- COMMAND [ARGS...]

Builds a two-namespace test network, starts the device emulator in the
device namespace and runs COMMAND in the app namespace. Exits with
COMMAND's exit status. Needs root (network namespaces).

Options:
  --devices "ARGS"   start one emulator with these arguments (split like a
                     shell would, quotes allowed, nothing expanded); may be
                     given again for more emulators. Without it one emulator
                     starts with its defaults. Emulator k (from 0) listens on
                     port 3040+k unless ARGS say --port. Emulators run with
                     -v; their output is shown when COMMAND fails.
  --no-devices       start no emulator
  --dev-cmd "CMD"    run CMD with sh -c in the device namespace, in the
                     background, for the whole run; may be given again
  --emulator PATH    the emulator program (default: $TAVREL_DEVICE, else
                     build/tools/device/tavrel-device)
  --keep-display     let COMMAND use the caller's display; otherwise it runs
                     headless (DISPLAY and WAYLAND_DISPLAY unset,
                     QT_QPA_PLATFORM=offscreen)
  --show-log         print the emulators' and device commands' output at the
                     end (it is printed anyway when COMMAND fails)
  -h, --help         show this text

COMMAND (and every --dev-cmd) sees:
  LAB_APP_NS LAB_DEV_NS    the namespaces' names
  LAB_APP_IF LAB_DEV_IF    the veth ends
  LAB_APP_IP LAB_DEV_IP    198.18.0.1 and 198.18.0.2
  LAB_BROADCAST            198.18.0.255
  LAB_DEVICE_PORT          the first emulator's port
  LAB_DEVICE_PORTS         every emulator's port, blank-separated
  LAB_DIR                  a scratch directory, removed at the end
EOF
}

die() {
    echo "lab.sh: $*" >&2
    exit 1
}

readonly APP_IP=198.18.0.1 DEV_IP=198.18.0.2 PREFIX=24 BROADCAST=198.18.0.255
readonly FIRST_DEVICE_PORT=3040
# Everything of 198.18.0.0/15 except the link's own /24, in aligned blocks.
readonly DEVICE_BLOCKS=(198.18.1.0/24 198.18.2.0/23 198.18.4.0/22 198.18.8.0/21 198.18.16.0/20
    198.18.32.0/19 198.18.64.0/18 198.18.128.0/17 198.19.0.0/16)
readonly READY_TIMEOUT_TICKS=200 # of 50 ms: ten seconds for an emulator to say where it listens
readonly STOP_TIMEOUT_TICKS=60   # of 50 ms: three seconds for a polite stop

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
emulator=${TAVREL_DEVICE:-$root/${BUILD_DIR:-build}/tools/device/tavrel-device}
device_sets=()
dev_cmds=()
start_default_devices=1
keep_display=0
show_log=0

while (($#)); do
    case $1 in
    --devices)
        (($# >= 2)) || die "--devices needs the emulator's arguments"
        device_sets+=("$2")
        shift 2
        ;;
    --no-devices)
        start_default_devices=0
        shift
        ;;
    --dev-cmd)
        (($# >= 2)) || die "--dev-cmd needs a command"
        dev_cmds+=("$2")
        shift 2
        ;;
    --emulator)
        (($# >= 2)) || die "--emulator needs a path"
        emulator=$2
        shift 2
        ;;
    --keep-display)
        keep_display=1
        shift
        ;;
    --show-log)
        show_log=1
        shift
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    --)
        shift
        break
        ;;
    *) die "unknown option '$1' (see --help)" ;;
    esac
done
(($#)) || die "no command given; usage: scripts/lab.sh [OPTIONS] -- COMMAND [ARGS...]"
if ((${#device_sets[@]} == 0 && start_default_devices)); then
    device_sets=("")
fi

# The lab must never pass without having been built: say plainly why it cannot be.
command -v ip >/dev/null 2>&1 || die "cannot build the lab network: the 'ip' command (iproute2) is missing"
[ "$(id -u)" -eq 0 ] || die "cannot build the lab network: network namespaces need root; run as root (e.g. with sudo)"
if ((${#device_sets[@]})); then
    [ -x "$emulator" ] || die "the device emulator '$emulator' is missing; build it first or give --emulator PATH"
fi

id=$$
if ip netns list 2>/dev/null | grep -Eq "^tavrel-(app|dev)-$id( |\$)"; then
    id="$$-$RANDOM"
fi
APP_NS=tavrel-app-$id
DEV_NS=tavrel-dev-$id
# Interface names are per namespace, and both namespaces are new.
APP_IF=tva$$
DEV_IF=tvd$$

made_app=0
made_dev=0
lab_dir=""
emulator_pids=()
dev_cmd_pids=()
logs=()

# shellcheck disable=SC2317  # runs from the EXIT trap
stop_namespace_processes() {
    local ns=$1 pid tick
    local -a left
    # Everything running in our own namespace is ours: the emulators, the device
    # commands and whatever they started.
    mapfile -t left < <(ip netns pids "$ns" 2>/dev/null)
    ((${#left[@]})) || return 0
    kill -TERM "${left[@]}" 2>/dev/null || true
    for ((tick = 0; tick < STOP_TIMEOUT_TICKS; tick++)); do
        mapfile -t left < <(ip netns pids "$ns" 2>/dev/null)
        ((${#left[@]})) || return 0
        sleep 0.05
    done
    kill -KILL "${left[@]}" 2>/dev/null || true
}

# shellcheck disable=SC2317  # runs from the EXIT trap
cleanup() {
    local status=$? pid log
    trap '' INT TERM HUP
    # The emulators first, politely, so that a verbose one prints its counters;
    # they stop at once on TERM. The device commands go with the namespace sweep.
    for pid in "${emulator_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${emulator_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    ((made_app)) && stop_namespace_processes "$APP_NS"
    ((made_dev)) && stop_namespace_processes "$DEV_NS"
    # Reaped here, or they would linger as zombies until init collects them.
    for pid in "${dev_cmd_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if ((status != 0 || show_log)); then
        for log in "${logs[@]}"; do
            [ -s "$log" ] || continue
            echo "---- lab.sh: $(basename "$log") ----" >&2
            cat "$log" >&2
        done
    fi
    ((made_app)) && { ip netns del "$APP_NS" 2>/dev/null || echo "lab.sh: could not remove namespace $APP_NS" >&2; }
    ((made_dev)) && { ip netns del "$DEV_NS" 2>/dev/null || echo "lab.sh: could not remove namespace $DEV_NS" >&2; }
    [ -n "$lab_dir" ] && rm -rf "$lab_dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

lab_dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-lab.XXXXXX")

ip netns add "$APP_NS" || die "cannot create network namespace $APP_NS"
made_app=1
ip netns add "$DEV_NS" || die "cannot create network namespace $DEV_NS"
made_dev=1

{
    ip -n "$APP_NS" link set lo up &&
        ip -n "$DEV_NS" link set lo up &&
        ip -n "$APP_NS" link add "$APP_IF" type veth peer name "$DEV_IF" netns "$DEV_NS" &&
        ip -n "$APP_NS" addr add "$APP_IP/$PREFIX" brd + dev "$APP_IF" &&
        ip -n "$DEV_NS" addr add "$DEV_IP/$PREFIX" brd + dev "$DEV_IF" &&
        ip -n "$APP_NS" link set "$APP_IF" up &&
        ip -n "$DEV_NS" link set "$DEV_IF" up &&
        ip -n "$APP_NS" route add 198.18.0.0/15 via "$DEV_IP"
} || die "cannot set up the veth link between $APP_NS and $DEV_NS"
for block in "${DEVICE_BLOCKS[@]}"; do
    ip -n "$DEV_NS" route add local "$block" dev lo || die "cannot route device addresses $block in $DEV_NS"
done

export LAB_APP_NS=$APP_NS LAB_DEV_NS=$DEV_NS LAB_APP_IF=$APP_IF LAB_DEV_IF=$DEV_IF
export LAB_APP_IP=$APP_IP LAB_DEV_IP=$DEV_IP LAB_BROADCAST=$BROADCAST LAB_DIR=$lab_dir

# Splits an argument text as a shell would (quotes, backslashes) without
# expanding or running anything in it; prints the words NUL-terminated.
split_args() {
    printf '%s' "$1" | xargs -r printf '%s\0'
}

ports=()
for k in "${!device_sets[@]}"; do
    split_args "${device_sets[$k]}" >"$lab_dir/args$k" ||
        die "cannot split the emulator arguments (unbalanced quotes?): ${device_sets[$k]}"
    mapfile -d '' user_args <"$lab_dir/args$k"
    log=$lab_dir/emulator$k.log
    logs+=("$log")
    # Verbose: its log is shown only when something failed, and then it helps.
    ip netns exec "$DEV_NS" "$emulator" -v --bind 0.0.0.0 --port $((FIRST_DEVICE_PORT + k)) "${user_args[@]}" \
        >"$log" 2>&1 </dev/null &
    pid=$!
    emulator_pids+=("$pid")
    port=""
    for ((tick = 0; tick < READY_TIMEOUT_TICKS; tick++)); do
        line=$(grep -m1 '^listening ' "$log" 2>/dev/null || true)
        if [ -n "$line" ]; then
            port=${line##*:}
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -n "$port" ] || die "emulator $k did not start (arguments: ${device_sets[$k]:-none}); see its output below"
    ports+=("$port")
done
export LAB_DEVICE_PORT=${ports[0]:-} LAB_DEVICE_PORTS="${ports[*]}"

for k in "${!dev_cmds[@]}"; do
    log=$lab_dir/dev-cmd$k.log
    logs+=("$log")
    ip netns exec "$DEV_NS" sh -c "${dev_cmds[$k]}" >"$log" 2>&1 </dev/null &
    dev_cmd_pids+=("$!")
done

if ((keep_display)); then
    display_env=()
else
    display_env=(-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen)
fi
# In the background with the caller's input, so that a TERM to this script
# ends the wait at once and the clean-up stops the command with the rest.
ip netns exec "$APP_NS" env "${display_env[@]}" "$@" <&0 &
command_pid=$!
status=0
wait "$command_pid" || status=$?
exit "$status"
