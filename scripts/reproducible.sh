#!/usr/bin/env bash
# Builds the Debian package twice from this checkout, in two build folders one after
# the other, and checks that the two are the same byte for byte:
#   scripts/reproducible.sh [folder-prefix]     (default build-repro)
# Slow (two Release builds); run it before a release, not with the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${1:-build-repro}

rm -rf "$prefix-1" "$prefix-2"
first=$(scripts/package.sh "$prefix-1" | tail -n 1)
second=$(scripts/package.sh "$prefix-2" | tail -n 1)
if cmp "$first" "$second"; then
    echo "the same: $first and $second ($(sha256sum <"$first" | cut -d' ' -f1))"
else
    echo "they differ: $first and $second" >&2
    if command -v diffoscope >/dev/null; then
        diffoscope "$first" "$second" >&2 || true
    fi
    exit 1
fi
