#!/usr/bin/env bash
# Installs the Debian packages Levmark needs to build, run and test, if any are missing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev
    libsndfile1-dev libpng-dev
    fonts-dejavu-core fonts-dejavu-extra
    # xvfb-run, to start Levmark where there is no display
    xvfb xauth
    # manual pages from --help; the Debian package (cpack, dpkg-shlibdeps, file)
    help2man dpkg-dev file
)
if [ "${1:-}" = "--test" ]; then
    # Private network namespaces for the relay test.
    packages+=(iproute2 util-linux)
    # The install test checks the staged files as a distribution would.
    packages+=(desktop-file-utils appstream man-db)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
