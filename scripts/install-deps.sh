#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Tamvirel need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain, and the formatter that the tests check the sources with
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config clang-format git
  # libraries
  qt6-base-dev libxcb1-dev libx11-dev libx11-xcb-dev
  # the native Wayland backends: sd-bus for KWin's scripting interface and GNOME Shell's extension, JSON for sway's IPC
  # replies and KWin scripts' reports, the wlr toplevel protocol's client code
  # (wayland-scanner); Qt's Wayland platform, on which the program runs where there is no X display
  libsystemd-dev nlohmann-json3-dev libwayland-dev libwayland-bin qt6-wayland
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev jq
  # a private X desktop for the tests, and tools that drive and watch it
  xvfb openbox xdotool x11-apps x11-utils netpbm fonts-dejavu-core
  # the other window managers the tests run under, and real clients of three toolkits
  twm fluxbox jwm herbstluftwm i3-wm metacity xterm tk python3-gi gir1.2-gtk-3.0
  # LXQt's panel, whose taskbar the tests read over AT-SPI under openbox
  lxqt-panel
  # the managers of three desktop sessions, with the settings daemons and panels those run
  # beside them: XFCE's xfwm4, MATE's marco, KDE Plasma's KWin on X11 (its plasmashell, with
  # over 200 packages, is left out)
  xfwm4 xfce4-settings xfce4-panel marco mate-settings-daemon mate-panel kwin-x11
  # what the benchmark measures the listing against: a command-line lister of windows
  wmctrl
  # the benchmark's instruction counts, which do not depend on the machine's load (callgrind)
  valgrind
  # the Wayland test desktops: Debian 12's compositors (headless), their XWayland, native Qt 6
  # windows, the taskbar protocols' XML and the client library they are read with, and the
  # session bus that the tests call GNOME Shell on
  kwin-wayland gnome-shell sway xwayland qt6-wayland x11-xserver-utils plasma-wayland-protocols
  libsystemd-dev
  # the locales that titles are decoded and lines sorted in
  locales
  # a private D-Bus session and its accessibility bus, to read the program's windows as a
  # screen reader does
  dbus-daemon at-spi2-core
  # the Debian package: the PNG icons rendered from the SVG, Debian's build flags and
  # dpkg-shlibdeps, and the checks of the package and of its desktop entry and AppStream entry
  librsvg2-bin dpkg-dev file lintian desktop-file-utils appstream
  # the root of a newer Debian that the current Wayland compositors run from
  # (scripts/wayland_root.sh)
  debootstrap
)

# Generates the UTF-8 locales of our users that the tests and benchmarks run in, and those the
# order of the list is checked in against their collation.
generate_locales() {
  for locale in hu_HU en_US de_DE fr_FR tr_TR; do
    locale -a 2>/dev/null | grep -qx "${locale}.utf8" ||
      $sudo localedef -i "$locale" -c -f UTF-8 "${locale}.UTF-8"
  done
}

# The unprivileged user that the Wayland test desktops run as (sway refuses root, and a
# compositor should not have it): a system account without a home or a login shell.
create_test_user() {
  id -u tamvirel-test >/dev/null 2>&1 ||
    $sudo useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin tamvirel-test
}

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=900 update
  $sudo apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
fi
generate_locales
create_test_user
# Without a root (no archive to reach, say) the tests skip the compositors it holds, and
# everything else still runs.
for suite in trixie sid; do
  bash "$(dirname "$0")/wayland_root.sh" "$suite" ||
    echo "The root of Debian $suite could not be built (see above): the tests skip its compositors."
done
