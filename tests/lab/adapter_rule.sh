#!/usr/bin/env bash
# The adapter rule on a namespace of our own (root): the search broadcasts on
# the first interface in the kernel's order that is up, not loopback, and has
# an IPv4 address with a broadcast address, or on the one --interface names;
# a name that is unknown, down, without IPv4, loopback or empty, or a wrong range, ends the
# program with status 2 before any window; --interface again and
# --all-interfaces broadcast on each adapter: to the directed broadcast of
# each of its addresses (a secondary one too), then to 255.255.255.255 out
# of each, unless --no-limited-broadcast. Nothing is sent: the programs only read the list.
#
#   adapter_rule.sh CHOICE_PROGRAM TAVREL_PROGRAM
#
# The namespace holds, in this order: lo; tvdown, a dummy (or, on a kernel
# without dummy interfaces, a bridge without ports) with an address but
# down; tvnoip, another that is up without IPv4; the veth pair tva0/tva1
# (tva1 addressed 198.18.10.1/24, tva0 up without IPv4); the veth pair
# tvb0/tvb1 (tvb1 addressed 198.18.11.1/24 and 198.18.12.1/24).
set -euo pipefail
choice=$1
tavrel=$2
[ "$(id -u)" -eq 0 ] || { echo "adapter_rule: network namespaces need root" >&2; exit 1; }

ns=tavrel-adapters-$$
ip netns add "$ns"
trap 'ip netns del "$ns"' EXIT
in_ns() { ip netns exec "$ns" env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen "$@"; }
add_plain_link() {
    ip -n "$ns" link add "$1" type dummy 2>/dev/null || ip -n "$ns" link add "$1" type bridge
}
ip -n "$ns" link set lo up
add_plain_link tvdown
ip -n "$ns" addr add 198.18.9.1/24 brd + dev tvdown
add_plain_link tvnoip
ip -n "$ns" link set tvnoip up
for pair in a b; do
    ip -n "$ns" link add tv${pair}0 type veth peer name tv${pair}1
done
ip -n "$ns" addr add 198.18.10.1/24 brd + dev tva1
ip -n "$ns" addr add 198.18.11.1/24 brd + dev tvb1
# A secondary address, in a subnet of its own.
ip -n "$ns" addr add 198.18.12.1/24 brd + dev tvb1
for ifname in tva0 tva1 tvb0 tvb1; do
    ip -n "$ns" link set "$ifname" up
done
echo "the kernel's order:"
ip -n "$ns" -o -4 addr show | awk '{print "  " $2, $4}'
ip -n "$ns" -o link show | awk -F': ' '{print "  " $1 ": " $2}'

failures=0
check() {
    local what=$1 want_status=$2 want_out=$3
    shift 3
    local out err status=0
    out=$(in_ns "$@" 2>"$tmp/err") || status=$?
    err=$(cat "$tmp/err")
    if [ "$status" = "$want_status" ] && [[ "$out$err" == *"$want_out"* ]] && { [ "$status" = 0 ] || [ -n "$err" ]; }; then
        echo "ok   $what: status $status, ${out:-$err}"
    else
        echo "FAIL $what: status $status (want $want_status), out '$out', err '$err' (want '$want_out')"
        failures=$((failures + 1))
    fi
}
tmp=$(mktemp -d)
trap 'ip netns del "$ns"; rm -rf "$tmp"' EXIT

# what                              status  output holds   command
check "no option: first usable"          0 198.18.10.255 "$choice"
check "--interface tvb1"                 0 $'198.18.11.255\n198.18.12.255\n255.255.255.255 out of tvb1' "$choice" --interface tvb1
check "--no-limited-broadcast"           0 198.18.10.255 "$choice" --no-limited-broadcast
if in_ns "$choice" --no-limited-broadcast | grep -q 255.255.255.255; then
    echo "FAIL --no-limited-broadcast still sends to 255.255.255.255"
    failures=$((failures + 1))
fi
check "no option: the limited broadcast" 0 $'198.18.10.255\n255.255.255.255 out of tva1' "$choice"
check "--interface tva1"                 0 198.18.10.255 "$choice" --interface tva1
check "--interface twice"                0 $'198.18.11.255\n198.18.12.255\n198.18.10.255\n255.255.255.255 out of tvb1\n255.255.255.255 out of tva1' "$choice" --interface tvb1 --interface tva1
check "--all-interfaces"                 0 $'198.18.10.255\n198.18.11.255' "$choice" --all-interfaces
for program in "$choice" "$tavrel"; do
    name=$(basename "$program")
    check "$name --interface nosuch"     2 nosuch        "$program" --interface nosuch
    check "$name --interface tvdown"     2 tvdown        "$program" --interface tvdown
    check "$name --interface tvnoip"     2 tvnoip        "$program" --interface tvnoip
    check "$name --interface tva0"       2 tva0          "$program" --interface tva0
    check "$name --interface lo"         2 "is loopback" "$program" --interface lo
    check "$name --interface ''"         2 "no name given" "$program" --interface ''
    check "$name --range too wide"       2 "invalid range" "$program" --range 198.19.0.0/33
done
check "tavrel --help says the rule"      0 "first adapter" "$tavrel" --help

if ((failures)); then
    echo "adapter_rule: $failures check(s) failed" >&2
    exit 1
fi
echo "adapter_rule: all checks hold"
