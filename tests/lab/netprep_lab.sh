#!/usr/bin/env bash
# The rights helper in the lab's app namespace (inside scripts/lab.sh, as root):
#   netprep_lab.sh MODE HELPER WINDOW TAVREL STOP_SIGNALS
# It makes its own copy of the helper as the package would (owner root, a
# group of its own, mode 0750, cap_net_admin+ep), then, by MODE:
#   hostile  a table of hostile requests straight to the helper, as a member
#            of the group: each refused with its message and exit status, the
#            neighbour and route tables byte-identical before and after
#   window   the window as the user nobody in the group assigns the device at
#            $LAB_DEV_IP a new address outside every subnet (entry and route
#            during the exchange, gone after; the device answers there); an
#            entry on the same adapter and one on another survive; the same
#            user outside the group gets the notice and nothing changes
#   kill     the window killed with SIGTERM and SIGKILL mid-exchange, as a
#            member; the next start removes the route through the helper
#   rights   no capability in the window or a quick-launch tool it starts:
#            as a member, as a member started with an ambient CAP_NET_ADMIN,
#            and as root; and none in the real program started that way
set -euo pipefail
mode=$1 helper=$2 window=$3 tavrel=$4 stop_signals=$5
[ -n "${LAB_DIR:-}" ] || { echo "netprep_lab: run me through scripts/lab.sh" >&2; exit 2; }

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
# The programs run from copies that nobody can read (the build tree may be
# under /root); the helper as the package installs it.
cp "$window" "$tavrel" "$stop_signals" "$dir/bin/"
chmod 755 "$dir/bin/"*
netprep=$dir/bin/tavrel-netprep
cp "$helper" "$netprep"
chown "root:$gid" "$netprep"
chmod 0750 "$netprep"
setcap cap_net_admin+ep "$netprep" || { echo "netprep_lab: $dir keeps no file capabilities" >&2; exit 1; }
echo "helper: $(stat -c '%U:%G %a' "$netprep") $(getcap "$netprep")"

as_member() {
    setpriv --reuid="$user" --regid="$usergroup" --groups="$gid" --inh-caps=-all \
        env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home" TAVREL_NETPREP="$netprep" "$@"
}
as_outsider() {
    setpriv --reuid="$user" --regid="$usergroup" --clear-groups --inh-caps=-all \
        env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home" TAVREL_NETPREP="$netprep" "$@"
}

# IPv4 only: the kernel adds IPv6 link-local routes by itself while links come up.
tables() { ip -4 neigh show; echo ---; ip -4 route show table all; }

# Unrelated state: an entry on the app's adapter and a second adapter (up,
# with an entry) and a third that is down.
ip link add tnp-other type veth peer name tnp-other-p
ip link set tnp-other up
ip link set tnp-other-p up
ip addr add 198.18.200.1/24 dev tnp-other
ip link add tnp-down type veth peer name tnp-down-p
ip addr add 198.18.201.1/24 dev tnp-down
ip neigh replace 198.18.0.60 lladdr 02:00:5e:99:00:01 dev "$LAB_APP_IF" nud permanent
ip neigh replace 198.18.200.9 lladdr 02:00:5e:99:00:02 dev tnp-other nud permanent
unrelated() { ip -4 neigh show 198.18.0.60; ip -4 neigh show 198.18.200.9; }
unrelated_before=$(unrelated)

case $mode in
hostile)
    # Only entries that cannot change state by themselves while the table
    # runs: this namespace's dynamic ones go first.
    ip -4 neigh flush all
    if="$LAB_APP_IF"
    mac=02:00:5e:00:00:01
    # expected status | expected message part | request words (| between words)
    cases=(
        "65|route protocol 4 is not the helper's own|route|add|198.19.7.7/32|dev|$if|proto|4|device|198.18.0.2"
        "65|only a host route (/32)|route|add|198.19.7.0/24|dev|$if|proto|157|device|198.18.0.2"
        "65|route protocol 2 is not the helper's own|route|flush|proto|2"
        "65|127.0.0.5 is a loopback address|neigh|replace|127.0.0.5|lladdr|$mac|dev|$if"
        "65|224.0.0.9 is a multicast address|neigh|replace|224.0.0.9|lladdr|$mac|dev|$if"
        "65|255.255.255.255 is the broadcast address|neigh|replace|255.255.255.255|lladdr|$mac|dev|$if"
        "65|198.18.0.255 is the broadcast address of the subnet|neigh|replace|198.18.0.255|lladdr|$mac|dev|$if"
        "65|0.0.0.0 is no device's address|neigh|replace|0.0.0.0|lladdr|$mac|dev|$if"
        "65|198.18.0.1 is an address of this machine|neigh|replace|198.18.0.1|lladdr|$mac|dev|$if"
        "65|198.18.0.1 is an address of this machine|route|add|198.19.7.7/32|dev|$if|proto|157|device|198.18.0.1"
        "65|01:00:5e:00:00:09 is a multicast MAC address|neigh|replace|198.18.0.50|lladdr|01:00:5e:00:00:09|dev|$if"
        "65|00:00:00:00:00:00 is no device's MAC address|neigh|replace|198.18.0.50|lladdr|00:00:00:00:00:00|dev|$if"
        "65|there is no adapter \"tnp-none\"|neigh|replace|198.18.0.50|lladdr|$mac|dev|tnp-none"
        "65|tnp-down is down|neigh|replace|198.18.201.5|lladdr|$mac|dev|tnp-down"
        "65|lo is the loopback adapter|neigh|delete|198.18.0.50|dev|lo"
        "65|is not on the link of $if: the kernel's route to it goes through a router|route|add|198.19.7.7/32|dev|$if|proto|157|device|198.19.9.9"
        "65|is not on the link of tnp-other|route|add|198.19.7.7/32|dev|tnp-other|proto|157|device|198.18.0.2"
        "65|lies outside every subnet of $if and has no host route|neigh|replace|198.19.7.7|lladdr|$mac|dev|$if"
        "65|lies outside every subnet of tnp-other|neigh|delete|198.18.0.60|dev|tnp-other"
        "65|lies in the subnet 198.18.200.0/24 of this machine|route|add|198.18.200.9/32|dev|$if|proto|157|device|198.18.0.2"
        "64|looks like an option|--help"
        "64|looks like an option|neigh|delete|198.18.0.60|dev|-all"
        "64|a word of 40 characters|neigh|delete|$(printf 'a%.0s' {1..40})|dev|$if"
        "64|not printable|neigh|$(printf '\001\377\200')"
        "64|unknown request \"neigh\" \"flush\"|neigh|flush|all"
        "64|no request|"
    )
    for c in "${cases[@]}"; do
        IFS='|' read -r -a parts <<<"$c"
        want_status=${parts[0]} want_message=${parts[1]}
        words=("${parts[@]:2}")
        before=$(tables)
        set +e
        message=$(as_member "$netprep" "${words[@]}" 2>&1 >/dev/null)
        status=$?
        set -e
        after=$(tables)
        shown=$(printf '%q ' "${words[@]}")
        if [ "$status" != "$want_status" ] || [[ $message != *"$want_message"* ]]; then
            bad "$shown: status $status, '$message'"
        elif [ "$before" != "$after" ]; then
            bad "$shown: the tables changed"
            diff <(echo "$before") <(echo "$after") || true
        else
            ok "$shown: $status, $message; tables unchanged"
        fi
    done
    # The same requests' good forms pass, so the refusals above are the checks'.
    as_member "$netprep" route add 198.19.7.7/32 dev "$LAB_APP_IF" proto 157 device "$LAB_DEV_IP" &&
        as_member "$netprep" neigh replace 198.19.7.7 lladdr "$mac" dev "$LAB_APP_IF" &&
        [ -n "$(ip -4 neigh show 198.19.7.7 dev "$LAB_APP_IF")" ] &&
        as_member "$netprep" neigh delete 198.19.7.7 dev "$LAB_APP_IF" &&
        as_member "$netprep" route flush proto 157 &&
        [ -z "$(ip -4 route show proto 157)$(ip -4 neigh show 198.19.7.7)" ] &&
        ok "a member's good requests are made and undone" || bad "a member's good requests"
    set +e
    message=$(as_outsider "$netprep" check 2>&1)
    status=$?
    set -e
    [ "$status" = 126 ] && ok "outside the group the helper cannot be run: $message" ||
        bad "outside the group: status $status, $message"
    ;;
window)
    mac=02:00:5e:00:00:01
    controls=($LAB_DEVICE_CONTROLS)
    echo "-- outside the group"
    before=$(ip -4 route show proto 157; unrelated)
    as_outsider "$dir/bin/$(basename "$window")" --assign 198.19.77.8 --mac "$mac" --expect not-in-group ||
        bad "the window outside the group"
    [ "$before" = "$(ip -4 route show proto 157; unrelated)" ] && ok "outside the group nothing changed" ||
        bad "outside the group the tables changed"
    # The device back on the link for the member's run.
    logs=($LAB_DEVICE_LOGS)
    echo "ip 1 $LAB_DEV_IP" >"${controls[0]}"
    for _ in $(seq 200); do
        grep -q "^ok ip 1 $LAB_DEV_IP" "${logs[0]}" && break
        sleep 0.05
    done
    grep -q "^ok ip 1 $LAB_DEV_IP" "${logs[0]}" || bad "the emulator did not take the device back to $LAB_DEV_IP"
    echo "-- in the group"
    as_member "$dir/bin/$(basename "$window")" --assign 198.19.77.7 --mac "$mac" --expect prepared ||
        bad "the window in the group"
    [ "$unrelated_before" = "$(unrelated)" ] &&
        ok "the unrelated entries on the same and another adapter survived: $(unrelated | tr '\n' ';')" ||
        bad "unrelated entries: before '$unrelated_before', after '$(unrelated)'"
    ;;
kill)
    as_member "$dir/bin/$(basename "$stop_signals")" --tavrel "$dir/bin/$(basename "$tavrel")" ||
        bad "the window killed mid-exchange"
    ;;
rights)
    standin=$dir/standin
    mkdir -p "$standin"
    printf '#!/bin/sh\nexec cat /proc/self/status >"%s/status.txt"\n' "$standin" >"$standin/xdg-open"
    chmod 755 "$standin" "$standin/xdg-open"
    chown "$user" "$standin"
    w="$dir/bin/$(basename "$window")"
    echo "-- a member"
    as_member env PATH="$standin:$PATH" "$w" --rights "$standin" || bad "as a member"
    echo "-- a member started with an ambient CAP_NET_ADMIN"
    setpriv --reuid="$user" --regid="$usergroup" --groups="$gid" --inh-caps=+net_admin --ambient-caps=+net_admin \
        env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home" PATH="$standin:$PATH" "$w" --rights "$standin" \
        --started-with-rights ||
        bad "with an ambient capability"
    echo "-- root"
    chown root "$standin"
    env PATH="$standin:$PATH" "$w" --rights "$standin" --started-with-rights || bad "as root"
    echo "-- the program itself, started with an ambient CAP_NET_ADMIN"
    setpriv --reuid="$user" --regid="$usergroup" --groups="$gid" --inh-caps=+net_admin --ambient-caps=+net_admin \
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
    ;;
*)
    echo "netprep_lab: unknown mode $mode" >&2
    exit 2
    ;;
esac

ip link del tnp-other 2>/dev/null || true
ip link del tnp-down 2>/dev/null || true
if ((failures)); then
    echo "lab netprep $mode FAILED ($failures)"
    exit 1
fi
echo "lab netprep $mode passed"
