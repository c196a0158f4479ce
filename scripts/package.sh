#!/usr/bin/env bash
# Builds the Debian package tamvirel_<version>-<release>_<arch>.deb in build-deb/ with CPack, from
# a build with Debian's compiler and linker flags (dpkg-buildflags, every hardening feature on),
# and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The flags a Debian package is built with; CMake reads no CPPFLAGS, so they go with CXXFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

# The build type None adds nothing to those flags; the package needs neither tests nor benchmarks.
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DBUILD_TESTING=OFF -DTAMVIREL_BENCH=OFF -DTAMVIREL_DEB=ON >/dev/null
cmake --build build-deb
rm -f build-deb/tamvirel_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
ls build-deb/tamvirel_*.deb
