#!/usr/bin/env bash
# tavrel-cli watch and assign --plan in the lab (run me through scripts/lab.sh).
#
#   cli_fleet_lab.sh CLI watch    four emulators of 256 devices: the first round
#                                 adds all 1,024 and then says synced; 10 taken
#                                 down are removed, exactly those, within
#                                 (misses + 1) intervals; a status change is one
#                                 changed naming status within one interval; one
#                                 brought back is added again
#   cli_fleet_lab.sh CLI loss     the same 1,024 with the lab's --lan-loss:
#                                 200 short rounds without a false removal
#   cli_fleet_lab.sh CLI memory   one emulator of 256 devices that come, go and
#                                 change all along: the resident set after 1,000
#                                 rounds within 1 MB of that after 10
#   cli_fleet_lab.sh CLI plan     one emulator of 256 devices: a plan made from
#                                 search's csv moves all 256 (found there after,
#                                 at most 30 s); again, all unchanged and no
#                                 AssignRequest; a plan with bad lines sends
#                                 nothing; a conflict; a dry run sends nothing
#
# Prints one line per check and the figures; exits 0 when all hold.
set -uo pipefail

cli=${1:?usage: cli_fleet_lab.sh PATH-TO-tavrel-cli watch|loss|memory|plan}
mode=${2:?usage: cli_fleet_lab.sh PATH-TO-tavrel-cli watch|loss|memory|plan}
[ -n "${LAB_APP_NS:-}" ] || { echo "cli_fleet_lab: run me through scripts/lab.sh; I broadcast" >&2; exit 2; }
# shellcheck source=emulator_control.sh
. "$(dirname "${BASH_SOURCE[0]}")/emulator_control.sh"

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# Waits until COMMAND succeeds, polling; only a guard against a hang.
wait_until() { # wait_until SECONDS COMMAND...
    local limit=$1 tick
    shift
    for ((tick = 0; tick < limit * 200; tick++)); do
        "$@" && return 0
        sleep 0.005
    done
    return 1
}
now() { date -u +%s.%3N; }
# Sends an emulator command, waits for its answer, and gives the time it was
# sent: the change takes effect after it, so a delay counted from it is never
# shorter than the real one.
command_at() { # command_at FIFO LOG COMMAND
    local before sent
    before=$(emu_answers "$2")
    sent=$(now)
    printf '%s\n' "$3" >"$1" || return 1
    answered() { (($(emu_answers "$2") > before)); }
    wait_until 10 answered "$@" || return 1
    echo "$sent"
}
# The time of the first event line of a kind for a MAC, after a line count, in seconds.
event_time() { # event_time FILE FROM-LINE EVENT MAC
    tail -n +"$(($2 + 1))" "$1" | grep "\"event\":\"$3\"" | grep "\"mac\":\"$4\"" | head -1 |
        sed 's/.*"time":"\([^"]*\)".*/\1/' | xargs -r -I{} date -u -d {} +%s.%3N
}
events() { # events FILE EVENT [FROM-LINE]
    tail -n +"$((${3:-0} + 1))" "$1" | grep -c "\"event\":\"$2\""
}
at_least() { # at_least FILE EVENT FROM-LINE COUNT
    (($(events "$1" "$2" "$3") >= $4))
}
lines() { wc -l <"$1"; }
# What a timer may fire late, a line take to be written and a command take
# through its fifo, beside a bound counted in intervals.
readonly SLACK=0.05
mac_of() { # mac_of EMULATOR-INDEX DEVICE-NUMBER (from 1): the lab's --mac-base 02:00:5e:00:0K:00 counting up
    printf '02:00:5e:00:%02x:%02x' $(($1 + 1)) $(($2 - 1))
}
within() { awk -v d="$1" -v limit="$2" 'BEGIN { exit !(d >= 0 && d <= limit) }'; }
resident_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

ports=()
for p in $LAB_DEVICE_PORTS; do ports+=(--port "$p"); done
common=(--interface "$LAB_APP_IF" "${ports[@]}")
read -r -a fifos <<<"$LAB_DEVICE_CONTROLS"
read -r -a logs <<<"$LAB_DEVICE_LOGS"
out=$LAB_DIR/watch.json
err=$LAB_DIR/watch.err
watch_pid=
start_watch() { # start_watch ARGS...
    "$cli" watch "${common[@]}" --format json -v "$@" >"$out" 2>"$err" &
    watch_pid=$!
}
stop_watch() {
    kill -TERM "$watch_pid" 2>/dev/null
    wait "$watch_pid"
    local status=$?
    check $((status != 0)) "the watch ends with status $status on SIGTERM"
    check "$(tail -c 1 "$out" | od -An -c | grep -q '\\n'; echo $?)" "its output ends with a whole line"
}
trap '[ -n "$watch_pid" ] && kill -TERM "$watch_pid" 2>/dev/null' EXIT

case $mode in
watch)
    interval=0.3 misses=3
    expect=$((256 * ${#fifos[@]}))
    start_watch --interval "$interval" --misses "$misses"
    wait_until 10 grep -q '"event":"synced"' "$out"
    synced_line=$(grep -n '"event":"synced"' "$out" | head -1 | cut -d: -f1)
    added=$(head -n $((synced_line - 1)) "$out" | grep -c '"event":"added"')
    check $((added != expect || synced_line != expect + 1)) "first round: $added added, then synced (line $synced_line)"
    check "$(grep -q "\"devices\":$expect," "$out"; echo $?)" "synced says $expect devices: $(sed -n "${synced_line}p" "$out")"

    # Ten taken down at once: removed after the misses, exactly those ten.
    # Half-way through a round, not just after its first answers, where the
    # bound is met with nothing to spare for a slow timer.
    sleep "$(awk -v i="$interval" 'BEGIN { print i / 2 }')"
    before=$(lines "$out")
    t=$(command_at "${fifos[1]}" "${logs[1]}" "down 1-10")
    wait_until 10 at_least "$out" removed "$before" 10
    sleep "$interval" # anything more that would come
    removed=$(events "$out" removed "$before")
    check $((removed != 10)) "10 down: $removed removed"
    slowest=0
    for n in $(seq 1 10); do
        at=$(event_time "$out" "$before" removed "$(mac_of 1 "$n")")
        [ -n "$at" ] || { check 1 "$(mac_of 1 "$n") was not removed"; continue; }
        slowest=$(awk -v a="$at" -v t="$t" -v s="$slowest" 'BEGIN { d = a - t; print (d > s ? d : s) }')
    done
    limit=$(awk -v i="$interval" -v m="$misses" 'BEGIN { print (m + 1) * i }')
    check "$(within "$slowest" "$(awk -v l="$limit" -v s="$SLACK" 'BEGIN { print l + s }')"; echo $?)" \
        "the last removal ${slowest} s after the command (at most $limit s, and ${SLACK} s for the timer and the fifo)"

    # A status byte changed.
    before=$(lines "$out")
    t=$(command_at "${fifos[2]}" "${logs[2]}" "status 20 77")
    wait_until 10 at_least "$out" changed "$before" 1
    sleep "$interval"
    changed=$(tail -n +$((before + 1)) "$out" | grep '"event":"changed"')
    check "$([ "$(printf '%s\n' "$changed" | grep -c .)" -eq 1 ] && printf '%s' "$changed" | grep -q "\"mac\":\"$(mac_of 2 20)\"" &&
        printf '%s' "$changed" | grep -q '"changed":\["status"\]' && printf '%s' "$changed" | grep -q '"status":77'; echo $?)" \
        "one changed, naming status: $(printf '%s' "$changed" | grep -o '"changed":[^]]*]')"
    at=$(event_time "$out" "$before" changed "$(mac_of 2 20)")
    delay=$(awk -v a="${at:-0}" -v t="$t" 'BEGIN { print a - t }')
    check "$(within "$delay" "$interval"; echo $?)" "seen ${delay} s after the command (at most $interval s)"

    # One back.
    before=$(lines "$out")
    t=$(command_at "${fifos[1]}" "${logs[1]}" "up 5")
    wait_until 10 at_least "$out" added "$before" 1
    sleep "$interval"
    back=$(event_time "$out" "$before" added "$(mac_of 1 5)")
    delay=$(awk -v a="${back:-0}" -v t="$t" 'BEGIN { print a - t }')
    check "$([ -n "$back" ] && [ "$(events "$out" added "$before")" -eq 1 ]; echo $?)" \
        "$(mac_of 1 5) brought back: added again, ${delay} s after the command"
    others=$(events "$out" removed "$before")
    check $((others != 0)) "no device removed meanwhile ($others)"
    stop_watch
    ;;

loss)
    interval=0.1 rounds=200 misses=3
    expect=$((256 * ${#fifos[@]}))
    start=$(now)
    start_watch --interval "$interval" --rounds "$rounds"
    wait "$watch_pid"
    status=$?
    watch_pid=
    took=$(awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.1f", a - b }')
    check $((status != 0)) "$rounds rounds of $interval s end with status $status after $took s"
    removed=$(events "$out" removed)
    added=$(events "$out" added)
    check $((removed != 0)) "with ${LAB_LAN_LOSS} % loss each way: $removed false removals"
    check $((added != expect)) "every device added once: $added of $expect"
    # How often a device was silent for a round, and what the lab dropped.
    # "tavrel-cli: round N: A devices answered (R answers), L listed"
    silent=$(awk '/: round [0-9]+: / && $3 != "1:" { s += $9 - $4 } END { print s + 0 }' "$err")
    answers=$(awk '/: round [0-9]+: / { sub(/\(/, "", $7); r += $7 } END { print r + 0 }' "$err")
    lost() { # lost NAMESPACE: the packets its loss rule dropped
        PATH=$PATH:/usr/sbin:/sbin ip netns exec "$1" nft list table inet tavrel_lab_loss 2>/dev/null |
            grep -o 'packets [0-9]*' | awk '{ s += $2 } END { print s + 0 }'
    }
    requests_lost=$(lost "$LAB_DEV_NS")
    answers_lost=$(lost "$LAB_APP_NS")
    drops=$((requests_lost + answers_lost))
    echo "figures: the lab dropped $requests_lost requests and $answers_lost answers;" \
        "$answers answers of $((expect * 2 * rounds)) asked for came;" \
        "$silent device-rounds without an answer over $rounds rounds, none $misses in a row"
    check $((drops == 0)) "the lab did drop packets ($drops)"
    ;;

memory)
    interval=0.02 rounds=1000
    # Under AddressSanitizer (the CI runs the suite so too) freed memory is
    # held back in a quarantine to catch its use, and the resident set grows
    # with every allocation made: the quarantine is switched off here, so that
    # memory that is freed is used again, as the program itself would.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0" start_watch --interval "$interval"
    # Devices that come, go and change all the while, so that every kind of
    # event keeps being made.
    (
        for ((i = 0; ; i++)); do
            emu_command "${fifos[0]}" "${logs[0]}" "down 1-20" >/dev/null || exit
            sleep 0.15
            emu_command "${fifos[0]}" "${logs[0]}" "status 30 $((i % 256))" >/dev/null || exit
            emu_command "${fifos[0]}" "${logs[0]}" "up 1-20" >/dev/null || exit
            sleep 0.15
        done
    ) &
    churn=$!
    wait_until 10 grep -q ': round 10: ' "$err"
    early=$(resident_kb "$watch_pid")
    wait_until 60 grep -q ": round $rounds: " "$err"
    late=$(resident_kb "$watch_pid")
    reached=$(grep -c ': round [0-9]*: ' "$err")
    kill "$churn" 2>/dev/null
    wait "$churn" 2>/dev/null
    growth=$((late - early))
    echo "figures: resident set ${early} kB after 10 rounds, ${late} kB after $reached rounds ($growth kB more);" \
        "$(events "$out" added) added, $(events "$out" removed) removed, $(events "$out" changed) changed"
    check $((reached < rounds)) "$reached rounds of $interval s"
    if ldd "$cli" 2>/dev/null | grep -q libasan; then
        # Built with AddressSanitizer: its allocator's own bookkeeping grows
        # the resident set whatever the program does; LeakSanitizer checks
        # this run for leaks instead (the watch's exit status below).
        echo "note the resident set is not held in a build with AddressSanitizer ($growth kB)"
    else
        check $((growth > 1024 || growth < -1024)) "the resident set after $reached rounds within 1024 kB of that after 10 ($growth kB)"
    fi
    stop_watch
    ;;

plan)
    fifo=${fifos[0]} log=${logs[0]}
    counter() { emu_counter "$fifo" "$log" "$1"; }
    "$cli" search "${common[@]}" --format csv --expect 256 >"$LAB_DIR/before.csv" 2>"$LAB_DIR/search.err"
    check $? "search lists the 256 devices: $(($(lines "$LAB_DIR/before.csv") - 1))"
    # The plan from search's csv: the ip column rewritten, the rest left as it is.
    awk -F, -v OFS=, 'NR == 1 { print; next } { n = NR - 2; $1 = "198.18." (20 + int(n / 200)) "." (10 + n % 200); print }' \
        "$LAB_DIR/before.csv" >"$LAB_DIR/plan.csv"
    assigns=$(counter assigns)
    start=$(now)
    "$cli" assign --plan "$LAB_DIR/plan.csv" "${common[@]}" --format csv >"$LAB_DIR/plan.out" 2>"$LAB_DIR/plan.err"
    status=$?
    took=$(awk -v a="$(now)" -v b="$start" 'BEGIN { printf "%.1f", a - b }')
    assigned=$(grep -c ',assigned,' "$LAB_DIR/plan.out")
    check $((status != 0)) "the plan of 256 ends with status $status $(cat "$LAB_DIR/plan.err")"
    check $((assigned != 256)) "$assigned assigned"
    check "$(within "$took" 30; echo $?)" "in $took s (at most 30 s)"
    echo "figures: plan of 256 devices: $took s, $(($(counter assigns) - assigns)) AssignRequests"
    "$cli" search "${common[@]}" --format csv --expect 256 >"$LAB_DIR/after.csv" 2>/dev/null
    check "$(diff <(tail -n +2 "$LAB_DIR/plan.csv" | cut -d, -f1,2 | sort) <(tail -n +2 "$LAB_DIR/after.csv" | cut -d, -f1,2 | sort) >/dev/null; echo $?)" \
        "a search after finds every device at its planned address"

    assigns=$(counter assigns)
    "$cli" assign --plan - "${common[@]}" --format json <"$LAB_DIR/plan.csv" >"$LAB_DIR/again.out" 2>"$LAB_DIR/again.err"
    status=$?
    unchanged=$(grep -c '"outcome":"unchanged"' "$LAB_DIR/again.out")
    sent=$(($(counter assigns) - assigns))
    check $((status != 0 || unchanged != 256)) "the same plan again (from standard input): status $status, $unchanged unchanged"
    check $((sent != 0)) "the emulator counts $sent AssignRequests for it"

    # Three bad lines among good ones: all reported, nothing sent.
    mac() { sed -n "$(($1 + 1))p" "$LAB_DIR/after.csv" | cut -d, -f2; }
    printf 'mac,ip,mask,gateway\n%s,198.18.30.1,,\n%s,198.18.30.1,,\n02:00:5e:00:01:zz,198.18.30.3,,\n%s,198.18.30.4,255.255.255.0,198.18.31.1\n%s,198.18.30.5,,\n' \
        "$(mac 1)" "$(mac 2)" "$(mac 3)" "$(mac 4)" >"$LAB_DIR/bad.csv"
    searches=$(counter searches)
    assigns=$(counter assigns)
    "$cli" assign --plan "$LAB_DIR/bad.csv" "${common[@]}" >"$LAB_DIR/bad.out" 2>"$LAB_DIR/bad.err"
    status=$?
    check $((status != 2)) "a plan with bad lines ends with status $status"
    for expected in "line 3: address 198.18.30.1 is also given on line 2" "line 4: invalid MAC address '02:00:5e:00:01:zz'" \
        "line 5: gateway 198.18.31.1 is outside the new subnet 198.18.30.4/255.255.255.0"; do
        check "$(grep -qF "$expected" "$LAB_DIR/bad.err"; echo $?)" "it says: $expected"
    done
    check "$([ "$(counter searches)" -eq "$searches" ] && [ "$(counter assigns)" -eq "$assigns" ] && [ ! -s "$LAB_DIR/bad.out" ]; echo $?)" \
        "and sends nothing, not even a search"

    # A new address another device holds.
    printf 'mac,ip\n%s,%s\n' "$(mac 1)" "$(sed -n 3p "$LAB_DIR/after.csv" | cut -d, -f1)" >"$LAB_DIR/conflict.csv"
    "$cli" assign --plan "$LAB_DIR/conflict.csv" "${common[@]}" --format csv >"$LAB_DIR/conflict.out" 2>&1
    status=$?
    check "$( ((status == 1)) && grep -q ",conflict,.*$(mac 2) answers at" "$LAB_DIR/conflict.out"; echo $?)" \
        "a row whose address $(mac 2) holds: status $status, $(tail -n 1 "$LAB_DIR/conflict.out" | cut -d, -f6,8)"
    check "$([ "$(counter assigns)" -eq "$assigns" ]; echo $?)" "and nothing sent to it"

    # Back where they were, in a dry run. The 256 addresses span two /24s
    # (198.18.1.255, 198.18.2.0 and .1 would be a broadcast, a network
    # address and their own default gateway there): one /16 for all.
    sed '1s/\r$/,mask,gateway\r/; 2,$s/\r$/,255.255.0.0,198.18.0.1\r/' "$LAB_DIR/before.csv" >"$LAB_DIR/back.csv"
    "$cli" assign --plan "$LAB_DIR/back.csv" "${common[@]}" --dry-run >"$LAB_DIR/dry.out" 2>&1
    status=$?
    would=$(grep -c ' would-assign ' "$LAB_DIR/dry.out")
    check $((status != 0 || would != 256)) "a dry run of the way back: status $status, $would would-assign"
    check "$([ "$(counter assigns)" -eq "$assigns" ]; echo $?)" "and no AssignRequest sent"
    ;;
*)
    echo "cli_fleet_lab: unknown mode '$mode' (watch, loss, memory or plan)" >&2
    exit 2
    ;;
esac

exit $((failures != 0))
