#!/usr/bin/env bash
# The emulator's side of commissioning, in the commissioning lab (run me
# through scripts/lab.sh --commission N ...). The requests come from the
# PC's namespace as the ordinary user nobody, out of the PC's adapter with
# no route (the interface index and MSG_DONTROUTE), unless a check says
# otherwise:
#
#   unicast   (--commission 1) a device at 192.168.1.100, outside the PC's
#             subnet, answers a unicast on-link, and the gateway receives
#             nothing; the same request through the routing table goes to
#             the gateway and is not answered
#   move      (--commission 1) an accepted assignment moves the device: its
#             namespace has the new address and not the old, a gratuitous
#             ARP for the new address reaches the PC, the device answers at
#             the new address and no longer at the old
#   shared    (--commission 8) eight devices at 192.168.1.100: a request to
#             255.255.255.255 out of the adapter is answered by all 8 MACs;
#             the PC's directed broadcast is not (their stacks drop it)
#   subnet    (--commission 1 --commission-reply subnet) a device that
#             answers its own subnet only hears the broadcast and cannot
#             answer: its log says the reply was not sent, and why; with a
#             secondary address in the factory subnet on the PC's adapter,
#             the subnet's broadcast is answered
#   zero      (--commission 2 --commission-address 0.0.0.0) devices without
#             an address answer 255.255.255.255 by broadcast from 0.0.0.0,
#             and the PC's socket receives it; an assignment by broadcast
#             naming one MAC moves that one, which then answers at its new
#             address
#
# Usage: commission_lab.sh PATH-TO-lab_probe MODE
set -uo pipefail

probe_program=${1:?usage: commission_lab.sh PATH-TO-lab_probe unicast|move|shared|subnet|zero}
mode=${2:?usage: commission_lab.sh PATH-TO-lab_probe unicast|move|shared|subnet|zero}
[ -n "${LAB_GATEWAY_NS:-}" ] || {
    echo "commission_lab: run me through scripts/lab.sh --commission N" >&2
    exit 2
}
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=checks.sh
source "$here/checks.sh"

# Only a guard against a hang: each wait ends as soon as its condition holds.
readonly GUARD_TICKS=200 # of 50 ms
readonly NEW_IP=198.19.130.50 NEW_MASK=255.255.255.0

read -r -a device_nses <<<"$LAB_DEVICE_NSES"
read -r -a device_macs <<<"$LAB_DEVICE_MACS"
read -r -a device_logs <<<"$LAB_DEVICE_LOGS"
port=$LAB_DEVICE_PORT

probe() { # probe NAME ARGS...: the prober as nobody; its output in $LAB_DIR/NAME.out
    local name=$1
    shift
    bash "$here/as_user.sh" "$probe_program" "$@" >"$LAB_DIR/$name.out" 2>"$LAB_DIR/$name.err" ||
        cat "$LAB_DIR/$name.err" >&2
}
out_of_adapter() { # out_of_adapter NAME ARGS...: the same, out of the PC's adapter with no route
    local name=$1
    shift
    probe "$name" --interface "$LAB_APP_IF" "$@"
}
replies() { grep -c '^reply ' "$LAB_DIR/$1.out"; }
addresses_of() { # the IPv4 addresses of device K's interface, blank-separated
    ip -n "${device_nses[$1]}" -4 -o addr show dev "$LAB_DEV_IF" | awk '{ print $4 }' | tr '\n' ' '
}

case $mode in
unicast)
    out_of_adapter unicast --to "$LAB_FACTORY_IP" --port "$port" --wait 300
    got=$(grep '^reply ' "$LAB_DIR/unicast.out")
    check "$([ "$got" = "reply $LAB_FACTORY_IP ${device_macs[0]} $LAB_FACTORY_IP 0" ]; echo $?)" \
        "a unicast out of the adapter to $LAB_FACTORY_IP, outside the PC's subnet, is answered on-link: '$got'"
    check "$(holds "$(gateway_frames to_gateway) == 0")" \
        "the gateway received nothing: to_gateway $(gateway_frames to_gateway)"
    # Through the routing table the same request goes to the default gateway,
    # which the counter sees: what the check above would count.
    probe routed --to "$LAB_FACTORY_IP" --port "$port" --wait 300
    check "$(holds "$(replies routed) == 0 && $(gateway_frames to_gateway) >= 1")" \
        "through the routing table: $(replies routed) replies, the gateway received $(gateway_frames to_gateway) frames"
    ;;
move)
    # Watched as root: a packet socket sees the ARP frames on the PC's adapter.
    "$probe_program" --watch-arp "$LAB_APP_IF" --wait 10000 >"$LAB_DIR/arp.out" 2>&1 &
    watcher=$!
    for ((tick = 0; tick < GUARD_TICKS; tick++)); do
        grep -q '^watching ' "$LAB_DIR/arp.out" && break
        sleep 0.05
    done
    out_of_adapter assign --to "$LAB_FACTORY_IP" --port "$port" --wait 300 \
        --assign "${device_macs[0]},$NEW_IP,$NEW_MASK,$LAB_GATEWAY_IP"
    got=$(grep '^assign-reply ' "$LAB_DIR/assign.out")
    check "$([ "$got" = "assign-reply $LAB_FACTORY_IP 1" ]; echo $?)" \
        "the assignment to $NEW_IP is taken, answered from the old address: '$got'"
    announce="arp request ${device_macs[0]} $NEW_IP $NEW_IP"
    for ((tick = 0; tick < GUARD_TICKS; tick++)); do
        grep -qx "$announce" "$LAB_DIR/arp.out" && break
        sleep 0.05
    done
    kill "$watcher" 2>/dev/null
    wait "$watcher" 2>/dev/null
    check "$(grep -qx "$announce" "$LAB_DIR/arp.out"; echo $?)" \
        "the PC saw the gratuitous ARP '$announce': $(grep -c '^arp ' "$LAB_DIR/arp.out") ARP frames"
    addresses=$(addresses_of 0)
    check "$([ "$addresses" = "$NEW_IP/24 " ]; echo $?)" "the device's namespace has $addresses"
    # In the PC's subnet now: an ordinary unicast reaches it, through no gateway.
    probe moved --to "$NEW_IP" --port "$port" --wait 300
    got=$(grep '^reply ' "$LAB_DIR/moved.out")
    check "$([ "$got" = "reply $NEW_IP ${device_macs[0]} $NEW_IP 0" ]; echo $?)" "it answers at $NEW_IP: '$got'"
    out_of_adapter old --to "$LAB_FACTORY_IP" --port "$port" --wait 300
    check "$(holds "$(replies old) == 0")" "nobody answers at $LAB_FACTORY_IP any more: $(replies old) replies"
    moves=$(grep -c '^move .*: ok$' "${device_logs[0]}")
    check "$(holds "moves == 2 && $(grep -c '^move gratuitous ARP .*: sent$' "${device_logs[0]}") == 1")" \
        "its log: $moves moves ok and the announcement sent"
    check "$(holds "$(gateway_frames to_gateway) == 0")" \
        "the gateway received nothing: to_gateway $(gateway_frames to_gateway)"
    ;;
shared)
    out_of_adapter shared --to 255.255.255.255 --port "$port" --wait 500
    macs=$(awk '$1 == "reply" && $2 == ip && $4 == ip { print $3 }' ip="$LAB_FACTORY_IP" "$LAB_DIR/shared.out" | sort -u |
        tr '\n' ' ')
    expected=$(printf '%s\n' "${device_macs[@]}" | sort | tr '\n' ' ')
    check "$([ "$macs" = "$expected" ] && [ "$(replies shared)" -eq "$LAB_COMMISSION_COUNT" ]; echo $?)" \
        "255.255.255.255 out of the adapter: $(replies shared) replies from $LAB_FACTORY_IP, MACs $macs"
    # The PC's own directed broadcast reaches their link, but no stack there
    # takes it for one of its own subnet's.
    probe directed --to "$LAB_BROADCAST" --port "$port" --wait 300
    check "$(holds "$(replies directed) == 0")" "the PC's directed broadcast $LAB_BROADCAST: $(replies directed) replies"
    check "$(holds "$(gateway_frames to_gateway) == 0")" \
        "the gateway received nothing: to_gateway $(gateway_frames to_gateway)"
    ;;
subnet)
    out_of_adapter heard --to 255.255.255.255 --port "$port" --wait 300
    line=$(grep '^search from ' "${device_logs[0]}" | tail -n 1)
    check "$(holds "$(replies heard) == 0")" "255.255.255.255 from the PC's own subnet: $(replies heard) replies"
    check "$([[ $line == *": 1 reply not sent (Network is unreachable)" ]]; echo $?)" \
        "the device heard it and says its reply did not go: '$line'"
    # The recipe: an address in the factory subnet on the PC's adapter.
    secondary=${LAB_FACTORY_IP%.*}.10/$LAB_FACTORY_PREFIX
    ip addr add "$secondary" brd + dev "$LAB_APP_IF"
    subnet_broadcast=${LAB_FACTORY_IP%.*}.255
    probe recipe --to "$subnet_broadcast" --port "$port" --wait 300
    got=$(grep '^reply ' "$LAB_DIR/recipe.out")
    check "$([ "$got" = "reply $LAB_FACTORY_IP ${device_macs[0]} $LAB_FACTORY_IP 0" ]; echo $?)" \
        "with $secondary on the adapter, $subnet_broadcast is answered: '$got'"
    ip addr del "$secondary" dev "$LAB_APP_IF"
    ;;
zero)
    out_of_adapter zero --to 255.255.255.255 --port "$port" --wait 500
    macs=$(awk '$1 == "reply" && $2 == "0.0.0.0" && $4 == "0.0.0.0" { print $3 }' "$LAB_DIR/zero.out" | sort -u |
        tr '\n' ' ')
    expected=$(printf '%s\n' "${device_macs[@]}" | sort | tr '\n' ' ')
    check "$([ "$macs" = "$expected" ]; echo $?)" \
        "devices at 0.0.0.0 answer 255.255.255.255 by broadcast from 0.0.0.0, and the PC's socket gets it: MACs $macs"
    # By broadcast, as to a device at 0.0.0.0 there is no other way: the one
    # named takes it (the other answers 0, as an emulated device does to a
    # MAC not its own).
    out_of_adapter assign --to 255.255.255.255 --port "$port" --wait 500 \
        --assign "${device_macs[1]},$NEW_IP,$NEW_MASK,$LAB_GATEWAY_IP"
    taken=$(grep -c '^assign-reply 0\.0\.0\.0 1$' "$LAB_DIR/assign.out")
    check "$(holds "$taken == 1")" "the assignment by broadcast: $(grep '^assign-reply' "$LAB_DIR/assign.out" | tr '\n' ' ')"
    check "$([ "$(addresses_of 1)" = "$NEW_IP/24 " ] && [ -z "$(addresses_of 0)" ]; echo $?)" \
        "device 1 has '$(addresses_of 1)', device 0 '$(addresses_of 0)'"
    probe moved --to "$NEW_IP" --port "$port" --wait 300
    got=$(grep '^reply ' "$LAB_DIR/moved.out")
    check "$([ "$got" = "reply $NEW_IP ${device_macs[1]} $NEW_IP 0" ]; echo $?)" \
        "it answers at $NEW_IP (by broadcast, from there): '$got'"
    ;;
*)
    echo "commission_lab: unknown mode '$mode'" >&2
    exit 2
    ;;
esac

exit $((failures != 0))
