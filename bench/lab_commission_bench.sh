#!/usr/bin/env bash
# How long the commissioning lab takes to come up and to go, with N device
# namespaces (default 64), each round a fresh lab; run as root:
#
#   sudo bash bench/lab_commission_bench.sh [--emulator PATH] [--rounds R] [N...]
#
# Prints per N and round: "up" from the start of scripts/lab.sh to the start
# of its command (namespaces, bridge, addresses, counters, every emulator
# listening), "down" from the command's end to the lab's exit (emulators
# stopped, namespaces removed), and how many emulators said they listen;
# then the median of the rounds.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
emulator=${TAVREL_DEVICE:-$root/${BUILD_DIR:-build}/tools/device/tavrel-device}
rounds=3
counts=()
while (($#)); do
    case $1 in
    --emulator) emulator=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) counts+=("$1"); shift ;;
    esac
done
((${#counts[@]})) || counts=(64)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavrel-labbench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for n in "${counts[@]}"; do
    : >"$scratch/up" && : >"$scratch/down"
    for ((round = 1; round <= rounds; round++)); do
        start=$(now_ms)
        bash "$root/scripts/lab.sh" --emulator "$emulator" --commission "$n" -- sh -c '
            date +%s%N >"$0/started"
            for log in $LAB_DEVICE_LOGS; do grep -m1 "^listening " "$log"; done | wc -l >"$0/listening"
            date +%s%N >"$0/ended"' "$scratch" >"$scratch/lab.out" 2>&1 || {
            echo "lab_commission_bench: the lab of $n failed:" >&2
            tail -20 "$scratch/lab.out" >&2
            exit 1
        }
        stop=$(now_ms)
        up=$(($(cat "$scratch/started") / 1000000 - start))
        down=$((stop - $(cat "$scratch/ended") / 1000000))
        echo "$up" >>"$scratch/up"
        echo "$down" >>"$scratch/down"
        printf 'devices %d round %d: up %d ms, down %d ms, %d emulators listening\n' \
            "$n" "$round" "$up" "$down" "$(cat "$scratch/listening")"
    done
    printf 'devices %d: median up %d ms, down %d ms (of %d rounds)\n' \
        "$n" "$(median <"$scratch/up")" "$(median <"$scratch/down")" "$rounds"
done
