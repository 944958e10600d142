# Drives a lab emulator through its command fifo (scripts/lab.sh gives their
# paths in LAB_*_CONTROLS and their output files in LAB_*_LOGS). Source it:
#
#   emu_command FIFO LOG COMMAND   writes COMMAND, waits for its answer line
#                                  in LOG and prints what it printed and the
#                                  answer; status 1 on "error ..." or no answer
#   emu_counter FIFO LOG KEY       prints one counter's value ("counters")
#
# The emulator answers the commands in order, one "ok ..." or "error ..."
# line each, so the answer to ours is the first one after those already there.

readonly EMU_ANSWER_TICKS=200 # of 50 ms: only a guard, the answer comes at once

emu_answers() {
    grep -c -E '^(ok|error) ' "$1"
}

emu_command() {
    local fifo=$1 log=$2 command=$3 before tick block
    before=$(emu_answers "$log")
    printf '%s\n' "$command" >"$fifo" || return 1
    for ((tick = 0; tick < EMU_ANSWER_TICKS; tick++)); do
        if (($(emu_answers "$log") > before)); then
            # The lines after the answer before ours, up to ours, less the
            # lines -v writes for each datagram.
            block=$(awk -v n="$before" '
                /^(ok|error) / { if (seen == n) { printf "%s", lines; print; exit } seen++; next }
                seen == n && !/^(listening|search from|assign from|ignored|move|reply to) / { lines = lines $0 "\n" }' "$log")
            printf '%s\n' "$block"
            [[ ${block##*$'\n'} == "ok "* ]]
            return
        fi
        sleep 0.05
    done
    echo "emu_command: no answer to '$command' in $log" >&2
    return 1
}

emu_counter() {
    local fifo=$1 log=$2 key=$3
    emu_command "$fifo" "$log" counters | sed -n "s/^counter $key //p" | tail -n 1
}
