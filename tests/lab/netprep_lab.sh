#!/usr/bin/env bash
# The rights helper in the lab's app namespace (inside scripts/lab.sh
# --no-devices, as root):
#   netprep_lab.sh MODE HELPER WINDOW TAVREL EMULATOR
# It makes its own copy of the helper as the package would (owner root, a
# group of its own, mode 0750, cap_net_raw=p) and a small LAN of its own: a
# bridge in a namespace of its own, with the app side (tnp-pc, 198.18.40.1)
# and three device namespaces on it; devices 1 and 2 share 192.168.1.100 (a
# batch fresh from the box), device 3 is at 198.18.40.30. Each device
# namespace holds its device's MAC on its interface, an emulator with that
# one device, an on-link default route (so that answers reach the app side's
# 198.18.x address) and a permanent entry for the app side; the app side has
# one for device 3. So nobody needs to ask ARP, and this namespace's tables
# (ip neigh, ip route show table all, ip rule, ip addr) can be compared byte
# for byte. Then, by MODE, as an ordinary user in the group (nobody):
#   hostile  the old request words (the gateway pinned, a PERMANENT entry
#            replaced and deleted, a /32 route to a remote address, a flush of
#            protocol 157 with such routes in another table) refused; a table
#            of hostile requests each refused with its message and status,
#            nothing sent (a capture on the app side's link end); a source
#            port of another user's refused; outside the group the helper
#            cannot run; under no_new_privs it refuses; the good forms pass;
#            the tables byte-identical throughout
#   shared   an AssignRequest through the client API to device 1 by its MAC
#            reaches only device 1 (nothing on device 2's link end) and its
#            answer reaches the caller's socket; pings at either MAC
#   window   the window's whole Assign IP for device 1 (shared address: the
#            helper's ping and the request through the helper), for device 3
#            (its own address: the request through the window's socket) and,
#            outside the group, for device 3 again (the notice, the system's
#            ping); the tables sampled every 100 ms, all alike
#   kill     the window killed with SIGTERM and with SIGKILL mid-exchange: the
#            tables sampled every 100 ms, all alike, until the helper's pings
#            ended
#   rights   no capability in the window or a quick-launch tool it starts (as
#            a member, as a member started with an ambient CAP_NET_RAW, as
#            root), none in the real program started that way, and none in
#            the helper once its socket is open (a member's and root's run)
set -euo pipefail
mode=$1 helper=$2 window=$3 tavrel=$4 emulator=$5
[ -n "${LAB_DIR:-}" ] && [ -n "${LAB_APP_NS:-}" ] || { echo "netprep_lab: run me through scripts/lab.sh" >&2; exit 2; }

failures=0
ok() { echo "ok   $*"; }
bad() { echo "FAIL $*"; failures=$((failures + 1)); }

# A group id nobody uses, not written to /etc/group: setpriv takes numbers.
gid=64123
while getent group "$gid" >/dev/null; do gid=$((gid + 1)); done
user=nobody
usergroup=$(id -gn "$user")

chmod 755 "$LAB_DIR"
dir=$LAB_DIR/netprep
mkdir -p "$dir/home" "$dir/bin"
chmod 755 "$dir" "$dir/bin"
chown "$user:$usergroup" "$dir/home"
chmod 700 "$dir/home"
# The programs run from copies that nobody can read (the build tree may be
# under /root); the helper as the package installs it.
cp "$window" "$tavrel" "$emulator" "$dir/bin/"
chmod 755 "$dir/bin/"*
w=$dir/bin/$(basename "$window")
netprep=$dir/bin/tavrel-netprep
cp "$helper" "$netprep"
chown "root:$gid" "$netprep"
chmod 0750 "$netprep"
setcap cap_net_raw=p "$netprep" || { echo "netprep_lab: $dir keeps no file capabilities" >&2; exit 1; }
echo "helper: $(stat -c '%U:%G %a' "$netprep") $(getcap "$netprep")"

as_member() {
    setpriv --reuid="$user" --regid="$usergroup" --groups="$gid" --inh-caps=-all \
        env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home" TAVREL_NETPREP="$netprep" "$@"
}
as_outsider() {
    setpriv --reuid="$user" --regid="$usergroup" --clear-groups --inh-caps=-all \
        env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home" TAVREL_NETPREP="$netprep" "$@"
}

# ---- the LAN -------------------------------------------------------------------
id=${LAB_APP_NS#tavrel-app-}
BR=tnp-br-$id
DEVS=(tnp-d1-$id tnp-d2-$id tnp-d3-$id)
PC_IF=tnp-pc PC_IP=198.18.40.1 PC_MAC=02:00:5e:40:00:01
MACS=(02:00:5e:40:00:11 02:00:5e:40:00:12 02:00:5e:40:00:13)
IPS=(192.168.1.100 192.168.1.100 198.18.40.30)
pids=()
made=()

cleanup() {
    local status=$?
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for ns in "${made[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    exit "$status"
}
trap cleanup EXIT

# This namespace's IPv6 would change its tables by itself (addresses leaving
# the tentative state, routes of links coming up): off, here and below.
sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.default.rp_filter=0

new_ns() {
    ip netns add "$1"
    made+=("$1")
    ip netns exec "$1" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip -n "$1" link set lo up
}
new_ns "$BR"
ip -n "$BR" link add br0 type bridge stp_state 0
ip -n "$BR" link set br0 up
ip link add "$PC_IF" address "$PC_MAC" type veth peer name p0 netns "$BR"
sysctl -qw "net.ipv4.conf.$PC_IF.rp_filter=0"
ip addr add "$PC_IP/24" dev "$PC_IF"
ip link set "$PC_IF" up
for k in 0 1 2; do
    ns=${DEVS[$k]} mac=${MACS[$k]} ip=${IPS[$k]} port=p$((k + 1))
    new_ns "$ns"
    ip -n "$BR" link add "$port" type veth peer name eth0 netns "$ns"
    ip -n "$ns" link set eth0 address "$mac"
    ip -n "$ns" addr add "$ip/24" dev eth0
    ip -n "$ns" link set eth0 up
    # Answers to the app side's 198.18.x address leave by the link.
    ip -n "$ns" route replace default dev eth0
    ip -n "$ns" neigh replace "$PC_IP" lladdr "$PC_MAC" dev eth0 nud permanent
done
# Device 1 also holds the address the window gives it, so that the helper's
# ping of it (at its MAC, before it moves) is answered.
ip -n "${DEVS[0]}" addr add 198.18.40.51/32 dev eth0
ip neigh replace "${IPS[2]}" lladdr "${MACS[2]}" dev "$PC_IF" nud permanent
for port in p0 p1 p2 p3; do
    ip -n "$BR" link set "$port" master br0
    ip -n "$BR" link set "$port" up
done
# As a switch that has seen every station: frames to a known MAC go to its
# port alone. Unknown ones are still flooded, so a frame to a wrong MAC shows.
bridge -n "$BR" fdb replace "$PC_MAC" dev p0 master static
for k in 0 1 2; do bridge -n "$BR" fdb replace "${MACS[$k]}" dev "p$((k + 1))" master static; done
for port in p0 p1 p2 p3; do
    for _ in $(seq 100); do
        bridge -n "$BR" link show dev "$port" | grep -q 'state forwarding' && break
        sleep 0.05
    done
done

logs=()
for k in 0 1 2; do
    log=$LAB_DIR/tnp-device$((k + 1)).log
    ip netns exec "${DEVS[$k]}" "$dir/bin/$(basename "$emulator")" -v --no-control --bind 0.0.0.0 --port 3040 \
        --count 1 --ip-base "${IPS[$k]}" --mac-base "${MACS[$k]}" </dev/null >"$log" 2>&1 &
    pids+=("$!")
    logs+=("$log")
done
for log in "${logs[@]}"; do
    for _ in $(seq 100); do grep -q '^listening ' "$log" && break; sleep 0.05; done
    grep -q '^listening ' "$log" || { echo "netprep_lab: an emulator did not start: $(cat "$log")" >&2; exit 1; }
done

# ip names the namespace of a veth's peer by looking through every
# namespace of the machine, which other labs make and remove meanwhile: the
# name (or its failure) is left out.
tables() {
    ip neigh
    echo ---
    ip route show table all
    echo ---
    ip rule
    echo ---
    ip addr 2>/dev/null | sed -E 's/ link-netns(id)? [^ ]+//'
}

# capture_start NAME PORT: the frames from the app side that reach the
# bridge port PORT (the link end of the app side or of a device), as text,
# until capture_stop NAME. (The bridge itself joins multicast groups when it
# comes up; that is no frame of ours.)
declare -A capture_pid
capture_start() {
    local file=$LAB_DIR/capture-$1.txt
    ip netns exec "$BR" tcpdump -i "$2" -nn -e -l -Z root "${3:-ether src $PC_MAC}" >"$file" 2>"$file.err" &
    capture_pid[$1]=$!
    pids+=("$!")
    for _ in $(seq 100); do grep -q 'listening on' "$file.err" && break; sleep 0.05; done
    grep -q 'listening on' "$file.err" || bad "tcpdump did not start on $2: $(cat "$file.err")"
}
capture_stop() {
    sleep 0.3 # what is on the wire gets written
    kill -INT "${capture_pid[$1]}" 2>/dev/null || true
    wait "${capture_pid[$1]}" 2>/dev/null || true
    cat "$LAB_DIR/capture-$1.txt"
}

# sampler_start: this namespace's tables every 100 ms into a file, one
# checksum a line; sampler_stop BEFORE checks that every sample was BEFORE.
sampler_start() {
    rm -f "$LAB_DIR/sampler.stop"
    (
        while [ ! -e "$LAB_DIR/sampler.stop" ]; do
            tables | md5sum
            sleep 0.1
        done
    ) >"$LAB_DIR/samples.txt" &
    sampler=$!
    pids+=("$sampler")
}
sampler_stop() {
    touch "$LAB_DIR/sampler.stop"
    wait "$sampler" || true
    local want n other
    want=$(printf '%s\n' "$1" | md5sum)
    n=$(wc -l <"$LAB_DIR/samples.txt")
    other=$(grep -vcx -- "$want" "$LAB_DIR/samples.txt" || true)
    if ((n > 10)) && [ "$other" = 0 ]; then
        ok "the tables: $n samples 100 ms apart, every one as before"
    else
        bad "the tables: $other of $n samples differ from before"
        echo "now:"
        diff <(echo "$1") <(tables) || true
    fi
}

# wait_for_pids TEXT: the helper pings a window started (lines "helper ping
# pid N") end by themselves.
wait_for_pings() {
    local pid
    for pid in $(sed -n 's/^helper ping pid \([0-9]*\):.*/\1/p' <<<"$1"); do
        for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && bad "the helper's ping $pid still runs"
    done
    return 0
}

same_tables() {
    local now
    now=$(tables)
    if [ "$1" = "$now" ]; then ok "$2: tables byte-identical"; else
        bad "$2: the tables changed"
        diff <(echo "$1") <(echo "$now") || true
    fi
}

# Runs the helper (as member, unless the first word is "as_outsider" or
# "as_nnp"); sets status and message (its standard error).
helper_run() {
    local how=as_member
    case ${1:-} in as_outsider | as_nnp) how=$1; shift ;; esac
    set +e
    if [ "$how" = as_nnp ]; then
        # Set by the member itself, who holds no capability then.
        message=$(as_member setpriv --no-new-privs "$netprep" "$@" 2>&1 >/dev/null)
    else
        message=$("$how" "$netprep" "$@" 2>&1 >/dev/null)
    fi
    status=$?
    set -e
}

devices="${IPS[0]},${MACS[0]},$PC_IF ${IPS[1]},${MACS[1]},$PC_IF ${IPS[2]},${MACS[2]},$PC_IF"

case $mode in
hostile)
    # State that is not the helper's: an administrator's PERMANENT entry for
    # a gateway, a route of another metric, a rule and a table of its own,
    # and routes of protocol 157 in that table and in main (a blackhole).
    gw=198.18.40.254 attacker=02:00:5e:66:66:66
    ip neigh replace "$gw" lladdr 02:00:5e:99:00:01 dev "$PC_IF" nud permanent
    ip route add 198.19.119.0/24 via "$gw" metric 50
    ip route add 198.19.5.0/24 dev "$PC_IF" proto 157 table 100
    ip route add blackhole 198.19.6.0/24 proto 157
    ip rule add from 198.18.40.0/24 table 100 pref 1000
    # An adapter that is down and one without IPv4.
    ip link add tnp-down type veth peer name tnp-down-p
    ip addr add 198.18.201.1/24 dev tnp-down
    ip link add tnp-noip type veth peer name tnp-noip-p
    ip link set tnp-noip up
    ip link set tnp-noip-p up
    # A UDP port of root's: the emulator, bound to the app side's address.
    "$dir/bin/$(basename "$emulator")" --no-control --bind "$PC_IP" --port 0 </dev/null >"$LAB_DIR/root-port.log" 2>&1 &
    pids+=("$!")
    for _ in $(seq 100); do grep -q '^listening ' "$LAB_DIR/root-port.log" && break; sleep 0.05; done
    rootport=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$LAB_DIR/root-port.log")
    [ -n "$rootport" ] || { bad "root's socket did not open"; rootport=1; }
    before=$(tables)
    mac=${MACS[0]} at=${IPS[0]}
    settings="address|198.18.40.50|mask|255.255.255.0|gateway|$PC_IP|number|7"
    capture_start pc p0
    # expected status | expected message part | request words (| between words)
    cases=(
        "64|unknown request \"neigh\"|neigh|replace|$gw|lladdr|$attacker|dev|$PC_IF"
        "64|unknown request \"neigh\"|neigh|delete|$gw|dev|$PC_IF"
        "64|unknown request \"route\"|route|add|198.19.119.53/32|dev|$PC_IF|proto|157|device|198.18.40.77"
        "64|unknown request \"route\"|route|flush|proto|157"
        "64|unknown request \"route\"|route|delete|198.19.5.0/24|dev|$PC_IF|proto|157"
        "65|ff:ff:ff:ff:ff:ff is the broadcast MAC address|ping|$at|at|ff:ff:ff:ff:ff:ff|dev|$PC_IF"
        "65|01:00:5e:00:00:09 is a multicast MAC address|ping|$at|at|01:00:5e:00:00:09|dev|$PC_IF"
        "65|00:00:00:00:00:00 is no device's MAC address|assign|00:00:00:00:00:00|at|$at|dev|$PC_IF|port|3040|from|47001|$settings"
        "65|127.0.0.5 is a loopback address|ping|127.0.0.5|at|$mac|dev|$PC_IF"
        "65|224.0.0.9 is a multicast address|assign|$mac|at|224.0.0.9|dev|$PC_IF|port|3040|from|47001|$settings"
        "65|255.255.255.255 is the broadcast address|ping|255.255.255.255|at|$mac|dev|$PC_IF"
        "65|198.18.40.255 is the broadcast address of the subnet 198.18.40.0/24|ping|198.18.40.255|at|$mac|dev|$PC_IF"
        "65|$PC_IP is an address of this machine|ping|$PC_IP|at|$mac|dev|$PC_IF"
        "65|$LAB_APP_IP is an address of this machine|ping|$LAB_APP_IP|at|$mac|dev|$PC_IF"
        "65|0.0.0.0 is no device's address|ping|0.0.0.0|at|$mac|dev|$PC_IF"
        "65|lo is the loopback adapter|ping|$at|at|$mac|dev|lo"
        "65|tnp-down is down|ping|198.18.201.5|at|$mac|dev|tnp-down"
        "65|tnp-noip has no IPv4 address|ping|$at|at|$mac|dev|tnp-noip"
        "65|there is no adapter \"tnp-none\"|ping|$at|at|$mac|dev|tnp-none"
        "65|the mask 0.0.0.0 leaves no network|assign|$mac|at|$at|dev|$PC_IF|port|3040|from|47001|address|198.18.40.50|mask|0.0.0.0|gateway|$PC_IP|number|7"
        "65|no socket of yours is bound to UDP port 47001|assign|$mac|at|$at|dev|$PC_IF|port|3040|from|47001|$settings"
        "65|UDP port $rootport is another user's|assign|$mac|at|$at|dev|$PC_IF|port|3040|from|$rootport|$settings"
        "64|\"count\" takes a number from 1 to 12|ping|$at|at|$mac|dev|$PC_IF|count|100"
        "64|looks like an option|--version"
        "64|looks like an option|ping|$at|at|$mac|dev|-all"
        "64|a word of 40 characters|ping|$(printf 'a%.0s' {1..40})|at|$mac|dev|$PC_IF"
        "64|not printable|ping|$(printf '\001\377\200\033[2J')"
        "64|19 words|$(printf 'check|%.0s' {1..18})check"
        "64|no request|"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r -a parts <<<"$c"
        want_status=${parts[0]} want_message=${parts[1]}
        words=("${parts[@]:2}")
        helper_run "${words[@]}"
        shown=$(printf '%q ' "${words[@]}")
        if [ "$status" != "$want_status" ] || [[ $message != *"$want_message"* ]]; then
            bad "$shown: status $status, '$message'"
        elif [[ $message == *[[:cntrl:]]* ]]; then
            bad "$shown: the message shows control bytes: $(printf '%q' "$message")"
        else
            ok "$shown: $status, $message"
        fi
    done
    helper_run as_outsider check
    [ "$status" = 126 ] && ok "outside the group the helper cannot be run: $message" ||
        bad "outside the group: status $status, $message"
    helper_run as_nnp check
    [ "$status" = 77 ] && [[ $message == *no_new_privs* ]] && ok "under no_new_privs: $status, $message" ||
        bad "under no_new_privs: status $status, $message"
    sent=$(capture_stop pc)
    [ -z "$sent" ] && ok "nothing was sent for any of them" || { bad "frames were sent:"; echo "$sent"; }
    same_tables "$before" "the old words and the refusals"
    ip -4 neigh show "$gw" | grep -q 'lladdr 02:00:5e:99:00:01 PERMANENT' &&
        ok "the administrator's entry for the gateway is as it was" || bad "the gateway's entry: $(ip -4 neigh show "$gw")"
    # The good forms pass, so that the refusals above are the checks'.
    helper_run check
    [ "$status" = 0 ] && ok "check: 0" || bad "check: status $status, $message"
    set +e
    out=$(as_member "$netprep" ping "$at" at "$mac" dev "$PC_IF" count 2 2>&1)
    status=$?
    set -e
    [ "$status" = 0 ] && [[ $out == *"2 received"* ]] && ok "a member's ping of device 1 at its MAC: $status" ||
        bad "a member's ping: status $status: $out"
    as_member "$w" --frame "$mac" --at "$at" --dev "$PC_IF" --new 198.18.40.50 ||
        bad "a member's request from a socket of its own"
    same_tables "$before" "the good forms"
    ip link del tnp-down 2>/dev/null || true
    ip link del tnp-noip 2>/dev/null || true
    ;;
shared)
    before=$(tables)
    capture_start d1 p1 "ether host $PC_MAC"
    capture_start d2 p2
    as_member "$w" --frame "${MACS[0]}" --at "${IPS[0]}" --dev "$PC_IF" --new 198.18.40.50 ||
        bad "the request to device 1 by its MAC"
    set +e
    out=$(as_member "$netprep" ping "${IPS[0]}" at "${MACS[0]}" dev "$PC_IF" count 2 2>&1)
    status=$?
    set -e
    echo "$out"
    [ "$status" = 0 ] && [[ $out == *"2 received"* ]] && ok "device 1 answers the pings at its MAC" ||
        bad "the pings of device 1: status $status"
    one=$(capture_stop d1)
    two=$(capture_stop d2)
    echo "device 1's link end:"
    echo "$one"
    [ -z "$two" ] && ok "nothing reached device 2's link end" || { bad "device 2's link end saw:"; echo "$two"; }
    requests=$(grep -c "$PC_MAC > ${MACS[0]}, .*: $PC_IP\.[0-9]* > ${IPS[0]}\.3040: UDP, length 24" <<<"$one" || true)
    answers=$(grep -c "${MACS[0]} > $PC_MAC, .*: ${IPS[0]}\.3040 > $PC_IP\.[0-9]*: UDP, length 4" <<<"$one" || true)
    echos=$(grep -c "$PC_MAC > ${MACS[0]}, .*ICMP echo request" <<<"$one" || true)
    [ "$requests" = 1 ] && [ "$answers" = 1 ] && [ "$echos" = 2 ] &&
        ok "device 1's link end: one request, its answer, two echo requests" ||
        bad "device 1's link end: $requests requests, $answers answers, $echos echo requests"
    grep -q "^assign from $PC_IP:[0-9]* to ${IPS[0]} .*mac ${MACS[0]} ip 198.18.40.50 .*result 1" "${logs[0]}" &&
        ok "device 1 took the request: $(grep '^assign' "${logs[0]}")" || bad "device 1's log: $(cat "${logs[0]}")"
    ! grep -q '^assign' "${logs[1]}" && ok "device 2 heard no request" || bad "device 2's log: $(cat "${logs[1]}")"
    set +e
    out=$(as_member "$netprep" ping "${IPS[1]}" at "${MACS[1]}" dev "$PC_IF" count 1 2>&1)
    status=$?
    set -e
    [ "$status" = 0 ] && ok "device 2 answers a ping at its MAC" || bad "device 2's ping: status $status: $out"
    same_tables "$before" "after the frames"
    ;;
window)
    before=$(tables)
    sampler_start
    capture_start d2 p2
    echo "-- device 3 at its own address, outside the group: the notice, the system's ping, the window's socket"
    as_outsider "$w" --window $devices --select 2 --new "${IPS[2]}" --expect no-helper ||
        bad "the window outside the group"
    echo "-- device 3 at its own address, in the group: the helper's ping, the window's socket"
    out=$(as_member "$w" --window $devices --select 2 --new 198.18.40.52 --expect helper) || bad "the window for device 3"
    echo "$out"
    wait_for_pings "$out"
    echo "-- device 1, whose address device 2 shares: the helper's ping and request"
    out=$(as_member "$w" --window $devices --select 0 --new 198.18.40.51 --expect helper) || bad "the window for device 1"
    echo "$out"
    wait_for_pings "$out"
    two=$(capture_stop d2)
    [ -z "$two" ] && ok "nothing reached device 2's link end" || { bad "device 2's link end saw:"; echo "$two"; }
    grep -q "^assign from $PC_IP:[0-9]* to ${IPS[0]} .*mac ${MACS[0]} ip 198.18.40.51 .*result 1" "${logs[0]}" &&
        ok "device 1 took the request through the helper" || bad "device 1's log: $(cat "${logs[0]}")"
    ! grep -q '^assign' "${logs[1]}" && ok "device 2 heard no request" || bad "device 2's log: $(cat "${logs[1]}")"
    sampler_stop "$before"
    ;;
kill)
    before=$(tables)
    sampler_start
    for signal in TERM KILL; do
        echo "-- SIG$signal"
        out=$(as_member "$w" --kill "$signal" $devices --select 0 --new 198.18.40.51) || bad "the window killed with SIG$signal"
        echo "$out"
        wait_for_pings "$out"
    done
    sampler_stop "$before"
    ;;
rights)
    standin=$dir/standin
    mkdir -p "$standin"
    printf '#!/bin/sh\nexec cat /proc/self/status >"%s/status.txt"\n' "$standin" >"$standin/xdg-open"
    chmod 755 "$standin" "$standin/xdg-open"
    chown "$user" "$standin"
    echo "-- a member"
    as_member env PATH="$standin:$PATH" "$w" --rights "$standin" || bad "as a member"
    echo "-- a member started with an ambient CAP_NET_RAW"
    setpriv --reuid="$user" --regid="$usergroup" --groups="$gid" --inh-caps=+net_raw --ambient-caps=+net_raw \
        env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home" PATH="$standin:$PATH" "$w" --rights "$standin" \
        --started-with-rights ||
        bad "with an ambient capability"
    echo "-- root"
    chown root "$standin"
    env PATH="$standin:$PATH" "$w" --rights "$standin" --started-with-rights || bad "as root"
    echo "-- the program itself, started with an ambient CAP_NET_RAW"
    setpriv --reuid="$user" --regid="$usergroup" --groups="$gid" --inh-caps=+net_raw --ambient-caps=+net_raw \
        env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home" "$dir/bin/$(basename "$tavrel")" &
    pid=$!
    held=unknown
    for _ in $(seq 100); do
        # Once setpriv and env have become the program, its main gives the
        # rights up before anything else.
        if [ "$(readlink "/proc/$pid/exe")" = "$dir/bin/$(basename "$tavrel")" ]; then
            sleep 0.5
            held=$(awk '/^Cap(Eff|Prm|Amb):/ && $2 != "0000000000000000"' "/proc/$pid/status")
            break
        fi
        sleep 0.05
    done
    kill -TERM "$pid"
    wait "$pid" || true
    [ -z "$held" ] && ok "tavrel started with an ambient capability holds none" || bad "tavrel holds: $held"
    # The helper, once its socket is open: it has printed its first line.
    for who in member root; do
        out=$LAB_DIR/ping-$who.txt
        if [ $who = member ]; then
            # In a subshell that becomes the helper, so that $! is the helper's.
            (exec setpriv --reuid="$user" --regid="$usergroup" --groups="$gid" --inh-caps=-all \
                "$netprep" ping "${IPS[0]}" at "${MACS[0]}" dev "$PC_IF" count 3 >"$out" 2>&1) &
        else
            "$netprep" ping "${IPS[0]}" at "${MACS[0]}" dev "$PC_IF" count 3 >"$out" 2>&1 &
        fi
        pid=$!
        for _ in $(seq 100); do grep -q '^PING ' "$out" && break; sleep 0.02; done
        status_file=/proc/$pid/status
        [ -e "$status_file" ] || status_file=/dev/null # it ended already: a failure below
        caps=$(grep '^Cap' "$status_file" | tr '\n' ' ' || true)
        held=$(awk '/^Cap(Eff|Prm|Amb|Inh):/ && $2 != "0000000000000000"' "$status_file")
        nnp=$(awk '/^NoNewPrivs:/ {print $2}' "$status_file")
        # A process that cannot be dumped has its /proc files (but for the
        # folder itself) owned by root.
        owner=$(stat -c %U "$status_file")
        wait "$pid" || true
        grep -q '^PING ' "$out" && [ -n "$caps" ] && [ -z "$held" ] && ok "the helper run by $who holds no capability with its socket open: $caps" ||
            bad "the helper run by $who: $(cat "$out"); holds: $held"
        [ "$nnp" = 1 ] && [ "$owner" = root ] && ok "the helper run by $who: no_new_privs, not dumpable" ||
            bad "the helper run by $who: NoNewPrivs $nnp, /proc owner $owner"
        [[ $(cat "$out") == *"3 received"* ]] || bad "the helper run by $who got no replies: $(cat "$out")"
    done
    ;;
*)
    echo "netprep_lab: unknown mode $mode" >&2
    exit 2
    ;;
esac

if ((failures)); then
    echo "lab netprep $mode FAILED ($failures)"
    exit 1
fi
echo "lab netprep $mode passed"
