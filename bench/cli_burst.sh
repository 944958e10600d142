#!/usr/bin/env bash
# tavrel-cli against a burst of replies, beside the bare receive-and-parse
# loop over the same devices. Run it through the lab with 1,024 devices:
#
#   sudo scripts/lab.sh \
#       --devices "--count 256 --mac-base 02:00:5e:00:01:00 --ip-base 198.18.1.10" \
#       --devices "--count 256 --mac-base 02:00:5e:00:02:00 --ip-base 198.18.2.10" \
#       --devices "--count 256 --mac-base 02:00:5e:00:03:00 --ip-base 198.18.3.10" \
#       --devices "--count 256 --mac-base 02:00:5e:00:04:00 --ip-base 198.18.4.10" \
#       -- bash bench/cli_burst.sh build-rel/src/cli/tavrel-cli build-rel/bench/reply_loop_bench [ROUNDS]
#
# Prints, per round: the program's time from the first reply to the last
# device printed (JSON lines to /dev/null) and its CPU time for the whole
# run (start-up included), then the bare loop's figures.
set -uo pipefail
cli=${1:?usage: cli_burst.sh TAVREL-CLI REPLY-LOOP-BENCH [ROUNDS]}
loop=${2:?usage: cli_burst.sh TAVREL-CLI REPLY-LOOP-BENCH [ROUNDS]}
rounds=${3:-5}
[ -n "${LAB_APP_NS:-}" ] || { echo "cli_burst: run me through scripts/lab.sh" >&2; exit 2; }
ports=()
loop_ports=()
expect=0
for p in $LAB_DEVICE_PORTS; do
    ports+=(--port "$p")
    loop_ports+=(--port "$p")
done
expect=${EXPECT:-1024}
TIMEFORMAT='%3U %3S'
for ((r = 1; r <= rounds; r++)); do
    { time "$cli" search --interface "$LAB_APP_IF" "${ports[@]}" --format json --expect "$expect" -v \
        >/dev/null 2>"$LAB_DIR/cli.err"; } 2>"$LAB_DIR/cli.time"
    read -r user sys <"$LAB_DIR/cli.time"
    echo "tavrel-cli round $r: $(grep 'devices; first' "$LAB_DIR/cli.err" | sed 's/^tavrel-cli: //'); CPU ${user} s user + ${sys} s system"
    echo "            round $r: $("$loop" --broadcast "$LAB_BROADCAST" "${loop_ports[@]}" --expect "$expect")"
done
