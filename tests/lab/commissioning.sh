#!/usr/bin/env bash
# Commissioning devices fresh from the box, in the commissioning lab
# (scripts/lab.sh --commission N): the PC at 198.19.130.10/24 with its
# default route through a gateway on the same link, the devices at one
# factory address outside its subnet. Every program runs as an ordinary user
# (tests/lab/as_user.sh), the helper's group only where a mode says so.
# Throughout, the PC's route and rule tables and addresses are sampled every
# 100 ms and must not change, the gateway must receive nothing from the PC
# (its to_gateway counter), and no neighbour entry may be permanent or
# no-ARP (what the kernel learns by ARP itself is its business).
#
#   one        (--commission 1) tavrel-cli finds the device at 192.168.1.100
#              (outside_subnets), not with --no-limited-broadcast, and gives
#              it 198.19.130.50 without the helper; it answers there
#   window     (--commission 1) the window finds it, says so in Assign IP,
#              and gives it 198.19.130.51 (WINDOW-PROGRAM given)
#   shared     (--commission 8) 8 rows and "8 devices share 192.168.1.100"
#              (search -v, a plan's --dry-run); a plan without the helper
#              fails all 8 rows, naming the group, and sends none of them
#              anything; with the helper (HELPER given) it re-addresses all 8,
#              each device receiving exactly one request, naming its MAC
#   zero       (--commission 1 --commission-address 0.0.0.0) the device that
#              answers by broadcast from 0.0.0.0 is found; without the
#              helper nothing is sent to it; with it, it takes its address
#   twoboxes   (--commission 2) two boxes at one factory address, one after
#              the other: the first is given its address while the second
#              is down; then the second, whose address the neighbour entry
#              still gives the first box's MAC: without the helper nothing is
#              sent and the message names the entry; with it, it is assigned
#   secondary  (--commission 3 --commission-reply subnet
#              --commission-secondary 192.168.1.10/24) devices that answer
#              their own subnet only are found through the secondary
#              address's broadcast, without --range
#
# Usage: commissioning.sh MODE TAVREL-CLI [WINDOW-PROGRAM|HELPER]
#   HELPER: a built tavrel-netprep; the mode's helper steps run with a copy
#   of it installed as the package does (root:GROUP 0750, cap_net_raw=p) and
#   the ordinary user in its group; without it they are left out.
set -uo pipefail

mode=${1:?usage: commissioning.sh one|window|shared|zero|twoboxes|secondary TAVREL-CLI [PROGRAM]}
cli=${2:?usage: commissioning.sh MODE TAVREL-CLI [PROGRAM]}
extra=${3:-}
[ -n "${LAB_GATEWAY_NS:-}" ] || {
    echo "commissioning: run me through scripts/lab.sh --commission N; I broadcast" >&2
    exit 2
}
here=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=tests/lab/emulator_control.sh
source "$here/emulator_control.sh"
# shellcheck source=tests/lab/checks.sh
source "$here/checks.sh"

read -r -a macs <<<"$LAB_DEVICE_MACS"
read -r -a controls <<<"$LAB_DEVICE_CONTROLS"
read -r -a logs <<<"$LAB_DEVICE_LOGS"
out=$LAB_DIR/out
mkdir -p "$out"
chmod 777 "$out"

# ---- what must not change ---------------------------------------------------

tables() { ip -4 route show table all; ip rule; ip -4 -o addr show; }
tables >"$out/tables.before"
(
    while :; do
        tables >"$out/tables.sample" 2>/dev/null
        cmp -s "$out/tables.before" "$out/tables.sample" || cp "$out/tables.sample" "$out/tables.changed"
        sleep 0.1
    done
) &
sampler=$!
trap 'kill "$sampler" 2>/dev/null' EXIT

to_gateway() {
    ip netns exec "$LAB_GATEWAY_NS" nft list counter netdev tavrel_lab_gateway to_gateway |
        awk '/packets/ { print $2; exit }'
}
gateway_before=$(to_gateway)

# ---- running as an ordinary user --------------------------------------------

helper_dir=""
helper_group=""
# The helper as the package installs it, the user in its group: the copies
# of the programs run as nobody with that group alone.
install_helper() {
    [ -n "$extra" ] && [ "$mode" != window ] || return 1
    helper_group=tavrel-lab-$$
    groupadd --system "$helper_group" || return 1
    helper_dir=$LAB_DIR/helper
    mkdir -p "$helper_dir"
    chmod 755 "$helper_dir"
    install -o root -g "$helper_group" -m 0750 "$extra" "$helper_dir/tavrel-netprep"
    setcap cap_net_raw=p "$helper_dir/tavrel-netprep" || return 1
    trap 'kill "$sampler" 2>/dev/null; groupdel "$helper_group" 2>/dev/null' EXIT
}

# as_user OUT ERR ARGS...: tavrel-cli as nobody; its status.
as_user() {
    local o=$1 e=$2
    shift 2
    if [ -n "$helper_group" ]; then
        cp "$cli" "$LAB_DIR/tavrel-cli-user"
        chmod 755 "$LAB_DIR/tavrel-cli-user"
        setpriv --reuid=nobody --regid="$(id -gn nobody)" --groups="$helper_group" --inh-caps=-all \
            env HOME="$LAB_DIR" TAVREL_NETPREP="$helper_dir/tavrel-netprep" "$LAB_DIR/tavrel-cli-user" "$@" >"$o" 2>"$e"
    else
        # No helper at its installed path in the lab either: an ordinary
        # user outside the group meets a helper it cannot run.
        env TAVREL_NETPREP="$LAB_DIR/no-such-helper" bash "$here/as_user.sh" "$cli" "$@" >"$o" 2>"$e"
    fi
}

# assigns_of K: the AssignRequests device K's emulator received, "MAC" each.
assigns_of() { grep '^assign from ' "${logs[$1]}" | sed -n 's/.* mac \([0-9a-f:]*\) .*/\1/p'; }
json_count() { grep -c '"mac"' "$1"; }

finish() {
    kill "$sampler" 2>/dev/null
    wait "$sampler" 2>/dev/null
    check "$([ ! -e "$out/tables.changed" ]; echo $?)" \
        "routes, rules and addresses unchanged throughout$([ -e "$out/tables.changed" ] && echo ": $(diff "$out/tables.before" "$out/tables.changed" | head -5 | tr '\n' ' ')")"
    local gateway
    gateway=$(to_gateway)
    check "$(holds "gateway - gateway_before == 0")" "the gateway received $((gateway - gateway_before)) packets from the PC"
    local entries
    entries=$(ip neigh show)
    check "$(echo "$entries" | grep -qE 'PERMANENT|NOARP|extern_learn|proto'; [ $? -ne 0 ]; echo $?)" \
        "no permanent, no-ARP or program-made neighbour entry: $(echo "$entries" | tr '\n' ';')"
    if ((failures)); then
        echo "commissioning $mode: $failures check(s) failed" >&2
        exit 1
    fi
    echo "commissioning $mode: all checks hold"
    exit 0
}

case $mode in
one)
    as_user "$out/search.json" "$out/search.err" search --timeout 2 --format json -v
    status=$?
    check "$(holds "status == 0 && $(json_count "$out/search.json") == 1")" \
        "search finds the device (status $status): $(head -c 300 "$out/search.json")"
    check "$(grep -q '"ip":"192.168.1.100"' "$out/search.json" && grep -q '"outside_subnets":true' "$out/search.json"; echo $?)" \
        "at its factory address, outside the adapter's subnets"
    as_user "$out/nolimited.json" "$out/nolimited.err" search --timeout 2 --format json --no-limited-broadcast
    check "$(holds "$(json_count "$out/nolimited.json") == 0")" \
        "--no-limited-broadcast: the directed broadcast alone finds nothing ($(json_count "$out/nolimited.json"))"
    as_user "$out/assign.out" "$out/assign.err" assign --mac "${macs[0]}" --ip 198.19.130.50 --timeout 3 -v
    status=$?
    check "$(holds "status == 0")" "assign without the helper: $(cat "$out/assign.out") (status $status) $(head -c 300 "$out/assign.err")"
    check "$(holds "$(assigns_of 0 | grep -c "${macs[0]}") == 1")" "the device received one request"
    as_user "$out/after.json" "$out/after.err" search --timeout 2 --format json
    check "$(grep -q '"ip":"198.19.130.50"' "$out/after.json"; echo $?)" "it answers at 198.19.130.50: $(head -c 200 "$out/after.json")"
    ;;
window)
    window=${extra:?window: give the window program}
    cp "$window" "$LAB_DIR/"
    bash "$here/as_user.sh" "$window" --mac "${macs[0]}" --assign 198.19.130.51 \
        --note "192.168.1.100 is outside $LAB_APP_IF's subnets" >"$out/window.out" 2>&1
    status=$?
    sed 's/^/  window: /' "$out/window.out"
    check "$(holds "status == 0")" "the window found and re-addressed the device (status $status)"
    check "$(holds "$(assigns_of 0 | grep -c "${macs[0]}") == 1")" "the device received one request"
    as_user "$out/after.json" "$out/after.err" search --timeout 2 --format json
    check "$(grep -q '"ip":"198.19.130.51"' "$out/after.json"; echo $?)" "it answers at 198.19.130.51: $(head -c 200 "$out/after.json")"
    ;;
shared)
    n=${#macs[@]}
    as_user "$out/search.json" "$out/search.err" search --timeout 2 --format json -v
    check "$(holds "$(json_count "$out/search.json") == n")" "$(json_count "$out/search.json") rows of $n"
    check "$(grep -q "tavrel-cli: $n devices share 192.168.1.100" "$out/search.err"; echo $?)" \
        "search -v: $(grep ' share ' "$out/search.err")"
    {
        echo mac,ip
        for ((k = 0; k < n; k++)); do echo "${macs[$k]},198.19.130.$((100 + k))"; done
    } >"$out/plan.csv"
    chmod 644 "$out/plan.csv"
    as_user "$out/dry.csv" "$out/dry.err" assign --plan "$out/plan.csv" --dry-run --timeout 3 --format csv
    check "$(grep -q "tavrel-cli: $n devices share 192.168.1.100" "$out/dry.err"; echo $?)" \
        "the plan's --dry-run: $(grep ' share ' "$out/dry.err")"
    as_user "$out/plan.out" "$out/plan.err" assign --plan "$out/plan.csv" --timeout 3 --format csv
    status=$?
    failed=$(grep -c ',failed,' "$out/plan.out")
    check "$(holds "status == 1 && failed == n")" "without the helper: $failed of $n rows failed (status $status)"
    check "$(grep -q 'the group tavrel' "$out/plan.out"; echo $?)" "naming the group: $(sed -n 2p "$out/plan.out" | cut -c 1-300)"
    sent=0
    for ((k = 0; k < n; k++)); do sent=$((sent + $(assigns_of "$k" | wc -l))); done
    check "$(holds "sent == 0")" "and sending none of them anything ($sent requests arrived)"
    if install_helper; then
        as_user "$out/helper.out" "$out/helper.err" assign --plan "$out/plan.csv" --timeout 5 --format csv
        status=$?
        assigned=$(grep -c ',assigned,' "$out/helper.out")
        check "$(holds "status == 0 && assigned == n")" "with the helper: $assigned of $n assigned (status $status) $(head -c 300 "$out/helper.err")"
        for ((k = 0; k < n; k++)); do
            got=$(assigns_of "$k" | tr '\n' ' ')
            check "$([ "$got" = "${macs[$k]} " ]; echo $?)" "device $k received exactly one request, naming its MAC: $got"
        done
    fi
    ;;
zero)
    as_user "$out/search.json" "$out/search.err" search --timeout 2 --format json -v
    check "$(grep -q '"ip":"0.0.0.0"' "$out/search.json"; echo $?)" \
        "the device at 0.0.0.0 answers by broadcast and is found: $(head -c 200 "$out/search.json")"
    as_user "$out/assign.out" "$out/assign.err" assign --mac "${macs[0]}" --ip 198.19.130.52 --timeout 3
    status=$?
    check "$(holds "status == 1 && $(assigns_of 0 | wc -l) == 0")" \
        "without the helper nothing is sent (status $status): $(head -c 300 "$out/assign.err")"
    check "$(grep -q 'no address yet (0.0.0.0)' "$out/assign.err" && grep -q 'group tavrel' "$out/assign.err"; echo $?)" \
        "the message says why and names the group"
    if install_helper; then
        as_user "$out/helper.out" "$out/helper.err" assign --mac "${macs[0]}" --ip 198.19.130.52 --timeout 3 -v
        status=$?
        check "$(holds "status == 0")" "with the helper: $(cat "$out/helper.out") (status $status) $(head -c 300 "$out/helper.err")"
        as_user "$out/after.json" "$out/after.err" search --timeout 2 --format json
        check "$(grep -q '"ip":"198.19.130.52"' "$out/after.json"; echo $?)" "it answers at 198.19.130.52"
    fi
    ;;
twoboxes)
    # The second box is not on the link yet (its link down), and it answers,
    # as many a device's stack does, to the sender's MAC without asking for
    # it by ARP (which would teach the PC's kernel its MAC): its own table
    # knows the PC's.
    read -r -a nses <<<"$LAB_DEVICE_NSES"
    read -r -a ifs <<<"$LAB_DEVICE_IFS"
    ip -n "${nses[1]}" link set "${ifs[1]}" down
    ip -n "${nses[1]}" neigh replace "$LAB_APP_IP" lladdr "$LAB_APP_MAC" dev "${ifs[1]}" nud permanent
    as_user "$out/first.out" "$out/first.err" assign --mac "${macs[0]}" --ip 198.19.130.60 --timeout 3
    status=$?
    check "$(holds "status == 0")" "the first box, alone at the address: $(cat "$out/first.out") (status $status)"
    # Up again with what the link's going down took: its on-link default route.
    ip -n "${nses[1]}" link set "${ifs[1]}" up
    ip -n "${nses[1]}" route replace default dev "${ifs[1]}"
    ip -n "${nses[1]}" neigh replace "$LAB_APP_IP" lladdr "$LAB_APP_MAC" dev "${ifs[1]}" nud permanent
    entry=$(ip neigh show 192.168.1.100 dev "$LAB_APP_IF")
    echo "  the neighbour entry now: $entry"
    as_user "$out/second.out" "$out/second.err" assign --mac "${macs[1]}" --ip 198.19.130.61 --timeout 3
    status=$?
    if [[ $entry == *"${macs[0]}"* ]]; then
        check "$(holds "status == 1 && $(assigns_of 1 | wc -l) == 0")" \
            "the second box without the helper: nothing sent (status $status) $(cat "$out/second.out")"
        check "$(grep -q "neighbour entry for 192.168.1.100 on $LAB_APP_IF names ${macs[0]}" "$out/second.err" &&
            grep -q "ip neigh del 192.168.1.100 dev $LAB_APP_IF" "$out/second.err"; echo $?)" \
            "the message names the stale entry and what to do: $(head -c 400 "$out/second.err")"
    else
        check 1 "the kernel no longer holds the first box's entry ($entry): nothing to show"
    fi
    if install_helper; then
        as_user "$out/helper.out" "$out/helper.err" assign --mac "${macs[1]}" --ip 198.19.130.61 --timeout 3
        status=$?
        check "$(holds "status == 0")" "the second box with the helper: $(cat "$out/helper.out") (status $status)"
        check "$(holds "$(assigns_of 0 | wc -l) == 1")" "the first box received its one request only"
    fi
    as_user "$out/after.json" "$out/after.err" search --timeout 2 --format json
    check "$(grep -q '"ip":"198.19.130.60"' "$out/after.json"; echo $?)" "the first box answers at 198.19.130.60"
    ;;
secondary)
    n=${#macs[@]}
    as_user "$out/search.json" "$out/search.err" search --timeout 2 --format json --no-limited-broadcast
    check "$(holds "$(json_count "$out/search.json") == n")" \
        "devices answering their own subnet only, found through the secondary address's broadcast without --range: $(json_count "$out/search.json") of $n"
    check "$(grep -q '"outside_subnets":false' "$out/search.json" && ! grep -q '"outside_subnets":true' "$out/search.json"; echo $?)" \
        "inside the secondary address's subnet"
    ;;
*)
    echo "commissioning: unknown mode $mode" >&2
    exit 2
    ;;
esac
finish
