#!/usr/bin/env bash
# The window's saved list against tavrel-cli's output for the same devices
# (run me through scripts/lab.sh, its emulator with --fixed-uptime so that
# every search gets the same bytes):
#   1. device 3 is renamed to a name with a byte above 0x7F and a comma;
#   2. the window searches, sorts by the left column and saves the list as
#      csv and as JSON Lines (Save List As);
#   3. tavrel-cli searches the same devices, sorted the same way, as csv and json;
#   4. the files are the same bytes.
#   save_compare.sh LAB_APP_SEARCH TAVREL_CLI EXPECT
set -uo pipefail
window=${1:?usage: save_compare.sh LAB_APP_SEARCH TAVREL_CLI EXPECT}
cli=${2:?}
expect=${3:?}
[ -n "${LAB_APP_NS:-}" ] || { echo "save_compare: run me through scripts/lab.sh; I broadcast" >&2; exit 2; }
source "$(dirname "$0")/emulator_control.sh"

# shellcheck source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

read -r control _ <<<"$LAB_DEVICE_CONTROLS"
read -r log _ <<<"$LAB_DEVICE_LOGS"
emu_command "$control" "$log" $'name 3 Nord\xe9 pump, west' >/dev/null
check $? "device 3 renamed"

"$window" --expect "$expect" --sort-left --save-csv "$LAB_DIR/window.csv" --save-json "$LAB_DIR/window.jsonl"
check $? "the window searched and saved"
for format in csv json; do
    "$cli" search --port "$LAB_DEVICE_PORT" --format "$format" --sort left --expect "$expect" \
        >"$LAB_DIR/cli.$format" 2>"$LAB_DIR/cli.$format.err"
    check $? "tavrel-cli search --format $format: $(cat "$LAB_DIR/cli.$format.err")"
done
for pair in "window.csv cli.csv" "window.jsonl cli.json"; do
    read -r ours theirs <<<"$pair"
    if cmp "$LAB_DIR/$ours" "$LAB_DIR/$theirs"; then
        check 0 "$ours is the same $(wc -c <"$LAB_DIR/$ours") bytes as tavrel-cli's $theirs"
    else
        check 1 "$ours differs from tavrel-cli's $theirs"
        diff "$LAB_DIR/$ours" "$LAB_DIR/$theirs" | head -20
    fi
done
lines=$(wc -l <"$LAB_DIR/window.jsonl")
check $((lines != expect)) "$lines devices saved"
check "$(grep -c 'Nord' "$LAB_DIR/window.csv" | grep -qx 1; echo $?)" "the renamed device is in the csv: $(grep -a 'Nord' "$LAB_DIR/window.csv")"
exit $((failures != 0))
