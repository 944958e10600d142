#!/usr/bin/env bash
# A batch fresh from the box re-addressed in one run: N devices (default 64),
# each in a namespace of its own with its own MAC, all at 192.168.1.100, in
# the commissioning lab (scripts/lab.sh --commission N); tavrel-cli assign
# --plan, as an ordinary user in the rights helper's group (a copy of the
# helper installed as the package does: root:GROUP 0750, cap_net_raw=p),
# gives each its own address and verifies it there. Run as root:
#
#   sudo bash bench/commission_plan_bench.sh [--rounds R] [N]
#
# Prints per round the plan's wall time (its search, the frames, the answers
# and the verifying search) and how many rows were assigned, then the median
# of the rounds. The goal: 64 devices in at most 10 s.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/${BUILD_DIR:-build}
rounds=3
count=64
while (($#)); do
    case $1 in
    --rounds) rounds=$2; shift 2 ;;
    *) count=$1; shift ;;
    esac
done
[ "$(id -u)" -eq 0 ] || { echo "commission_plan_bench: run me as root (network namespaces)" >&2; exit 2; }

if [ -z "${LAB_GATEWAY_NS:-}" ]; then
    # Outside the lab: a fresh lab per round, this script inside it.
    for ((r = 1; r <= rounds; r++)); do
        bash "$root/scripts/lab.sh" --emulator "$build/tools/device/tavrel-device" --commission "$count" \
            -- bash "${BASH_SOURCE[0]}" "$count" | tee -a "${TMPDIR:-/tmp}/commission_plan_bench.$$"
    done
    median=$(awk '/^plan of / { print $5 }' "${TMPDIR:-/tmp}/commission_plan_bench.$$" | sort -n |
        awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    rm -f "${TMPDIR:-/tmp}/commission_plan_bench.$$"
    echo "median of $rounds rounds: a plan of $count devices sharing one address re-addressed and verified in $median s (goal: at most 10 s for 64)"
    exit 0
fi

# Inside the lab: one round.
read -r -a macs <<<"$LAB_DEVICE_MACS"
group=tavrel-bench-$$
groupadd --system "$group" || exit 2
trap 'groupdel "$group"' EXIT
dir=$LAB_DIR/bench
mkdir -p "$dir"
chmod 755 "$LAB_DIR" "$dir"
install -o root -g "$group" -m 0750 "$build/src/netprep/tavrel-netprep" "$dir/tavrel-netprep"
setcap cap_net_raw=p "$dir/tavrel-netprep" || exit 2
install -m 0755 "$build/src/cli/tavrel-cli" "$dir/tavrel-cli"
{
    echo mac,ip
    for ((k = 0; k < ${#macs[@]}; k++)); do echo "${macs[$k]},198.19.130.$((k + 100)),255.255.255.0,198.19.130.1"; done
} >"$dir/plan.csv"
chmod 644 "$dir/plan.csv"
start=$(date +%s%N)
setpriv --reuid=nobody --regid="$(id -gn nobody)" --groups="$group" --inh-caps=-all \
    env HOME="$dir" TAVREL_NETPREP="$dir/tavrel-netprep" "$dir/tavrel-cli" assign --plan "$dir/plan.csv" --format csv \
    >"$dir/report.csv" 2>"$dir/report.err"
status=$?
end=$(date +%s%N)
assigned=$(grep -c ',assigned,' "$dir/report.csv")
seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e9 }')
echo "plan of ${#macs[@]} devices: $seconds s, $assigned assigned, status $status"
[ "$status" -eq 0 ] || head -5 "$dir/report.err" >&2
