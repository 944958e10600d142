#!/usr/bin/env bash
# assign --plan judged by where a device can be reached, in the routed lab
# (run me through scripts/lab.sh --routed), on the second adapter's LAN:
#
#   reach   a device given an address in the first adapter's subnet answers
#           the second adapter's broadcast claiming it, from the LAN host's
#           address: its row is failed (a request to the new address goes
#           out the first adapter and reaches nobody), search -v names the
#           reply's source, and a request sent to that source reaches the
#           device (the emulator answers where its replies came from)
#   late    a device that is down during the first search and comes up while
#           the plan verifies, at the very address another row moves to:
#           the run ends normally (status 1), that row stays not-found, the
#           others are assigned and failed, and verifying asks the new
#           addresses alone (no broadcast)
#
# Usage: cli_plan_reach.sh PATH-TO-tavrel-cli PATH-TO-lab_probe reach|late
set -uo pipefail

cli=${1:?usage: cli_plan_reach.sh PATH-TO-tavrel-cli PATH-TO-lab_probe reach|late}
probe=${2:?usage: cli_plan_reach.sh PATH-TO-tavrel-cli PATH-TO-lab_probe reach|late}
mode=${3:?usage: cli_plan_reach.sh PATH-TO-tavrel-cli PATH-TO-lab_probe reach|late}
[ -n "${LAB_ROUTER_NS:-}" ] || {
    echo "cli_plan_reach: run me through scripts/lab.sh --routed; I broadcast" >&2
    exit 2
}
# shellcheck source=tests/lab/emulator_control.sh
source "$(dirname "${BASH_SOURCE[0]}")/emulator_control.sh"

failures=0
check() { # check OK-STATUS TEXT
    if [ "$1" -eq 0 ]; then echo "ok   $2"; else
        echo "FAIL $2"
        failures=$((failures + 1))
    fi
}
holds() { (($1)) && echo 0 || echo 1; }

read -r -a lan2_ports <<<"$LAB_LAN2_PORTS"
read -r -a lan2_controls <<<"$LAB_LAN2_CONTROLS"
read -r -a lan2_logs <<<"$LAB_LAN2_LOGS"
ctl=${lan2_controls[0]} log=${lan2_logs[0]} port=${lan2_ports[0]}
common=(--interface "$LAB_APP_IF2" --port "$port")

# LAN2's devices: "device N IP MAC ...".
emu_command "$ctl" "$log" list >"$LAB_DIR/lan2.list" || check 1 "list LAN2's devices"
ip_of() { awk -v n="$1" '$1 == "device" && $2 == n { print $3 }' "$LAB_DIR/lan2.list"; }
mac_of() { awk -v n="$1" '$1 == "device" && $2 == n { print $4 }' "$LAB_DIR/lan2.list"; }
# The report's outcome for a MAC (csv: line,mac,ip,mask,gateway,outcome,was,text).
outcome() { awk -F, -v m="$2" '$2 == m { print $6 }' "$1"; }

case $mode in
reach)
    elsewhere=198.18.0.77 # in the first adapter's subnet: not reachable through LAN2
    printf 'mac,ip,mask\n%s,%s,255.255.255.0\n' "$(mac_of 1)" "$elsewhere" >"$LAB_DIR/reach.csv"
    "$cli" assign --plan "$LAB_DIR/reach.csv" "${common[@]}" --timeout 3 --format csv \
        >"$LAB_DIR/reach.out" 2>"$LAB_DIR/reach.err"
    status=$?
    got=$(outcome "$LAB_DIR/reach.out" "$(mac_of 1)")
    check "$(holds "status == 1")" "the plan ends with status $status $(head -c 300 "$LAB_DIR/reach.err")"
    check "$([ "$got" = failed ]; echo $?)" "moved to $elsewhere, out of LAN2's reach: $got ($(tail -n 1 "$LAB_DIR/reach.out" | cut -d, -f8))"

    "$cli" search "${common[@]}" --timeout 2 --format csv -v >"$LAB_DIR/claims.csv" 2>"$LAB_DIR/claims.err"
    check "$(grep -qF "$(mac_of 1) claims $elsewhere but answered from $LAB_LAN2_IP" "$LAB_DIR/claims.err"; echo $?)" \
        "search -v: $(grep -F ' claims ' "$LAB_DIR/claims.err" | head -1)"
    listed=$(grep -c "^$elsewhere," "$LAB_DIR/claims.csv")
    check "$(holds "listed == 1")" "and lists it at the address it claims ($listed)"

    # A client that answers to where the replies came from reaches the device.
    "$probe" --to "$LAB_LAN2_IP" --port "$port" --wait 300 >"$LAB_DIR/source.out" 2>"$LAB_DIR/source.err"
    heard=$(awk -v s="$LAB_LAN2_IP" -v m="$(mac_of 1)" -v a="$elsewhere" '$1 == "reply" && $2 == s && $3 == m && $4 == a' \
        "$LAB_DIR/source.out" | wc -l)
    check "$(holds "heard == 1")" "a request to the replies' source $LAB_LAN2_IP: $heard answer from the device ($(grep -c '^reply ' "$LAB_DIR/source.out") in all)"
    ;;
late)
    # Device 2 is down while the plan searches; device 1 moves to device 2's
    # address; device 3 moves where LAN2 has no route back to it (in LAN2's
    # subnet, not local there), so verifying runs to its time-out.
    emu_command "$ctl" "$log" "down 2" >/dev/null || check 1 "down 2"
    unreachable=198.18.18.5
    printf 'mac,ip\n%s,%s\n%s,198.18.17.250\n%s,%s\n' "$(mac_of 1)" "$(ip_of 2)" "$(mac_of 2)" "$(mac_of 3)" "$unreachable" \
        >"$LAB_DIR/late.csv"
    broadcasts=$(emu_counter "$ctl" "$log" searches-broadcast)
    assigns_before=$(grep -c '^assign from' "$log")
    "$cli" assign --plan "$LAB_DIR/late.csv" "${common[@]}" --timeout 3 --format csv \
        >"$LAB_DIR/late.out" 2>"$LAB_DIR/late.err" &
    plan=$!
    # Up again once both requests went out: verifying has begun.
    for ((tick = 0; tick < 2000; tick++)); do
        (($(grep -c '^assign from' "$log") >= assigns_before + 2)) && break
        kill -0 "$plan" 2>/dev/null || break
        sleep 0.005
    done
    emu_command "$ctl" "$log" "up 2" >/dev/null || check 1 "up 2"
    wait "$plan"
    status=$?
    check "$(holds "status == 1")" "the plan ends with status $status $(head -c 300 "$LAB_DIR/late.err")"
    for row in "1 assigned" "2 not-found" "3 failed"; do
        read -r n want <<<"$row"
        got=$(outcome "$LAB_DIR/late.out" "$(mac_of "$n")")
        check "$([ "$got" = "$want" ]; echo $?)" "device $n: $got (want $want)"
    done
    check "$(holds "$(($(wc -l <"$LAB_DIR/late.out") - 1)) == 3")" "one line per row: $(($(wc -l <"$LAB_DIR/late.out") - 1))"
    answered=$(grep -c "^search from .* to $(ip_of 2) (device) random [0-9]*: 2 replies" "$log")
    check "$(holds "answered >= 1")" "device 2, up again, answered verifying at $(ip_of 2) beside device 1 ($answered times)"
    more=$(($(emu_counter "$ctl" "$log" searches-broadcast) - broadcasts))
    # The first search's two sends, each to the directed broadcast and to
    # 255.255.255.255 out of the adapter.
    check "$(holds "more == 4")" "broadcasts heard: $more, the first search's two sends of two; verifying sent none"
    ;;
*)
    echo "cli_plan_reach: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
exit $((failures != 0))
