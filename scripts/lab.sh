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
#
# With --commission N it builds instead what commissioning devices fresh
# from the box meets: one LAN (a bridge in a namespace of its own), the PC
# with a default gateway on that LAN, and N devices, each in a namespace of
# its own with its own MAC, all at one factory address outside the PC's
# subnet:
#
#   app (the PC) 198.19.130.10/24, default via 198.19.130.1 --+
#   gateway 198.19.130.1/24 (counts what the PC sends it) ----+-- bridge
#   box 0 .. box N-1: 192.168.1.100/24 each, emulator each ---+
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
  --quiet-devices    the emulators log no line per datagram (without -v): for
                     sweeps of many thousand requests, where writing the log
                     would cost more than answering
  -h, --help         show this text

Commissioning lab (instead of the two-namespace lab; only --emulator,
--keep-display, --show-log, --quiet-devices and --no-devices go with it):
  --commission N     N devices (1 to 256), each in a namespace of its own
                     with its own MAC (02:00:5e:30:00:01 and up) and its own
                     emulator (one device, port 3040, --move-address: an
                     accepted assignment really moves the namespace's
                     address; no reverse-path filter there), all at one
                     factory address, on a bridge with the PC (the app
                     namespace, 198.19.130.10/24, default route via
                     198.19.130.1 on the same link) and a gateway at
                     198.19.130.1 whose nftables counters count what it
                     receives from the PC
  --commission-address ADDR[/N]  the factory address (default
                     192.168.1.100/24), outside the PC's 198.19.130.0/24, in
                     10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 or
                     198.18.0.0/15; 0.0.0.0 leaves the devices' interfaces
                     without an IPv4 address
  --commission-reply MODE  how the devices answer a sender outside their
                     subnet: on-link (the default; an on-link default route,
                     "default dev IF", in each device namespace, so replies
                     go straight to the sender's MAC), subnet (no default
                     route: they answer their own subnet only; see
                     --commission-secondary) or broadcast (every reply to
                     255.255.255.255 out of the interface the request came in
                     on: tavrel-device --reply-broadcast; no default route);
                     0.0.0.0 takes broadcast only, and by default
  --commission-secondary A.B.C.D/N  also give the PC's adapter this address
                     (ip addr add A.B.C.D/N dev IF), e.g. 192.168.1.10/24 for
                     devices that answer their own subnet only; may be given
                     again
  --commission-args "ARGS"  more arguments for every device's emulator (split
                     like --devices), after the lab's own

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

The commissioning lab gives COMMAND instead:
  LAB_APP_NS LAB_APP_IF    the PC's namespace and adapter
  LAB_APP_IP LAB_APP_PREFIX LAB_APP_MAC   198.19.130.10, 24, 02:00:5e:3f:00:0a
  LAB_BROADCAST            198.19.130.255
  LAB_APP_SECONDARIES      the --commission-secondary addresses (A.B.C.D/N)
  LAB_GATEWAY_NS LAB_GATEWAY_IF LAB_GATEWAY_IP LAB_GATEWAY_MAC
                           the gateway: 198.19.130.1, 02:00:5e:3f:00:01; its
                           counters, read as root with
                           ip netns exec "$LAB_GATEWAY_NS" nft list counter
                           netdev tavrel_lab_gateway NAME: from_app (every
                           frame from the PC's MAC, its broadcasts too) and
                           to_gateway (those sent to the gateway's own MAC:
                           what the PC routed through it or sent to it)
  LAB_LAN_NS LAB_BRIDGE    the LAN's namespace and bridge
  LAB_COMMISSION_COUNT     N
  LAB_FACTORY_IP LAB_FACTORY_PREFIX   the devices' address (0.0.0.0: none)
                           and its prefix length (0 with 0.0.0.0)
  LAB_COMMISSION_REPLY     on-link, subnet or broadcast
  LAB_DEVICE_NSES          the devices' namespaces, blank-separated, device 0
                           first (named "Box 00-01" by its emulator, and so on)
  LAB_DEVICE_IFS           each device's interface, in the same order
  LAB_DEVICE_MACS          each device's MAC, in the same order
  LAB_DEVICE_PORT LAB_DEVICE_PORTS   3040, and 3040 once per device
  LAB_DEVICE_CONTROLS LAB_DEVICE_LOGS   each device emulator's command fifo
                           and output file, in the same order
  LAB_DEV_NS LAB_DEV_IF    device 0's namespace and interface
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
readonly LOG_TAIL_LINES=200      # of each log shown on failure: a sweep's log is long
# The routed lab's addresses (see the picture at the top).
readonly ROUTER_IP=198.18.0.254 ROUTER_LINK_IP=198.18.8.1 ROUTED_IP=198.18.8.2 LINK_PREFIX=30
readonly APP_IP2=198.18.16.1 LAN2_IP=198.18.16.2 PREFIX2=20 BROADCAST2=198.18.31.255
readonly LAN2_DEVICE_RANGE=198.18.17.0/24
# The LANs and the router's link; routed ranges keep out of it.
readonly LAB_OWN_BLOCK=198.18.0.0/19
readonly DEFAULT_ROUTED_RANGES=(198.19.0.0/16 198.18.64.0/20)
# The commissioning lab's LAN (see the picture at the top).
readonly PC_IP=198.19.130.10 PC_PREFIX=24 PC_BROADCAST=198.19.130.255 PC_SUBNET=198.19.130.0/24
readonly PC_MAC=02:00:5e:3f:00:0a GATEWAY_IP=198.19.130.1 GATEWAY_MAC=02:00:5e:3f:00:01
readonly DEFAULT_FACTORY=192.168.1.100/24 MAX_COMMISSION=256
# Where a factory address may lie: private ranges and the lab's own space,
# which here exist only inside the lab's namespaces.
readonly FACTORY_RANGES=(10.0.0.0/8 172.16.0.0/12 192.168.0.0/16 198.18.0.0/15)

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
emulator=${TAVREL_DEVICE:-$root/${BUILD_DIR:-build}/tools/device/tavrel-device}
device_sets=()
routed_sets=()
lan2_sets=()
routed_ranges=()
dev_cmds=()
start_default_devices=1
keep_display=0
emulator_verbose=(-v)
show_log=0
routed=0
loss=0
lan_loss=0
bc_forwarding=0
commission=0
commission_address=""
commission_reply=""
commission_args=""
commission_secondaries=()
standard_options=() # the other labs' options given, refused with --commission

while (($#)); do
    case $1 in
    --devices)
        standard_options+=("--devices")
        (($# >= 2)) || die "--devices needs the emulator's arguments"
        device_sets+=("$2")
        shift 2
        ;;
    --no-devices)
        start_default_devices=0
        shift
        ;;
    --routed)
        standard_options+=("--routed")
        routed=1
        shift
        ;;
    --routed-range)
        standard_options+=("--routed-range")
        (($# >= 2)) || die "--routed-range needs a range A.B.C.D/N"
        routed_ranges+=("$2")
        routed=1
        shift 2
        ;;
    --routed-devices)
        standard_options+=("--routed-devices")
        (($# >= 2)) || die "--routed-devices needs the emulator's arguments"
        routed_sets+=("$2")
        routed=1
        shift 2
        ;;
    --lan2-devices)
        standard_options+=("--lan2-devices")
        (($# >= 2)) || die "--lan2-devices needs the emulator's arguments"
        lan2_sets+=("$2")
        routed=1
        shift 2
        ;;
    --loss)
        standard_options+=("--loss")
        (($# >= 2)) && [[ $2 =~ ^[0-9]{1,3}$ ]] && ((10#$2 <= 100)) || die "--loss needs a percentage 0 to 100"
        loss=$((10#$2))
        routed=1
        shift 2
        ;;
    --lan-loss)
        standard_options+=("--lan-loss")
        (($# >= 2)) && [[ $2 =~ ^[0-9]{1,3}$ ]] && ((10#$2 <= 100)) || die "--lan-loss needs a percentage 0 to 100"
        lan_loss=$((10#$2))
        shift 2
        ;;
    --bc-forwarding)
        standard_options+=("--bc-forwarding")
        bc_forwarding=1
        routed=1
        shift
        ;;
    --dev-cmd)
        standard_options+=("--dev-cmd")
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
    --quiet-devices)
        emulator_verbose=()
        shift
        ;;
    --commission)
        (($# >= 2)) && [[ $2 =~ ^[0-9]{1,3}$ ]] && ((10#$2 >= 1 && 10#$2 <= MAX_COMMISSION)) ||
            die "--commission needs a number of devices, 1 to $MAX_COMMISSION"
        commission=$((10#$2))
        shift 2
        ;;
    --commission-address)
        (($# >= 2)) || die "--commission-address needs an address A.B.C.D[/N]"
        commission_address=$2
        shift 2
        ;;
    --commission-reply)
        (($# >= 2)) && [[ $2 =~ ^(on-link|subnet|broadcast)$ ]] ||
            die "--commission-reply needs on-link, subnet or broadcast"
        commission_reply=$2
        shift 2
        ;;
    --commission-secondary)
        (($# >= 2)) || die "--commission-secondary needs an address A.B.C.D/N"
        commission_secondaries+=("$2")
        shift 2
        ;;
    --commission-args)
        (($# >= 2)) || die "--commission-args needs the emulators' arguments"
        commission_args=$2
        shift 2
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

# check_lab_address WHAT ADDRESS PREFIX: a host address in one of the
# ranges a factory address may take, whose subnet keeps clear of the PC's.
check_lab_address() {
    local what=$1 address=$2 prefix=$3 octet range inside=0 host
    [[ $address =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})$ ]] ||
        die "$what '$address' is not an address A.B.C.D"
    for octet in "${BASH_REMATCH[@]:1:4}"; do
        ((10#$octet <= 255)) || die "$what '$address' is not an address A.B.C.D"
    done
    [[ $prefix =~ ^[0-9]{1,2}$ ]] && ((10#$prefix >= 8 && 10#$prefix <= 30)) ||
        die "$what '$address/$prefix': the prefix must be 8 to 30"
    prefix=$((10#$prefix))
    for range in "${FACTORY_RANGES[@]}"; do
        ranges_overlap "$address/32" "$range" && inside=1
    done
    ((inside)) || die "$what '$address' is outside ${FACTORY_RANGES[*]}"
    ranges_overlap "$address/$prefix" "$PC_SUBNET" && die "$what '$address/$prefix' overlaps the PC's subnet $PC_SUBNET"
    host=$(($(ip_number "$address") & ~$(prefix_mask "$prefix") & 0xffffffff))
    ((host != 0 && host != (~$(prefix_mask "$prefix") & 0xffffffff))) ||
        die "$what '$address/$prefix' is its subnet's network or broadcast address"
    return 0
}

factory_ip="" factory_prefix=0
if ((commission)); then
    ((${#standard_options[@]} == 0)) || die "${standard_options[0]} does not go with --commission (see --help)"
    commission_address=${commission_address:-$DEFAULT_FACTORY}
    if [ "${commission_address%%/*}" = 0.0.0.0 ]; then
        [ "$commission_address" = 0.0.0.0 ] || die "--commission-address 0.0.0.0 takes no prefix"
        factory_ip=0.0.0.0
        # A device at 0.0.0.0 has no address to be answered at, nor one to answer from but to the limited broadcast.
        [ "${commission_reply:-broadcast}" = broadcast ] ||
            die "--commission-address 0.0.0.0 answers by broadcast only (--commission-reply broadcast)"
        commission_reply=broadcast
    else
        factory_ip=${commission_address%%/*}
        factory_prefix=24
        [[ $commission_address == */* ]] && factory_prefix=${commission_address#*/}
        check_lab_address --commission-address "$factory_ip" "$factory_prefix"
        factory_prefix=$((10#$factory_prefix))
        commission_reply=${commission_reply:-on-link}
    fi
    for secondary in "${commission_secondaries[@]}"; do
        [[ $secondary == */* ]] || die "--commission-secondary '$secondary' needs a prefix: A.B.C.D/N"
        check_lab_address --commission-secondary "${secondary%%/*}" "${secondary#*/}"
        [ "${secondary%%/*}" != "$factory_ip" ] ||
            die "--commission-secondary '$secondary' is the devices' own address"
    done
elif [ -n "$commission_address$commission_reply$commission_args" ] || ((${#commission_secondaries[@]})); then
    die "--commission-address, --commission-reply, --commission-secondary and --commission-args need --commission N"
fi

# The default emulators: one on the LAN; when routed, 12 devices in each
# routed range and 12 on the second adapter's LAN.
if ((start_default_devices && !commission)); then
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
if ((${#device_sets[@]} + ${#routed_sets[@]} + ${#lan2_sets[@]} + commission * start_default_devices)); then
    [ -x "$emulator" ] || die "the device emulator '$emulator' is missing; build it first or give --emulator PATH"
fi
if ((loss > 0 || lan_loss > 0)); then
    PATH=$PATH:/usr/sbin:/sbin command -v nft >/dev/null 2>&1 ||
        die "cannot make the lab lose packets: the 'nft' command (nftables) is missing; scripts/deps.sh installs it"
fi
if ((commission)); then
    PATH=$PATH:/usr/sbin:/sbin command -v nft >/dev/null 2>&1 ||
        die "cannot count what the gateway receives: the 'nft' command (nftables) is missing; scripts/deps.sh installs it"
    command -v bridge >/dev/null 2>&1 || die "cannot build the commissioning LAN: the 'bridge' command (iproute2) is missing"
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
# The commissioning lab's: the LAN's namespace with its bridge, whose ports
# are the peers of the PC's, the gateway's and each device's interface.
LAN_NS=tavrel-lan-$id
GATEWAY_NS=tavrel-gw-$id
BOX_NS_PREFIX=tavrel-box
BRIDGE=tvl$$
GATEWAY_IF=tvw$$
APP_PORT=tvq$$
GATEWAY_PORT=tvx$$
BOX_IF=tvc$$
BOX_PORT_PREFIX=tvp$$-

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
        [ -e "/run/netns/$ns" ] || continue # never made: its build failed before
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

# Splits an argument text as a shell would (quotes, backslashes) without
# expanding or running anything in it; prints the words NUL-terminated.
split_args() {
    printf '%s' "$1" | xargs -r printf '%s\0'
}

launched_pid=""
# launch_emulator NAMESPACE NAME WHAT PORT "USER ARGS" [ARGS BEFORE THEM...]:
# starts one emulator (WHAT names it in messages) whose output goes to
# $LAB_DIR/NAME.log and whose commands come from the fifo $LAB_DIR/NAME.in;
# sets launched_pid. await_emulator then waits for it to listen.
launch_emulator() {
    local ns=$1 name=$2 port=$4 user_text=$5 fd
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
    ip netns exec "$ns" "$emulator" "${emulator_verbose[@]}" --bind 0.0.0.0 --port "$port" "$@" "${user_args[@]}" \
        <"$fifo" >"$log" 2>&1 {fd}>&- &
    launched_pid=$!
    emulator_pids+=("$launched_pid")
}

started_port=""
# await_emulator PID NAME WHAT "USER ARGS": waits until the emulator says
# where it listens; sets started_port.
await_emulator() {
    local pid=$1 log=$lab_dir/$2.log what=$3 user_text=$4 tick line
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

# start_emulator NAMESPACE NAME WHAT PORT "USER ARGS" [ARGS BEFORE THEM...]:
# launch_emulator and await_emulator in one.
start_emulator() {
    launch_emulator "$@"
    await_emulator "$launched_pid" "$2" "$3" "$5"
}

# ns_batch NAMESPACE: runs the ip commands on standard input there, one
# process for them all.
ns_batch() {
    ip -n "$1" -batch -
}

build_commission() {
    local k port status tick forwarding
    local -a boxes=() macs=() ports=() batches=() box_args=()
    for ((k = 0; k < commission; k++)); do
        boxes+=("$BOX_NS_PREFIX$k-$id")
        macs+=("$(printf '02:00:5e:30:%02x:%02x' $(((k + 1) >> 8)) $(((k + 1) & 255)))")
    done
    namespaces+=("$APP_NS" "$LAN_NS" "$GATEWAY_NS" "${boxes[@]}")
    # One ip process for each step of many namespaces, and the namespaces'
    # own steps side by side: 64 devices come up in about a second.
    printf 'netns add %s\n' "${namespaces[@]}" | ip -batch - ||
        die "cannot create the commissioning lab's namespaces"
    {
        echo "link set lo up"
        echo "link add $BRIDGE type bridge"
        echo "link set $BRIDGE up"
        echo "link add $APP_PORT type veth peer name $APP_IF address $PC_MAC netns $APP_NS"
        echo "link add $GATEWAY_PORT type veth peer name $GATEWAY_IF address $GATEWAY_MAC netns $GATEWAY_NS"
        ports=("$APP_PORT" "$GATEWAY_PORT")
        for ((k = 0; k < commission; k++)); do
            echo "link add $BOX_PORT_PREFIX$k type veth peer name $BOX_IF address ${macs[k]} netns ${boxes[k]}"
            ports+=("$BOX_PORT_PREFIX$k")
        done
        for port in "${ports[@]}"; do
            echo "link set $port master $BRIDGE up"
        done
    } | ns_batch "$LAN_NS" || die "cannot build the LAN's bridge in $LAN_NS"

    {
        echo "link set lo up"
        echo "addr add $PC_IP/$PC_PREFIX brd + dev $APP_IF"
        for secondary in "${commission_secondaries[@]}"; do
            echo "addr add $secondary brd + dev $APP_IF"
        done
        echo "link set $APP_IF up"
        echo "route add default via $GATEWAY_IP dev $APP_IF"
    } | ns_batch "$APP_NS" &
    batches+=("$!")
    printf '%s\n' "link set lo up" "addr add $GATEWAY_IP/$PC_PREFIX brd + dev $GATEWAY_IF" "link set $GATEWAY_IF up" |
        ns_batch "$GATEWAY_NS" &
    batches+=("$!")
    for ((k = 0; k < commission; k++)); do
        {
            echo "link set lo up"
            [ "$factory_ip" = 0.0.0.0 ] || echo "addr add $factory_ip/$factory_prefix brd + dev $BOX_IF"
            echo "link set $BOX_IF up"
            # On-link: what a device whose stack answers the sender's MAC
            # whatever the sender's address does, without the device knowing
            # a route.
            [ "$commission_reply" = on-link ] && echo "route add default dev $BOX_IF"
            true
        } | ns_batch "${boxes[k]}" &&
            # A device's stack takes what reaches it whatever the source: no
            # reverse-path filter (a namespace inherits the host's, which may
            # be strict or loose and would drop the requests of a PC that the
            # device has no route to, before they reach the emulator).
            ip netns exec "${boxes[k]}" sysctl -qw net.ipv4.conf.all.rp_filter=0 \
                "net.ipv4.conf.$BOX_IF.rp_filter=0" >/dev/null &
        batches+=("$!")
    done
    status=0
    for pid in "${batches[@]}"; do
        wait "$pid" || status=1
    done
    ((status == 0)) || die "cannot give the commissioning lab's namespaces their addresses"

    # What the gateway receives from the PC: every frame, and those sent to
    # its own MAC (routed through it or meant for it); a test that says the
    # programs never use the gateway reads to_gateway.
    PATH=$PATH:/usr/sbin:/sbin ip netns exec "$GATEWAY_NS" nft -f - <<RULES || die "cannot add the gateway's counters in $GATEWAY_NS"
table netdev tavrel_lab_gateway {
    counter from_app {
    }
    counter to_gateway {
    }
    chain ingress {
        type filter hook ingress device "$GATEWAY_IF" priority filter; policy accept;
        ether saddr $PC_MAC counter name "from_app"
        ether saddr $PC_MAC ether daddr $GATEWAY_MAC counter name "to_gateway"
    }
}
RULES

    # A bridge port forwards once the kernel has seen its carrier come up,
    # which it notes up to a second later.
    for ((tick = 0; tick < READY_TIMEOUT_TICKS; tick++)); do
        forwarding=$(bridge -n "$LAN_NS" link show | grep -c 'state forwarding' || true)
        ((forwarding == commission + 2)) && break
        sleep 0.05
    done
    ((tick < READY_TIMEOUT_TICKS)) ||
        die "the commissioning LAN's bridge in $LAN_NS forwards on $forwarding of its $((commission + 2)) ports"

    local -a device_pids=() device_ports=() controls=() device_logs=()
    if ((start_default_devices)); then
        box_args=(--count 1 --ip-base "$factory_ip" --move-address "$BOX_IF")
        [ "$commission_reply" = broadcast ] && box_args+=(--reply-broadcast)
        for ((k = 0; k < commission; k++)); do
            launch_emulator "${boxes[k]}" "box$k" "device $k" "$FIRST_DEVICE_PORT" "$commission_args" "${box_args[@]}" \
                --mac-base "${macs[k]}" --name-prefix "$(printf 'Box %02d-' "$k")"
            device_pids+=("$launched_pid")
        done
        for ((k = 0; k < commission; k++)); do
            await_emulator "${device_pids[k]}" "box$k" "device $k" "$commission_args"
            device_ports+=("$started_port")
            controls+=("$lab_dir/box$k.in")
            device_logs+=("$lab_dir/box$k.log")
        done
    fi

    local -a box_ifs=()
    for ((k = 0; k < commission; k++)); do box_ifs+=("$BOX_IF"); done
    export LAB_APP_NS=$APP_NS LAB_APP_IF=$APP_IF LAB_APP_IP=$PC_IP LAB_APP_PREFIX=$PC_PREFIX LAB_APP_MAC=$PC_MAC
    export LAB_BROADCAST=$PC_BROADCAST LAB_APP_SECONDARIES="${commission_secondaries[*]}"
    export LAB_GATEWAY_NS=$GATEWAY_NS LAB_GATEWAY_IF=$GATEWAY_IF LAB_GATEWAY_IP=$GATEWAY_IP LAB_GATEWAY_MAC=$GATEWAY_MAC
    export LAB_LAN_NS=$LAN_NS LAB_BRIDGE=$BRIDGE LAB_COMMISSION_COUNT=$commission
    export LAB_FACTORY_IP=$factory_ip LAB_FACTORY_PREFIX=$factory_prefix LAB_COMMISSION_REPLY=$commission_reply
    export LAB_DEVICE_NSES="${boxes[*]}" LAB_DEVICE_IFS="${box_ifs[*]}" LAB_DEVICE_MACS="${macs[*]}"
    export LAB_DEVICE_PORT=${device_ports[0]:-} LAB_DEVICE_PORTS="${device_ports[*]}"
    export LAB_DEVICE_CONTROLS="${controls[*]}" LAB_DEVICE_LOGS="${device_logs[*]}"
    export LAB_DEV_NS=${boxes[0]} LAB_DEV_IF=$BOX_IF LAB_DIR=$lab_dir
}

# run_command COMMAND...: runs it in the app namespace and ends the lab with
# its exit status.
run_command() {
    local command_pid status=0
    if ((keep_display)); then
        display_env=()
    else
        display_env=(-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen)
    fi
    # In the background with the caller's input, so that a TERM to this script
    # ends the wait at once and the clean-up stops the command with the rest.
    ip netns exec "$APP_NS" env "${display_env[@]}" "$@" <&0 &
    command_pid=$!
    wait "$command_pid" || status=$?
    exit "$status"
}

if ((commission)); then
    build_commission
    run_command "$@"
fi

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

run_command "$@"
