#!/usr/bin/env bash
# Plays the console on a pseudo-terminal and starts Levmark reading it, with settings
# in a throwaway folder: your own settings are never read or written.
#   scripts/demo.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

demo_home=$(mktemp -d "${TMPDIR:-/tmp}/levmark-demo.XXXXXX")
sim_out="$demo_home/sim.out"
cleanup() {
    [ -n "${sim_pid:-}" ] && kill "$sim_pid" 2>/dev/null || true
    rm -rf "$demo_home"
}
trap cleanup EXIT

"$build/tools/sim/levmark-sim" --pty >"$sim_out" &
sim_pid=$!

pty=""
for _ in $(seq 50); do
    pty=$(sed -n 's/^levmark-sim: pseudo-terminal //p' "$sim_out")
    [ -n "$pty" ] && break
    sleep 0.1
done
if [ -z "$pty" ]; then
    echo "demo: the console simulator did not start" >&2
    exit 1
fi

mkdir -p "$demo_home/config/Havrel Elvont B.V."
printf '[General]\nserialport=%s\n' "$pty" >"$demo_home/config/Havrel Elvont B.V./Levmark.conf"
echo "demo: Levmark reads the simulated console on $pty"
XDG_CONFIG_HOME="$demo_home/config" "$build/levmark"
