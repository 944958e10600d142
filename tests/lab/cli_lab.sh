#!/usr/bin/env bash
# tavrel-cli in the lab (run me through scripts/lab.sh with four emulators of
# 256 devices each, MAC and address ranges apart):
#   1. a search lists all 1,024 devices, the kernel dropping none of the replies;
#   2. an assign by MAC moves one device, and the next search shows it there;
#   3. an assign to a MAC nobody has exits 1 and says so on standard output.
# Prints one line per check and the search's figures; exits 0 when all hold.
set -uo pipefail

cli=${1:?usage: cli_lab.sh PATH-TO-tavrel-cli}
[ -n "${LAB_APP_NS:-}" ] || { echo "cli_lab: run me through scripts/lab.sh; I broadcast" >&2; exit 2; }
expect=1024
target_mac=02:00:5e:00:03:05
new_ip=198.18.7.77
unknown_mac=02:ff:ff:ff:ff:fe

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

ports=()
for p in $LAB_DEVICE_PORTS; do ports+=(--port "$p"); done
common=(--interface "$LAB_APP_IF" "${ports[@]}")

# 1. Everyone, at once.
before=$(rcvbuf_errors)
TIMEFORMAT='%3U %3S'
{ time "$cli" search "${common[@]}" --format csv --expect "$expect" -v >"$LAB_DIR/search1.csv" 2>"$LAB_DIR/search1.err"; } 2>"$LAB_DIR/time1"
status=$?
after=$(rcvbuf_errors)
rows=$(($(wc -l <"$LAB_DIR/search1.csv") - 1))
unique=$(tail -n +2 "$LAB_DIR/search1.csv" | cut -d, -f2 | sort -u | wc -l)
check $((status != 0)) "search exits $status"
check $((rows != expect || unique != expect)) "listed $rows rows, $unique MACs, of $expect"
check $(([ -z "$before" ] || [ -z "$after" ] || ((after != before))) && echo 1 || echo 0) "kernel receive-buffer drops (RcvbufErrors): $((after - before))"
read -r user sys <"$LAB_DIR/time1"
echo "search: $(grep 'devices; first datagram' "$LAB_DIR/search1.err" | sed 's/^tavrel-cli: //'); CPU ${user} s user, ${sys} s system"

# 2. Move one device by its MAC, then find it at its new address.
old_ip=$(grep ",$target_mac," "$LAB_DIR/search1.csv" | cut -d, -f1)
"$cli" assign "${common[@]}" --mac "$target_mac" --ip "$new_ip" >"$LAB_DIR/assign.out" 2>"$LAB_DIR/assign.err"
status=$?
check $((status != 0)) "assign exits $status: $(cat "$LAB_DIR/assign.out" "$LAB_DIR/assign.err")"
check "$(grep -qx 'Success -- Device Programmed' "$LAB_DIR/assign.out"; echo $?)" "assign prints the success text"
"$cli" search "${common[@]}" --format json --expect "$expect" >"$LAB_DIR/search2.json" 2>"$LAB_DIR/search2.err"
status=$?
moved=$(grep "\"mac\":\"$target_mac\"" "$LAB_DIR/search2.json" | grep -o '"ip":"[0-9.]*"')
check $((status != 0)) "second search exits $status, $(wc -l <"$LAB_DIR/search2.json") devices"
check "$([ "$moved" = "\"ip\":\"$new_ip\"" ]; echo $?)" "$target_mac was at $old_ip, now $moved"

# 3. Nobody has this MAC.
"$cli" assign "${common[@]}" --mac "$unknown_mac" --ip 198.18.7.78 --timeout 2 >"$LAB_DIR/none.out" 2>"$LAB_DIR/none.err"
status=$?
check $((status != 1)) "assign to an unknown MAC exits $status"
check "$(grep -qx "No device with MAC $unknown_mac answered" "$LAB_DIR/none.out"; echo $?)" "it says: $(cat "$LAB_DIR/none.out")"
check "$([ ! -s "$LAB_DIR/none.err" ]; echo $?)" "and nothing on standard error"

exit $((failures != 0))
