#!/usr/bin/env bash
# Builds the Debian package from a Release build:
#   scripts/package.sh [build-folder]     (default build-release)
# and leaves levmark_<version>_<architecture>.deb in that folder. The build is dated
# by SOURCE_DATE_EPOCH, or when that is unset by the newest release in NEWS.md, so two
# builds of one commit give the same package (scripts/reproducible.sh checks it).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}

scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLEVMARK_BUILD_TESTS=OFF -DLEVMARK_BUILD_BENCH=OFF -DLEVMARK_SANITIZE=OFF >/dev/null
# What CMake found (cmake/news.cmake) dates every step: resources, manual pages, archives.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(cat "$build/source-date-epoch")}
export SOURCE_DATE_EPOCH
cmake --build "$build"
rm -f "$build"/levmark_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/levmark_*.deb)
# Debian's own check of the package, where it is installed (scripts/install-deps.sh --test).
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb"
fi
echo "$deb"
