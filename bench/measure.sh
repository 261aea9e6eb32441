#!/usr/bin/env bash
# A file's loudness, what it costs: CPU time (user + sys) of measuring a 10-minute stereo
# 24-bit WAV, the programs run in turns and the median of the rounds taken, for
#   - levmark-measure FILE (DIN peaks per channel and the loudness, on its own engine),
#   - ffmpeg -nostats -i FILE -af ebur128=peak=true -f null - (the tool people reach for),
#   - levmark-ebur128least FILE (bench/ebur128least.cpp: libsndfile into libebur128 with
#     the same modes, M|S|I|LRA|TRUE_PEAK, and nothing else),
#   - levmark-decodeonly FILE (libsndfile's decoding alone: the floor),
#   - with --old BUILD, that build's levmark-measure.
# Two kinds of material, written once by ffmpeg, at 48, 44.1 and 96 kHz:
#   programme  pink noise swept by 12 dB every 20 s with a low drum every 1.7 s, about
#              -23 LUFS with peaks near -3 dBTP;
#   hot        the same 18.5 dB louder through a limiter at -1 dBFS: about -9 LUFS, true
#              peaks above -1 dBTP.
# Besides the medians, the median of each round's ratio (neighbours in time share the
# machine's load); instructions under callgrind on the 48 kHz files' first 20 s, which the
# machine's load does not move; and the wall time of several files at once against one
# after another. docs/performance.md ("A file's loudness") has the figures.
# Builds its own Release tree; never part of scripts/test.sh.
#   bench/measure.sh [--out DIR] [--build DIR] [--old BUILD] [--rounds N] [--seconds N]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-measure
old=""
out=""
rounds=5
seconds=600
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        --old) old=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        *) echo "usage: bench/measure.sh [--out DIR] [--build DIR] [--old BUILD] [--rounds N] [--seconds N]" >&2
           exit 2 ;;
    esac
done
out=${out:-bench-results/measure-$(date +%Y%m%d-%H%M%S)}

scripts/install-deps.sh --bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEVMARK_BUILD_BENCH=ON \
      -DLEVMARK_BUILD_TOOLS=ON -DLEVMARK_BUILD_TESTS=OFF -DLEVMARK_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2 --target levmark-measure levmark-ebur128least levmark-decodeonly
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)
[ -z "$old" ] || old=$(cd "$old" && pwd)

# The material: programme first, the hot file made from it.
programme() { # rate file
    local noise="anoisesrc=colour=pink:sample_rate=$1:amplitude=0.25:duration=$seconds"
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$noise:seed=1" -f lavfi -i "$noise:seed=2" \
           -f lavfi -i "aevalsrc=0.95*sin(2*PI*110*t)*exp(-25*mod(t\,1.7)):s=$1:d=$seconds" \
           -filter_complex "[0][1]join=inputs=2:channel_layout=stereo,volume='0.6+0.4*sin(2*PI*t/20)':eval=frame[n];[2]aformat=channel_layouts=stereo[k];[n][k]amix=inputs=2:normalize=0,volume=-1dB" \
           -c:a pcm_s24le "$2"
}
hot() { # from to
    ffmpeg -nostdin -loglevel error -y -i "$1" -af "volume=18.5dB,alimiter=limit=0.89:level=false:attack=2:release=80" \
           -c:a pcm_s24le "$2"
}
materials=()
for rate in 48000 44100 96000; do
    programme "$rate" "$out/programme-$rate.wav"
    hot "$out/programme-$rate.wav" "$out/hot-$rate.wav"
    materials+=("programme-$rate" "hot-$rate")
done

names=(levmark-measure ffmpeg ebur128least decodeonly)
[ -z "$old" ] || names+=(old)
command_of() { # name file: sets cmd
    case $1 in
        levmark-measure) cmd=("$build/tools/measure/levmark-measure" "$2") ;;
        ffmpeg) cmd=(ffmpeg -nostdin -nostats -i "$2" -af ebur128=peak=true -f null -) ;;
        ebur128least) cmd=("$build/bench/levmark-ebur128least" "$2") ;;
        decodeonly) cmd=("$build/bench/levmark-decodeonly" "$2") ;;
        old) cmd=("$old/tools/measure/levmark-measure" "$2") ;;
    esac
}
run() { command_of "$@"; "${cmd[@]}"; }

# What each one reads, kept once beside the times.
for m in "${materials[@]}"; do
    for name in "${names[@]}"; do
        run "$name" "$out/$m.wav" >"$out/$m.$name.txt" 2>&1
    done
    sed -i -n '/Summary:/,$p' "$out/$m.ffmpeg.txt"
done

# User + system CPU seconds of one run.
cpu() { # name file
    command_of "$1" "$2"
    /usr/bin/time -f "%U %S" -o "$out/time.txt" "${cmd[@]}" >/dev/null 2>&1
    awk '{ printf "%.3f\n", $1 + $2 }' "$out/time.txt"
}

: >"$out/cpu.txt"
count=${#names[@]}
for round in $(seq "$rounds"); do
    for m in "${materials[@]}"; do
        # Each round starts with the next one, so none is always first after a pause.
        for k in $(seq 0 $((count - 1))); do
            name=${names[$(( (round + k) % count ))]}
            echo "$m $name $round $(cpu "$name" "$out/$m.wav")" | tee -a "$out/cpu.txt"
        done
    done
done

middle() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median() { awk -v m="$1" -v n="$2" '$1 == m && $2 == n { print $4 }' "$out/cpu.txt" | middle; }
# Each round's ratio of one program to another on one material, then their median.
ratio() {
    awk -v m="$1" -v a="$2" -v b="$3" '$1 == m && $2 == a { x[$3] = $4 } $1 == m && $2 == b { y[$3] = $4 }
        END { for (r in x) printf "%.3f\n", x[r] / y[r] }' "$out/cpu.txt" | middle
}

# Instructions, the same whatever else the machine does.
instructions() { # name file
    command_of "$1" "$2"
    valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$1.$(basename "$2" .wav)" "${cmd[@]}" \
             >/dev/null 2>"$out/callgrind.log"
    sed -n 's/^==[0-9]*== Collected : //p' "$out/callgrind.log" | tail -1
}

# Several files at once, against the same files one after another: wall seconds.
several=("$out"/*-44100.wav "$out"/*-96000.wav)
wall() {
    /usr/bin/time -f "%e" -o "$out/time.txt" "$@" >/dev/null 2>&1
    cat "$out/time.txt"
}
together=$(wall "$build/tools/measure/levmark-measure" "${several[@]}")
apart=0
for f in "${several[@]}"; do
    apart=$(awk -v a="$apart" -v b="$(wall "$build/tools/measure/levmark-measure" "$f")" 'BEGIN { print a + b }')
done

{
    echo "files: $seconds s, stereo, 24-bit; $rounds rounds in turns; CPU seconds (user + sys), median"
    printf "%-16s" material
    for name in "${names[@]}"; do printf " %15s" "$name"; done
    printf " %12s %12s\n" "measure/ffmpeg" "measure/least"
    for m in "${materials[@]}"; do
        printf "%-16s" "$m"
        for name in "${names[@]}"; do printf " %15s" "$(median "$m" "$name")"; done
        printf " %12s %12s" "$(ratio "$m" levmark-measure ffmpeg)" "$(ratio "$m" levmark-measure ebur128least)"
        [ -z "$old" ] || printf "   old/ffmpeg %s" "$(ratio "$m" old ffmpeg)"
        echo
    done
    echo "(ratios: the median of each round's ratio)"
    for m in programme-48000 hot-48000; do
        excerpt="$out/$m-20s.wav"
        ffmpeg -nostdin -loglevel error -y -i "$out/$m.wav" -t 20 -c:a pcm_s24le "$excerpt"
        line="instructions, first 20 s of $m:"
        for name in "${names[@]}"; do line+=" $name $(instructions "$name" "$excerpt")"; done
        echo "$line"
        rm -f "$excerpt"
    done
    echo "several files (${#several[@]}) in one levmark-measure: $together s wall; one after another: $apart s"
    for m in "${materials[@]}"; do
        echo "readings of $m:"
        sed 's/^/    /' "$out/$m.levmark-measure.txt"
        sed 's/^/    ebur128least: /' "$out/$m.ebur128least.txt"
    done
} | tee "$out/summary.txt"
rm -f "$out"/*.wav "$out/time.txt"
