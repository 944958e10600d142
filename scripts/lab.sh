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
#
# With --routed it grows a router, device subnets behind it and a second
# adapter with its own devices:
#
#   app  198.18.0.1/24 --+-- 198.18.0.2/24   device namespace (as above; the
#                        |                   bridge of this LAN lives there)
#                        +-- 198.18.0.254/24 router  198.18.8.1/30 -- 198.18.8.2/30  routed namespace
#                                            (forwarding on, directed      every address of the routed
#                                            broadcasts not forwarded)     ranges local, emulators there
#        198.18.16.1/20 ---- 198.18.16.2/20  LAN2 namespace, devices in 198.18.17.0/24
#
# The routed ranges (198.19.0.0/16 and 198.18.64.0/20 unless --routed-range
# says others) are routed by the app to the router and by the router to the
# routed namespace's 198.18.8.2 as next hop, so the router resolves one
# neighbour however many addresses a sweep asks. The router and the routed
# namespace each have an address in every range (its first and second host)
# without a prefix route: they know its broadcast address, as a router
# attached to a subnet does, which is what keeps the router from forwarding
# a directed broadcast.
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
                     -v; their output is shown when COMMAND fails (the last
                     200 lines of each). Each reads commands from a fifo
                     (tavrel-device(1), COMMANDS) and answers in its log.
  --no-devices       start none of the default emulators (those asked for
                     with --devices, --routed-devices or --lan2-devices
                     still start)
  --lan-loss N       the LAN drops N percent (0 to 100) of the packets
                     between the app and the device namespace, at random,
                     each way, where they arrive (nftables numgen in the
                     input chain of a table inet tavrel_lab_loss in each, with
                     counters), so that no sender sees an error; needs no
                     router

Routed lab (any of these builds it):
  --routed           add the router, the routed namespace and the second
                     adapter with its LAN, each with default emulators
  --routed-range CIDR  a range routed behind the router, inside
                     198.18.0.0/15, away from 198.18.0.0/19; may be given
                     again (default 198.19.0.0/16 and 198.18.64.0/20)
  --routed-devices "ARGS"  an emulator in the routed namespace; emulator k
                     gets "--spread RANGE_k --mac-base 02:00:5e:10:KK:01
                     --name-prefix 'Routed '" (RANGE_k: the ranges in turn,
                     KK: k in hex) before ARGS. Default: 12 devices in each
                     range, one emulator per range on ports 3040, 3041, ...
  --lan2-devices "ARGS"  an emulator on the second adapter's LAN; emulator k
                     gets "--spread 198.18.17.0/24 --mac-base
                     02:00:5e:20:KK:01 --name-prefix 'LAN2 '" before ARGS.
                     Default: one with 12 devices on port 3040
  --loss N           the router drops N percent (0 to 100) of the packets it
                     forwards, at random, each way (nftables numgen)
  --bc-forwarding    let the router forward directed broadcasts (Linux's
                     bc_forwarding), to show what a router normally does not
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
  LAB_APP_IF LAB_DEV_IF    the app's adapter and the device side's
                           interface with LAB_DEV_IP (the LAN's bridge when
                           routed)
  LAB_APP_IP LAB_DEV_IP    198.18.0.1 and 198.18.0.2
  LAB_BROADCAST            198.18.0.255
  LAB_DEVICE_PORT          the first emulator's port
  LAB_DEVICE_PORTS         every emulator's port, blank-separated
  LAB_DEVICE_CONTROLS      every emulator's command fifo, in the same order
  LAB_DEVICE_LOGS          every emulator's output (answers, counters, -v log)
  LAB_DIR                  a scratch directory, removed at the end
  LAB_LAN_LOSS             the LAN's loss in percent (0: none)
and when routed also:
  LAB_ROUTER_NS LAB_ROUTED_NS LAB_LAN2_NS   the other namespaces' names
  LAB_ROUTER_IP            198.18.0.254, the app's gateway to the ranges
  LAB_ROUTED_IP            198.18.8.2, the router's next hop to them
  LAB_ROUTED_RANGES        the routed ranges, blank-separated
  LAB_ROUTED_BROADCASTS    their broadcast addresses, in the same order
  LAB_ROUTED_PORTS LAB_ROUTED_CONTROLS LAB_ROUTED_LOGS   as above, for the
                           routed namespace's emulators
  LAB_APP_IF2 LAB_APP_IP2  the second adapter, 198.18.16.1/20
  LAB_BROADCAST2           198.18.31.255
  LAB_LAN2_IP              198.18.16.2
  LAB_LAN2_DEVICE_RANGE    198.18.17.0/24, where the LAN2 devices are
  LAB_LAN2_PORTS LAB_LAN2_CONTROLS LAB_LAN2_LOGS   as above, for LAN2
  LAB_APP_IFS LAB_BROADCASTS   both adapters and their broadcast addresses
  LAB_LOSS                 the router's loss in percent (0: none)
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
readonly LOG_TAIL_LINES=200      # of each log shown on failure: a sweep's log is long
# The routed lab's addresses (see the picture at the top).
readonly ROUTER_IP=198.18.0.254 ROUTER_LINK_IP=198.18.8.1 ROUTED_IP=198.18.8.2 LINK_PREFIX=30
readonly APP_IP2=198.18.16.1 LAN2_IP=198.18.16.2 PREFIX2=20 BROADCAST2=198.18.31.255
readonly LAN2_DEVICE_RANGE=198.18.17.0/24
# The LANs and the router's link; routed ranges keep out of it.
readonly LAB_OWN_BLOCK=198.18.0.0/19
readonly DEFAULT_ROUTED_RANGES=(198.19.0.0/16 198.18.64.0/20)

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
emulator=${TAVREL_DEVICE:-$root/${BUILD_DIR:-build}/tools/device/tavrel-device}
device_sets=()
routed_sets=()
lan2_sets=()
routed_ranges=()
dev_cmds=()
start_default_devices=1
keep_display=0
show_log=0
routed=0
loss=0
lan_loss=0
bc_forwarding=0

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
    --routed)
        routed=1
        shift
        ;;
    --routed-range)
        (($# >= 2)) || die "--routed-range needs a range A.B.C.D/N"
        routed_ranges+=("$2")
        routed=1
        shift 2
        ;;
    --routed-devices)
        (($# >= 2)) || die "--routed-devices needs the emulator's arguments"
        routed_sets+=("$2")
        routed=1
        shift 2
        ;;
    --lan2-devices)
        (($# >= 2)) || die "--lan2-devices needs the emulator's arguments"
        lan2_sets+=("$2")
        routed=1
        shift 2
        ;;
    --loss)
        (($# >= 2)) && [[ $2 =~ ^[0-9]{1,3}$ ]] && ((10#$2 <= 100)) || die "--loss needs a percentage 0 to 100"
        loss=$((10#$2))
        routed=1
        shift 2
        ;;
    --lan-loss)
        (($# >= 2)) && [[ $2 =~ ^[0-9]{1,3}$ ]] && ((10#$2 <= 100)) || die "--lan-loss needs a percentage 0 to 100"
        lan_loss=$((10#$2))
        shift 2
        ;;
    --bc-forwarding)
        bc_forwarding=1
        routed=1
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

# ---- address arithmetic for the routed ranges --------------------------------
ip_number() {
    local IFS=.
    local -a o
    read -r -a o <<<"$1"
    echo $(((10#${o[0]} << 24) | (10#${o[1]} << 16) | (10#${o[2]} << 8) | 10#${o[3]}))
}

number_ip() {
    echo "$((($1 >> 24) & 255)).$((($1 >> 16) & 255)).$((($1 >> 8) & 255)).$(($1 & 255))"
}

prefix_mask() {
    echo $(((0xffffffff << (32 - $1)) & 0xffffffff))
}

# Do two ranges share an address? Both are aligned, so the shorter prefix decides.
ranges_overlap() {
    local a=$1 b=$2 shorter mask
    shorter=$((${a#*/} < ${b#*/} ? ${a#*/} : ${b#*/}))
    mask=$(prefix_mask "$shorter")
    (((($(ip_number "${a%/*}") & mask)) == (($(ip_number "${b%/*}") & mask))))
}

check_range() {
    local range=$1 octet prefix
    [[ $range =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})/([0-9]{1,2})$ ]] ||
        die "--routed-range '$range' is not a range A.B.C.D/N"
    for octet in "${BASH_REMATCH[@]:1:4}"; do
        ((10#$octet <= 255)) || die "--routed-range '$range' is not a range A.B.C.D/N"
    done
    prefix=$((10#${BASH_REMATCH[5]}))
    ((prefix >= 15 && prefix <= 30)) || die "--routed-range '$range': the prefix must be 15 to 30"
    (($(ip_number "${range%/*}") & ~$(prefix_mask "$prefix") & 0xffffffff)) &&
        die "--routed-range '$range' has host bits set"
    ranges_overlap "$range" 198.18.0.0/15 || die "--routed-range '$range' is outside 198.18.0.0/15"
    ranges_overlap "$range" "$LAB_OWN_BLOCK" && die "--routed-range '$range' overlaps the lab's own $LAB_OWN_BLOCK"
    return 0
}

if ((routed)); then
    ((${#routed_ranges[@]})) || routed_ranges=("${DEFAULT_ROUTED_RANGES[@]}")
    for i in "${!routed_ranges[@]}"; do
        check_range "${routed_ranges[$i]}"
        for ((j = 0; j < i; j++)); do
            ranges_overlap "${routed_ranges[$i]}" "${routed_ranges[$j]}" &&
                die "--routed-range ${routed_ranges[$i]} overlaps ${routed_ranges[$j]}"
        done
    done
fi

# The default emulators: one on the LAN; when routed, 12 devices in each
# routed range and 12 on the second adapter's LAN.
if ((start_default_devices)); then
    ((${#device_sets[@]})) || device_sets=("")
    if ((routed)); then
        if ((${#routed_sets[@]} == 0)); then
            for range in "${routed_ranges[@]}"; do routed_sets+=("--count 12"); done
        fi
        ((${#lan2_sets[@]})) || lan2_sets=("--count 12")
    fi
fi

# The lab must never pass without having been built: say plainly why it cannot be.
command -v ip >/dev/null 2>&1 || die "cannot build the lab network: the 'ip' command (iproute2) is missing"
[ "$(id -u)" -eq 0 ] || die "cannot build the lab network: network namespaces need root; run as root (e.g. with sudo)"
if ((${#device_sets[@]} + ${#routed_sets[@]} + ${#lan2_sets[@]})); then
    [ -x "$emulator" ] || die "the device emulator '$emulator' is missing; build it first or give --emulator PATH"
fi
if ((loss > 0 || lan_loss > 0)); then
    PATH=$PATH:/usr/sbin:/sbin command -v nft >/dev/null 2>&1 ||
        die "cannot make the lab lose packets: the 'nft' command (nftables) is missing; scripts/deps.sh installs it"
fi

id=$$
if ip netns list 2>/dev/null | grep -Eq "^tavrel-[a-z0-9]+-$id( |\$)"; then
    id="$$-$RANDOM"
fi
APP_NS=tavrel-app-$id
DEV_NS=tavrel-dev-$id
ROUTER_NS=tavrel-rtr-$id
ROUTED_NS=tavrel-far-$id
LAN2_NS=tavrel-lan2-$id
# Interface names are per namespace, and every namespace is new.
APP_IF=tva$$
DEV_IF=tvd$$
APP_IF2=tvb$$
LAN2_IF=tve$$
DEV_BRIDGE=tvl$$
DEV_ROUTER_IF=tvs$$
ROUTER_LAN_IF=tvr$$
ROUTER_FAR_IF=tvf$$
ROUTED_IF=tvg$$

namespaces=()
lab_dir=""
emulator_pids=()
dev_cmd_pids=()
logs=()

# shellcheck disable=SC2317  # runs from the EXIT trap
stop_namespace_processes() {
    local ns=$1 tick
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
show_log_file() {
    local log=$1 lines
    [ -s "$log" ] || return 0
    lines=$(wc -l <"$log")
    if ((lines > LOG_TAIL_LINES)); then
        echo "---- lab.sh: $(basename "$log") (its last $LOG_TAIL_LINES of $lines lines) ----" >&2
    else
        echo "---- lab.sh: $(basename "$log") ----" >&2
    fi
    tail -n "$LOG_TAIL_LINES" "$log" >&2
}

# shellcheck disable=SC2317  # runs from the EXIT trap
cleanup() {
    local status=$? pid log ns
    trap '' INT TERM HUP
    # The emulators first, politely, so that a verbose one prints its counters;
    # they stop at once on TERM. The device commands go with the namespace sweep.
    for pid in "${emulator_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${emulator_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    for ns in "${namespaces[@]}"; do
        stop_namespace_processes "$ns"
    done
    # Reaped here, or they would linger as zombies until init collects them.
    for pid in "${dev_cmd_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    if ((status != 0 || show_log)); then
        for log in "${logs[@]}"; do
            show_log_file "$log"
        done
    fi
    for ns in "${namespaces[@]}"; do
        ip netns del "$ns" 2>/dev/null || echo "lab.sh: could not remove namespace $ns" >&2
    done
    [ -n "$lab_dir" ] && rm -rf "$lab_dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

lab_dir=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-lab.XXXXXX")

make_namespace() {
    ip netns add "$1" || die "cannot create network namespace $1"
    namespaces+=("$1")
    ip -n "$1" link set lo up || die "cannot bring up the loopback of $1"
}

make_namespace "$APP_NS"
make_namespace "$DEV_NS"

# Routed, the LAN is a bridge in the device namespace joining the app, the
# device side and the router; the device side's address is the bridge's.
dev_address_if=$DEV_IF
((routed)) && dev_address_if=$DEV_BRIDGE
{
    ip -n "$APP_NS" link add "$APP_IF" type veth peer name "$DEV_IF" netns "$DEV_NS" &&
        if ((routed)); then
            ip -n "$DEV_NS" link add "$DEV_BRIDGE" type bridge &&
                ip -n "$DEV_NS" link set "$DEV_IF" master "$DEV_BRIDGE" &&
                ip -n "$DEV_NS" link set "$DEV_BRIDGE" up
        fi &&
        ip -n "$APP_NS" addr add "$APP_IP/$PREFIX" brd + dev "$APP_IF" &&
        ip -n "$DEV_NS" addr add "$DEV_IP/$PREFIX" brd + dev "$dev_address_if" &&
        ip -n "$APP_NS" link set "$APP_IF" up &&
        ip -n "$DEV_NS" link set "$DEV_IF" up &&
        ip -n "$APP_NS" route add 198.18.0.0/15 via "$DEV_IP"
} || die "cannot set up the veth link between $APP_NS and $DEV_NS"
for block in "${DEVICE_BLOCKS[@]}"; do
    ip -n "$DEV_NS" route add local "$block" dev lo || die "cannot route device addresses $block in $DEV_NS"
done

build_routed() {
    local range network prefix
    make_namespace "$ROUTER_NS"
    make_namespace "$ROUTED_NS"
    make_namespace "$LAN2_NS"
    # The router on the LAN, beside the app and the device side.
    ip -n "$ROUTER_NS" link add "$ROUTER_LAN_IF" type veth peer name "$DEV_ROUTER_IF" netns "$DEV_NS" &&
        ip -n "$DEV_NS" link set "$DEV_ROUTER_IF" master "$DEV_BRIDGE" &&
        ip -n "$DEV_NS" link set "$DEV_ROUTER_IF" up &&
        ip -n "$ROUTER_NS" addr add "$ROUTER_IP/$PREFIX" brd + dev "$ROUTER_LAN_IF" &&
        ip -n "$ROUTER_NS" link set "$ROUTER_LAN_IF" up ||
        die "cannot put the router $ROUTER_NS on the LAN"
    # The router's link to the routed namespace.
    ip -n "$ROUTER_NS" link add "$ROUTER_FAR_IF" type veth peer name "$ROUTED_IF" netns "$ROUTED_NS" &&
        ip -n "$ROUTER_NS" addr add "$ROUTER_LINK_IP/$LINK_PREFIX" brd + dev "$ROUTER_FAR_IF" &&
        ip -n "$ROUTED_NS" addr add "$ROUTED_IP/$LINK_PREFIX" brd + dev "$ROUTED_IF" &&
        ip -n "$ROUTER_NS" link set "$ROUTER_FAR_IF" up &&
        ip -n "$ROUTED_NS" link set "$ROUTED_IF" up &&
        ip -n "$ROUTED_NS" route add 198.18.0.0/15 via "$ROUTER_LINK_IP" ||
        die "cannot link the router $ROUTER_NS to $ROUTED_NS"
    ip netns exec "$ROUTER_NS" sysctl -qw net.ipv4.ip_forward=1 >/dev/null ||
        die "cannot turn forwarding on in $ROUTER_NS"
    for range in "${routed_ranges[@]}"; do
        network=$(ip_number "${range%/*}")
        prefix=${range#*/}
        # An address in the range without its prefix route: the broadcast
        # address is known (and so not forwarded) while the range itself goes
        # to the next hop, one neighbour for all of it.
        ip -n "$ROUTER_NS" addr add "$(number_ip $((network + 1)))/$prefix" brd + dev "$ROUTER_FAR_IF" noprefixroute &&
            ip -n "$ROUTER_NS" route add "$range" via "$ROUTED_IP" &&
            ip -n "$ROUTED_NS" addr add "$(number_ip $((network + 2)))/$prefix" brd + dev "$ROUTED_IF" noprefixroute &&
            ip -n "$ROUTED_NS" route add local "$range" dev lo &&
            ip -n "$APP_NS" route add "$range" via "$ROUTER_IP" ||
            die "cannot route $range through $ROUTER_NS to $ROUTED_NS"
    done
    if ((bc_forwarding)); then
        # Linux forwards a directed broadcast only when both "all" and the
        # interface it came in on say so.
        ip netns exec "$ROUTER_NS" sysctl -qw net.ipv4.conf.all.bc_forwarding=1 \
            "net.ipv4.conf.$ROUTER_LAN_IF.bc_forwarding=1" >/dev/null ||
            die "cannot turn bc_forwarding on in $ROUTER_NS"
    fi
    if ((loss > 0)); then
        PATH=$PATH:/usr/sbin:/sbin ip netns exec "$ROUTER_NS" nft -f - <<RULES || die "cannot add the loss rules in $ROUTER_NS"
table inet tavrel_lab {
    chain forward {
        type filter hook forward priority filter; policy accept;
        iifname "$ROUTER_LAN_IF" oifname "$ROUTER_FAR_IF" numgen random mod 100 < $loss drop
        iifname "$ROUTER_FAR_IF" oifname "$ROUTER_LAN_IF" numgen random mod 100 < $loss drop
    }
}
RULES
    fi
    # The second adapter and its LAN; its devices' addresses are local there
    # (and answered by ARP) without covering the two link addresses.
    ip -n "$APP_NS" link add "$APP_IF2" type veth peer name "$LAN2_IF" netns "$LAN2_NS" &&
        ip -n "$APP_NS" addr add "$APP_IP2/$PREFIX2" brd + dev "$APP_IF2" &&
        ip -n "$LAN2_NS" addr add "$LAN2_IP/$PREFIX2" brd + dev "$LAN2_IF" &&
        ip -n "$APP_NS" link set "$APP_IF2" up &&
        ip -n "$LAN2_NS" link set "$LAN2_IF" up &&
        ip -n "$LAN2_NS" route add local "$LAN2_DEVICE_RANGE" dev lo ||
        die "cannot set up the second adapter's LAN $LAN2_NS"
}
if ((lan_loss > 0)); then
    # Each way where the packets arrive: a packet dropped on its way out
    # would fail the sender's call (EPERM), which is no loss on a wire.
    for side in "$APP_NS:$APP_IF" "$DEV_NS:$dev_address_if"; do
        PATH=$PATH:/usr/sbin:/sbin ip netns exec "${side%%:*}" nft -f - <<RULES || die "cannot add the loss rules in ${side%%:*}"
table inet tavrel_lab_loss {
    chain input {
        type filter hook input priority filter; policy accept;
        iifname "${side#*:}" numgen random mod 100 < $lan_loss counter drop
    }
}
RULES
    done
fi
if ((routed)); then
    build_routed
    # A bridge port forwards only once the kernel has seen its carrier come up,
    # which it notes up to a second later; until then the LAN drops everything.
    for port in "$DEV_IF" "$DEV_ROUTER_IF"; do
        for ((tick = 0; tick < READY_TIMEOUT_TICKS; tick++)); do
            bridge -n "$DEV_NS" link show dev "$port" | grep -q 'state forwarding' && break
            sleep 0.05
        done
        ((tick < READY_TIMEOUT_TICKS)) || die "the LAN bridge's port $port in $DEV_NS does not forward"
    done
fi

export LAB_APP_NS=$APP_NS LAB_DEV_NS=$DEV_NS LAB_APP_IF=$APP_IF LAB_DEV_IF=$dev_address_if
export LAB_APP_IP=$APP_IP LAB_DEV_IP=$DEV_IP LAB_BROADCAST=$BROADCAST LAB_DIR=$lab_dir LAB_LAN_LOSS=$lan_loss

# Splits an argument text as a shell would (quotes, backslashes) without
# expanding or running anything in it; prints the words NUL-terminated.
split_args() {
    printf '%s' "$1" | xargs -r printf '%s\0'
}

started_port=""
# start_emulator NAMESPACE NAME WHAT PORT "USER ARGS" [ARGS BEFORE THEM...]:
# starts one emulator (WHAT names it in messages) whose output goes to
# $LAB_DIR/NAME.log and whose commands come from the fifo $LAB_DIR/NAME.in;
# sets started_port.
start_emulator() {
    local ns=$1 name=$2 what=$3 port=$4 user_text=$5 tick line pid fd
    shift 5
    local -a user_args
    split_args "$user_text" >"$lab_dir/$name.args" ||
        die "cannot split the emulator arguments (unbalanced quotes?): $user_text"
    mapfile -d '' user_args <"$lab_dir/$name.args"
    local log=$lab_dir/$name.log fifo=$lab_dir/$name.in
    logs+=("$log")
    mkfifo "$fifo" || die "cannot make the command fifo $fifo"
    # Held open for writing by the lab for the whole run, so that the emulator
    # never reads the end of its commands while a test writes them one by one.
    exec {fd}<>"$fifo"
    # Verbose: its log is shown only when something failed, and then it helps.
    ip netns exec "$ns" "$emulator" -v --bind 0.0.0.0 --port "$port" "$@" "${user_args[@]}" \
        <"$fifo" >"$log" 2>&1 {fd}>&- &
    pid=$!
    emulator_pids+=("$pid")
    started_port=""
    for ((tick = 0; tick < READY_TIMEOUT_TICKS; tick++)); do
        line=$(grep -m1 '^listening ' "$log" 2>/dev/null || true)
        if [ -n "$line" ]; then
            started_port=${line##*:}
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -n "$started_port" ] || die "$what did not start (arguments: ${user_text:-none}); see its output below"
}

ports=()
controls=()
device_logs=()
for k in "${!device_sets[@]}"; do
    start_emulator "$DEV_NS" "emulator$k" "emulator $k" $((FIRST_DEVICE_PORT + k)) "${device_sets[$k]}"
    ports+=("$started_port")
    controls+=("$lab_dir/emulator$k.in")
    device_logs+=("$lab_dir/emulator$k.log")
done
export LAB_DEVICE_PORT=${ports[0]:-} LAB_DEVICE_PORTS="${ports[*]}"
export LAB_DEVICE_CONTROLS="${controls[*]}" LAB_DEVICE_LOGS="${device_logs[*]}"

if ((routed)); then
    routed_ports=() routed_controls=() routed_logs=()
    for k in "${!routed_sets[@]}"; do
        start_emulator "$ROUTED_NS" "routed$k" "routed emulator $k" $((FIRST_DEVICE_PORT + k)) "${routed_sets[$k]}" \
            --spread "${routed_ranges[$((k % ${#routed_ranges[@]}))]}" \
            --mac-base "$(printf '02:00:5e:10:%02x:01' $((k & 255)))" --name-prefix "Routed "
        routed_ports+=("$started_port")
        routed_controls+=("$lab_dir/routed$k.in")
        routed_logs+=("$lab_dir/routed$k.log")
    done
    lan2_ports=() lan2_controls=() lan2_logs=()
    for k in "${!lan2_sets[@]}"; do
        start_emulator "$LAN2_NS" "lan2-$k" "LAN2 emulator $k" $((FIRST_DEVICE_PORT + k)) "${lan2_sets[$k]}" \
            --spread "$LAN2_DEVICE_RANGE" --mac-base "$(printf '02:00:5e:20:%02x:01' $((k & 255)))" \
            --name-prefix "LAN2 "
        lan2_ports+=("$started_port")
        lan2_controls+=("$lab_dir/lan2-$k.in")
        lan2_logs+=("$lab_dir/lan2-$k.log")
    done
    broadcasts=()
    for range in "${routed_ranges[@]}"; do
        network=$(ip_number "${range%/*}")
        broadcasts+=("$(number_ip $((network | (~$(prefix_mask "${range#*/}") & 0xffffffff))))")
    done
    export LAB_ROUTER_NS=$ROUTER_NS LAB_ROUTED_NS=$ROUTED_NS LAB_LAN2_NS=$LAN2_NS
    export LAB_ROUTER_IP=$ROUTER_IP LAB_ROUTED_IP=$ROUTED_IP
    export LAB_ROUTED_RANGES="${routed_ranges[*]}" LAB_ROUTED_BROADCASTS="${broadcasts[*]}"
    export LAB_ROUTED_PORTS="${routed_ports[*]}" LAB_ROUTED_CONTROLS="${routed_controls[*]}"
    export LAB_ROUTED_LOGS="${routed_logs[*]}"
    export LAB_APP_IF2=$APP_IF2 LAB_APP_IP2=$APP_IP2 LAB_BROADCAST2=$BROADCAST2 LAB_LAN2_IP=$LAN2_IP
    export LAB_LAN2_DEVICE_RANGE=$LAN2_DEVICE_RANGE
    export LAB_LAN2_PORTS="${lan2_ports[*]}" LAB_LAN2_CONTROLS="${lan2_controls[*]}" LAB_LAN2_LOGS="${lan2_logs[*]}"
    export LAB_APP_IFS="$APP_IF $APP_IF2" LAB_BROADCASTS="$BROADCAST $BROADCAST2" LAB_LOSS=$loss
fi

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
