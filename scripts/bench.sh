#!/usr/bin/env bash
# Measures Levmark's speed and cost (docs/performance.md explains every figure):
#   - QBENCHMARK programs under callgrind: instructions per meter, clock and window
#     paint and per frame, beside Qwt's thermometer and analog clock in the same run;
#   - the whole program under Xvfb, fed by levmark-sim: CPU, peak memory, start time,
#     and at 720 frames a second a count of the frames it relays;
#   - frame-to-screen latency over 1,000 frames, without and with 32 clients reading
#     the status service's live stream, in turns;
#   - real time on the screen: the fall's rate read back from the pixels, alone and
#     beside four busy loops that outrank it (root only), and the lag of each new
#     second behind the wall clock;
#   - Levmark and the least Qt program that does its job (bench/minimalmeter.cpp),
#     in turns at idle and 50 frames a second: CPU, main-thread wake-ups and, under
#     callgrind, instructions a second.
# Builds its own RelWithDebInfo tree; never part of scripts/test.sh.
#   scripts/bench.sh [--out DIR] [--build DIR] [--seconds N] [--repeat N] [--frames N] [--only PARTS]
# PARTS: any of micro,program,latency,realtime,minimal, comma-separated (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
out=""
seconds=20
repeat=3
frames=1000
only=micro,program,latency,realtime,minimal
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --frames) frames=$2; shift 2 ;;
        --only) only=$2; shift 2 ;;
        *) echo "usage: scripts/bench.sh [--out DIR] [--build DIR] [--seconds N] [--repeat N] [--frames N] [--only PARTS]" >&2
           exit 2 ;;
    esac
done
out=${out:-bench-results/$(date +%Y%m%d-%H%M%S)}
wants() { [[ ",$only," == *",$1,"* ]]; }

scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLEVMARK_BUILD_BENCH=ON \
      -DLEVMARK_BUILD_TOOLS=ON -DLEVMARK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)

xvfb_pid=""
stop_display() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    xvfb_pid=""
}
trap stop_display EXIT

# An Xvfb screen of the given size on a free display; sets DISPLAY. A second argument
# is the server's niceness.
start_display() {
    local n=150
    while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
    nice -n "${2:-0}" Xvfb ":$n" -screen 0 "$1x24" -nolisten tcp -br >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.05
    done
    export DISPLAY=":$n"
}

export QT_QPA_PLATFORM=xcb

if wants micro; then
    start_display 1920x1080
    for bench in "$build"/bench/bench_*; do
        [ -f "$bench" ] && [ -x "$bench" ] || continue
        name=$(basename "$bench")
        echo "bench: $name under callgrind"
        # Callgrind leaves its files in the working folder.
        (cd "$out" && "$bench" -callgrind >"$out/$name.txt" 2>&1)
    done
    # The framer's rate is a wall-clock figure: the only one taken so.
    "$build/bench/bench_window" framerRate >"$out/bench_window-framerate.txt" 2>&1
    stop_display
fi

if wants latency; then
    for size in 986x580 1920x1080; do
        for clients in 0 32; do
            suffix=""
            [ "$clients" -eq 0 ] || suffix="-stream$clients"
            echo "bench: latency at $size, $frames frames, $clients stream clients"
            start_display "$size"
            "$build/bench/levmark-latency" --frames "$frames" --size "$size" --stream-clients "$clients" \
                --samples "$out/latency-$size$suffix.samples" >"$out/latency-$size$suffix.txt" 2>/dev/null
            stop_display
        done
    done
fi

if wants realtime; then
    # The server outranks the busy loops: what is measured is the program's own timing.
    for busy in 0 4; do
        if [ "$busy" -gt 0 ] && [ "$(id -u)" -ne 0 ]; then
            echo "bench: busy loops at niceness -10 need root; left out"
            continue
        fi
        echo "bench: real time on the screen, $busy busy loops beside it"
        start_display 986x580 -20
        "$build/bench/levmark-realtime" --busy "$busy" --busy-nice -10 --size 986x580 \
            >"$out/realtime-busy$busy.txt" 2>&1
        stop_display
    done
fi

if wants minimal; then
    echo "bench: Levmark and the minimal program in turns, idle and 50 frames a second"
    for turn in 1 2 3; do
        for program in levmark minimal; do
            flag=""
            [ "$program" = minimal ] && flag=--minimal
            python3 bench/harness.py --build "$build" --seconds "$seconds" --repeat 1 --sizes 986x580 \
                --loads idle,50 $flag --json "$out/side-$program-$turn.json"
            python3 bench/harness.py --build "$build" --seconds "$seconds" --repeat 1 --sizes 986x580 \
                --loads idle,50 $flag --callgrind --json "$out/side-$program-$turn-callgrind.json"
        done
    done
fi

if wants program; then
    echo "bench: the whole program, $seconds s a run, $repeat runs a load"
    python3 bench/harness.py --build "$build" --seconds "$seconds" --repeat "$repeat" --json "$out/program.json"
fi

rm -f "$out"/callgrind.out.*
python3 bench/summary.py "$out" | tee "$out/summary.md"
echo "bench: results in $out"
