#!/usr/bin/env bash
# The routed lab against the emulator's rules (run me through
# scripts/lab.sh --routed, with its default emulators):
#
#   routed          who answers what: both adapters' broadcasts reach their
#                   own 12 devices and no others; a unicast to a routed device
#                   gets exactly one reply, from that address; a routed address
#                   without a device, and the routed range's directed
#                   broadcast, get none (the router does not forward it: the
#                   emulator counts nothing); a device taken down and up again;
#                   a sweep of a routed /20, twice, meets each device twice,
#                   asks no address more than twice, and the router learns one
#                   neighbour for it
#   bc-forwarding   (lab with --bc-forwarding) the same directed broadcast is
#                   forwarded and all 12 devices of the range answer it, so
#                   the check above is not passing for another reason
#   loss            (lab with --loss 30) the router drops about 30 % each way
#
# Usage: routed_lab.sh PATH-TO-lab_probe MODE
set -uo pipefail

probe=${1:?usage: routed_lab.sh PATH-TO-lab_probe routed|bc-forwarding|loss}
mode=${2:?usage: routed_lab.sh PATH-TO-lab_probe routed|bc-forwarding|loss}
[ -n "${LAB_ROUTER_NS:-}" ] || {
    echo "routed_lab: run me through scripts/lab.sh --routed" >&2
    exit 2
}
# shellcheck source=tests/lab/emulator_control.sh
source "$(dirname "${BASH_SOURCE[0]}")/emulator_control.sh"

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

read -r -a ranges <<<"$LAB_ROUTED_RANGES"
read -r -a routed_broadcasts <<<"$LAB_ROUTED_BROADCASTS"
read -r -a routed_ports <<<"$LAB_ROUTED_PORTS"
read -r -a routed_controls <<<"$LAB_ROUTED_CONTROLS"
read -r -a routed_logs <<<"$LAB_ROUTED_LOGS"
read -r -a lan2_ports <<<"$LAB_LAN2_PORTS"
read -r -a lan2_controls <<<"$LAB_LAN2_CONTROLS"
read -r -a lan2_logs <<<"$LAB_LAN2_LOGS"
ctl0=${routed_controls[0]} log0=${routed_logs[0]} port0=${routed_ports[0]}

# Where the first routed emulator's devices are: "device N IP MAC ...".
emu_command "$ctl0" "$log0" list >"$LAB_DIR/routed0.list" || check 1 "list the routed devices"
first_ip=$(awk '$1 == "device" && $2 == 1 { print $3 }' "$LAB_DIR/routed0.list")
first_mac=$(awk '$1 == "device" && $2 == 1 { print $4 }' "$LAB_DIR/routed0.list")

probe() { # probe NAME ARGS...: runs the prober, its output in $LAB_DIR/NAME.out
    local name=$1
    shift
    "$probe" "$@" >"$LAB_DIR/$name.out" 2>"$LAB_DIR/$name.err" || cat "$LAB_DIR/$name.err" >&2
}
replies() { grep -c '^reply ' "$LAB_DIR/$1.out"; }

case $mode in
routed)
    # Each adapter's broadcast reaches its own LAN's twelve and nobody else.
    probe lan1 --to "$LAB_BROADCAST" --port "$LAB_DEVICE_PORT" --wait 300
    n=$(replies lan1)
    others=$(grep '^reply ' "$LAB_DIR/lan1.out" | grep -vc ' 02:00:5e:00:00:')
    check "$(holds "n == 12 && others == 0")" "the first adapter's broadcast: $n replies, $others from other LANs"
    probe lan2 --to "$LAB_BROADCAST2" --port "${lan2_ports[0]}" --wait 300
    n=$(replies lan2)
    others=$(grep '^reply ' "$LAB_DIR/lan2.out" | grep -vc ' 02:00:5e:20:00:')
    # Each from its own address, inside the LAN2 devices' range.
    own=$(awk '$1 == "reply" && $2 == $4 && $2 ~ /^198\.18\.17\./' "$LAB_DIR/lan2.out" | wc -l)
    check "$(holds "n == 12 && others == 0 && own == 12")" \
        "the second adapter's broadcast: $n replies, $others from other LANs, $own from their own addresses"
    lan2_ip=$(awk '$1 == "reply" { print $4; exit }' "$LAB_DIR/lan2.out")
    probe lan2-unicast --to "${lan2_ip:-198.18.17.1}" --port "${lan2_ports[0]}" --wait 300
    check "$(holds "$(replies lan2-unicast) == 1")" "a unicast to LAN2 device $lan2_ip: $(replies lan2-unicast) reply"

    # A routed device answers a unicast once, from its own address.
    probe unicast --to "$first_ip" --port "$port0" --wait 300
    got=$(grep '^reply ' "$LAB_DIR/unicast.out")
    check "$([ "$got" = "reply $first_ip $first_mac $first_ip 0" ]; echo $?)" \
        "a unicast to routed device $first_ip: '$got'"

    # A routed address without a device: no reply, one more search to nobody.
    read -r network prefix <<<"${ranges[0]/\// }"
    empty=${routed_broadcasts[0]%.*}.$((${routed_broadcasts[0]##*.} - 1))
    grep -q " $empty " "$LAB_DIR/routed0.list" && empty=${empty%.*}.$((${empty##*.} - 1))
    before=$(emu_counter "$ctl0" "$log0" searches-nobody)
    probe nobody --to "$empty" --port "$port0" --wait 300
    after=$(emu_counter "$ctl0" "$log0" searches-nobody)
    check "$(holds "$(replies nobody) == 0 && after == before + 1")" \
        "a unicast to $empty (no device there): $(replies nobody) replies, searches to nobody $before -> $after"

    # The range's directed broadcast is not forwarded by the router.
    before=$(emu_counter "$ctl0" "$log0" searches)
    probe directed --to "${routed_broadcasts[0]}" --port "$port0" --wait 300
    after=$(emu_counter "$ctl0" "$log0" searches)
    check "$(holds "$(replies directed) == 0 && after == before")" \
        "the directed broadcast ${routed_broadcasts[0]} of $network/$prefix: $(replies directed) replies, searches $before -> $after"

    # Down, the device is silent; up again, it answers with its new status.
    emu_command "$ctl0" "$log0" "down 1" >/dev/null
    probe down --to "$first_ip" --port "$port0" --wait 300
    emu_command "$ctl0" "$log0" "status 1 9" >/dev/null
    emu_command "$ctl0" "$log0" "up 1" >/dev/null
    probe up --to "$first_ip" --port "$port0" --wait 300
    check "$(holds "$(replies down) == 0 && $(awk '$1 == "reply" && $5 == 9' "$LAB_DIR/up.out" | wc -l) == 1")" \
        "device 1 down: $(replies down) replies; up with status 9: $(grep '^reply ' "$LAB_DIR/up.out")"

    # A sweep of the second range, twice, fast.
    ctl1=${routed_controls[1]} log1=${routed_logs[1]}
    probe sweep --to "${ranges[1]}" --port "${routed_ports[1]}" --passes 2 --rate 10000 --wait 500
    n=$(replies sweep)
    macs=$(awk '$1 == "reply" { print $3 }' "$LAB_DIR/sweep.out" | sort | uniq -c | awk '$1 == 2' | wc -l)
    check "$(holds "n == 24 && macs == 12")" "a sweep of ${ranges[1]} twice: $(tail -1 "$LAB_DIR/sweep.out"), $macs devices twice"
    emu_command "$ctl1" "$log1" counters >"$LAB_DIR/sweep.counters"
    counter() { sed -n "s/^counter $1 //p" "$LAB_DIR/sweep.counters" | tail -n 1; }
    hosts=$(((1 << (32 - ${ranges[1]#*/})) - 2))
    # The router's own first address of the range never reaches the namespace.
    check "$(holds "$(counter addresses-asked) == hosts - 1 && $(counter most-asks-per-address) == 2 &&
        $(counter fewest-asks-per-device) == 2 && $(counter searches-nobody) == 2 * (hosts - 1 - 12) &&
        $(counter assigns) == 0")" \
        "the emulator saw $(counter addresses-asked) addresses asked, $(counter searches-nobody) requests to nobody, at most $(counter most-asks-per-address) times each, every device $(counter fewest-asks-per-device) times, $(counter assigns) assigns"
    neighbours=$(ip -n "$LAB_ROUTER_NS" -4 neigh show | wc -l)
    check "$(holds "neighbours <= 3")" "the router knows $neighbours neighbours after the sweep"
    ;;
bc-forwarding)
    probe directed --to "${routed_broadcasts[0]}" --port "$port0" --wait 300
    n=$(replies directed)
    own=$(awk '$1 == "reply" && $2 == $4' "$LAB_DIR/directed.out" | wc -l)
    check "$(holds "n == 12 && own == 12")" \
        "with bc_forwarding the directed broadcast ${routed_broadcasts[0]} is forwarded: $n replies, $own from the devices' own addresses"
    ;;
loss)
    requests=400
    before=$(emu_counter "$ctl0" "$log0" searches-device)
    probe loss --to "$first_ip" --port "$port0" --passes "$requests" --rate 2000 --wait 500
    after=$(emu_counter "$ctl0" "$log0" searches-device)
    arrived=$((after - before))
    n=$(replies loss)
    # Loose: 30 % of 400 has a standard deviation of 2.3 points.
    lost_there=$((100 * (requests - arrived) / requests))
    lost_back=$((arrived ? 100 * (arrived - n) / arrived : 100))
    check "$(holds "lost_there >= 15 && lost_there <= 45 && lost_back >= 15 && lost_back <= 45")" \
        "with --loss $LAB_LOSS: $arrived of $requests requests arrived ($lost_there % lost), $n replies came back ($lost_back % lost)"
    ;;
*)
    echo "routed_lab: unknown mode '$mode'" >&2
    exit 2
    ;;
esac

exit $((failures != 0))
