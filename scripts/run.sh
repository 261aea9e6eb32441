#!/usr/bin/env bash
# Builds Levmark and starts it.
#   scripts/run.sh          start Levmark with your own settings
#   scripts/run.sh --demo   start the console simulator on a pseudo-terminal and a
#                           Levmark that reads it, with throwaway settings
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
case "${1:-}" in
    --demo) demo=1 ;;
    "") ;;
    *) echo "usage: scripts/run.sh [--demo]" >&2; exit 2 ;;
esac

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: Levmark is built in build/; to run it anyway, use a virtual display: xvfb-run -a bash scripts/run.sh${1:+ $1}" >&2
    exit 1
fi

if [ $demo -eq 0 ]; then
    exec build/levmark
fi
exec scripts/demo.sh build
