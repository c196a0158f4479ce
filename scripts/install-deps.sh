#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tamvirel need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  # libraries
  qt6-base-dev libxcb1-dev libxcb-icccm4-dev libxcb-ewmh-dev libx11-dev libx11-xcb-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev jq
  # a private X desktop for the tests, and tools that drive and watch it
  xvfb openbox xdotool x11-apps x11-utils netpbm fonts-dejavu-core
  # a private D-Bus session and its accessibility bus, to read the program's windows as a
  # screen reader does
  dbus-daemon at-spi2-core
  # the Debian package: the PNG icons rendered from the SVG, Debian's build flags and
  # dpkg-shlibdeps, and the checks of the package and of its desktop entry and AppStream entry
  librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
