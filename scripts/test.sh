#!/usr/bin/env bash
# Builds Levmark with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DLEVMARK_BUILD_TESTS=ON -DLEVMARK_BUILD_BENCH=ON -DLEVMARK_SANITIZE=ON >/dev/null
cmake --build build-test
cd build-test
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j "$(nproc)"
