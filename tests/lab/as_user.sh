#!/usr/bin/env bash
# Runs a lab command as the ordinary user nobody, without capabilities:
#   as_user.sh PROGRAM [ARGS...]    (inside scripts/lab.sh, as root)
# The program runs from a copy in the lab's scratch folder, since the build
# tree may sit where nobody cannot read (under /root, say); it gets a home
# and runtime folder of its own there.
set -euo pipefail
program=$1
shift
[ -n "${LAB_DIR:-}" ] || { echo "as_user: run me through scripts/lab.sh" >&2; exit 2; }
user=nobody
group=$(id -gn "$user")
chmod 755 "$LAB_DIR"
dir=$LAB_DIR/as-user
mkdir -p "$dir/home"
cp "$program" "$dir/"
chmod 755 "$dir"
chown "$user:$group" "$dir/home"
chmod 700 "$dir/home"
exec setpriv --reuid="$user" --regid="$group" --clear-groups --inh-caps=-all \
    env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/home" "$dir/$(basename "$program")" "$@"
