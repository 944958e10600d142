#!/usr/bin/env bash
# tavrel-cli sweeping a routed /16 that holds 1,024 devices, and a routed
# /24, at the rates given (default: 1000, the default rate, and 20000). Run
# it through the routed lab:
#
#   sudo scripts/lab.sh --emulator build-rel/tools/device/tavrel-device \
#       --routed-range 198.19.0.0/16 --routed-devices "--count 1024 --spread-seed 7" \
#       -- bash bench/sweep_bench.sh build-rel/src/cli/tavrel-cli [RATE...]
#
# Prints, per rate: the search's wall time from start to exit, the routed
# devices found, the requests sent and the rate reached while sending, and
# the program's CPU time and the answers the kernel dropped for want of room
# in the receive buffer (RcvbufErrors); then the same for one /24 of the
# range; last the
# floor: the same datagrams sent with nothing but sendmmsg, unpaced
# (send_floor_bench, beside tavrel-cli in the build).
set -uo pipefail
cli=${1:?usage: sweep_bench.sh TAVREL-CLI [RATE...]}
shift
rates=("$@")
((${#rates[@]})) || rates=(1000 20000)
[ -n "${LAB_ROUTED_RANGES:-}" ] || { echo "sweep_bench: run me through scripts/lab.sh --routed" >&2; exit 2; }
read -r -a ranges <<<"$LAB_ROUTED_RANGES"
read -r -a ports <<<"$LAB_ROUTED_PORTS"
range=${ranges[0]}
prefix=$(echo "$range" | cut -d. -f1-2).
TIMEFORMAT='%3R %3U %3S'

rcvbuf_errors() {
    awk '/^Udp:/ { if (!seen) { for (i = 1; i <= NF; i++) if ($i == "RcvbufErrors") col = i; seen = 1 } else { print $col; exit } }' /proc/net/snmp
}

one() { # one LABEL RANGE RATE
    local before
    before=$(rcvbuf_errors)
    { time "$cli" search --range "$2" --rate "$3" --port "${ports[0]}" --format csv -v \
        >"$LAB_DIR/bench.csv" 2>"$LAB_DIR/bench.err"; } 2>"$LAB_DIR/bench.time"
    read -r real user sys <"$LAB_DIR/bench.time"
    found=$(tail -n +2 "$LAB_DIR/bench.csv" | cut -d, -f1 | grep -c "^$prefix")
    sweep=$(sed -n 's/^tavrel-cli: sweep: //p' "$LAB_DIR/bench.err")
    echo "$1 at $3/s: ${real} s wall, $found routed devices found; $sweep; CPU ${user} s user + ${sys} s system;" \
        "RcvbufErrors $(($(rcvbuf_errors) - before))"
}

for rate in "${rates[@]}"; do
    one "$range" "$range" "$rate"
done
one "${prefix}7.0/24" "${prefix}7.0/24" 1000
"$(dirname "$cli")/../../bench/send_floor_bench" --range "$range" --port "${ports[0]}"
