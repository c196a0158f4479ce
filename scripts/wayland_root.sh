#!/usr/bin/env bash
# Builds, or reuses, a root of a newer Debian from which the tests run the current Wayland
# compositors, which Debian 12 ships in older versions only: trixie (KWin 6, GNOME Shell 48,
# sway 1.10, labwc 0.8) and sid (GNOME Shell 51).
#
#   bash scripts/wayland_root.sh [SUITE [ROOT]]  # SUITE: trixie (the default) or sid;
#                                                # ROOT: /var/lib/tamvirel-tests/SUITE by default
#
# A root is complete when its stamp (/.tamvirel-root) names this version of the script or a
# newer one, its suite and every package below; such a root is kept and reused at once.
# Anything else is built anew: debootstrap and apt-get into a folder beside ROOT, which is
# renamed to ROOT only once it is complete, so an interrupted build never leaves something that
# looks like a root. The packages it downloads are kept in /var/cache/tamvirel-tests/SUITE/,
# outside the root, so a rebuild takes them from there. The archive is the Debian mirror that
# this machine's own apt sources name for its release.
# Needs root (or sudo); without either it says so in one line and builds nothing, and the tests
# then skip the compositors of the root.
set -euo pipefail
source "$(dirname "$0")/lib/wayland_root.sh"

suite=${1:-trixie}
# Per suite: the version of what the tests find in the root, raised whenever that changes so
# that older roots are rebuilt (a root from a newer version is kept: it holds what this version
# puts there), and the packages.
apt_options=()
case $suite in
  trixie)
    script_version=1
    packages=(
      # the compositors, XWayland, and what their sessions need: a private session and system
      # bus, GSettings' backend for GNOME Shell
      kwin-wayland gnome-shell sway labwc xwayland
      dbus-daemon dconf-service dconf-gsettings-backend libglib2.0-bin
      # setcap, to take kwin_wayland's file capability away (below)
      libcap2-bin
      # xhost: the compositor's user lets the tests' other users into its XWayland
      x11-xserver-utils
    )
    ;;
  sid)
    script_version=1
    # GNOME Shell alone, with what its session needs, as in trixie's root.
    packages=(
      gnome-shell xwayland dbus-daemon dconf-service dconf-gsettings-backend libglib2.0-bin
      x11-xserver-utils
    )
    # A mirror's copy of sid may be older than its Release's Valid-Until; what it serves is
    # still checked against Debian's keys.
    apt_options=(-o Acquire::Check-Valid-Until=false)
    ;;
  *)
    echo "usage: $0 [trixie|sid [ROOT]]" >&2
    exit 2
    ;;
esac

root=${2:-/var/lib/tamvirel-tests/$suite}
cache=/var/cache/tamvirel-tests/$suite

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    exec sudo bash "$0" "$@"
  fi
  echo "Not building the root of Debian $suite (neither root nor sudo): the tests skip its" \
    "compositors."
  exit 0
fi

case $root in
  /*) ;;
  *)
    echo "The root must be an absolute path: $root" >&2
    exit 1
    ;;
esac
root=${root%/}
parent=$(dirname "$root")
stamp_of_this_build=$(printf 'script %s\nsuite %s\npackages %s\n' \
  "$script_version" "$suite" "${packages[*]}")

root_is_complete() {
  wayland_root_stamp_fits "$root/.tamvirel-root" "$script_version" "$suite" "${packages[@]}"
}

if root_is_complete; then
  echo "The root of Debian $suite is ready: $root"
  exit 0
fi

mkdir -p "$parent" "$cache/debs" "$cache/lists/partial"
# One build at a time, as they share the cache; a second caller waits, then finds the root the
# first one built.
exec {lock}>"$cache/.lock"
flock "$lock"
if root_is_complete; then
  echo "The root of Debian $suite is ready: $root"
  exit 0
fi

# The Debian archive among those the machine's apt sources name for its own release: the first
# that serves the suite (debootstrap then checks what it serves against Debian's keys).
debian_mirror() {
  local codename uri release
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  while read -r uri; do
    release=$(wget -q -T 30 -O - "${uri%/}/dists/$suite/Release" 2>/dev/null) || continue
    if grep -qx 'Origin: Debian' <<<"$release"; then
      echo "$uri"
      return 0
    fi
  done < <(wayland_root_mirror_candidates /etc/apt "$codename")
}

mirror=$(debian_mirror)
if [ -z "$mirror" ]; then
  echo "No Debian archive that this machine's apt sources name for its release serves Debian" \
    "$suite (or none answered): the root is not built." >&2
  exit 1
fi

# Removes what an earlier build left beside the root when it was interrupted or replaced. Its
# mounts lived in a mount namespace of their own and ended with it. A folder that something is
# still mounted below, or that a process still runs in (a compositor started from the replaced
# root), is left for a later run rather than deleted under it.
remove_leftover() {
  local dir=$1 proc link
  if awk -v d="$dir/" 'index($5 "/", d) == 1 { found = 1 } END { exit !found }' \
    /proc/self/mountinfo; then
    echo "Leaving $dir: something is still mounted below it." >&2
    return 0
  fi
  for proc in /proc/[0-9]*; do
    for link in "$proc/root" "$proc/cwd"; do
      case $(readlink "$link" 2>/dev/null)/ in
        "$dir"/*)
          echo "Leaving $dir until no process runs in it (${proc#/proc/} does)." >&2
          return 0
          ;;
      esac
    done
  done
  rm -rf --one-file-system "$dir"
}
for dir in "$root".build.* "$root".old.*; do
  [ -d "$dir" ] && remove_leftover "$dir"
done

started=$(date +%s)
cached_before=$(du -sb "$cache" | cut -f1)
build=$(mktemp -d "$root.build.XXXXXX")
chmod 755 "$build"
echo "Building the root of Debian $suite from $mirror into $root"

# debootstrap mounts /proc and /sys in the new root itself: in a mount namespace of its own,
# those mounts end with it, however it ends.
unshare --mount --propagation private \
  debootstrap --variant=minbase --cache-dir="$cache/debs" "$suite" "$build" "$mirror" \
  >"$build.log" 2>&1 || {
  tail -n 20 "$build.log" >&2
  echo "debootstrap failed; its log is $build.log" >&2
  exit 1
}

# No service starts inside the root while packages are installed. dpkg leaves out what the
# tests never read, and does not sync each file: a build that is cut short is thrown away.
printf '#!/bin/sh\nexit 101\n' >"$build/usr/sbin/policy-rc.d"
chmod 755 "$build/usr/sbin/policy-rc.d"
cat >"$build/etc/dpkg/dpkg.cfg.d/tamvirel-tests" <<'EOF'
path-exclude=/usr/share/doc/*
path-exclude=/usr/share/man/*
path-exclude=/usr/share/locale/*
path-include=/usr/share/locale/locale.alias
force-unsafe-io
EOF

# The second stage, in a mount namespace of its own: the kernel's file systems, and the cache
# of packages and package lists in place of the root's own. apt downloads as root here, so the
# cache outside holds no files of the root's _apt user.
unshare --mount --propagation private bash -euo pipefail -c '
  build=$1 cache=$2 apt_options=($3)
  shift 3
  mount --bind /proc "$build/proc"
  mount --bind /sys "$build/sys"
  mount --bind /dev "$build/dev"
  mount --bind /dev/pts "$build/dev/pts"
  mount --bind "$cache/debs" "$build/var/cache/apt/archives"
  mount --bind "$cache/lists" "$build/var/lib/apt/lists"
  apt=(chroot "$build" env DEBIAN_FRONTEND=noninteractive apt-get -q
    -o APT::Sandbox::User=root -o Acquire::Retries=3 "${apt_options[@]}")
  "${apt[@]}" update
  "${apt[@]}" install -y --no-install-recommends "$@"
  # Drops packages from the cache that the archive no longer has.
  "${apt[@]}" autoclean
' wayland-root "$build" "$cache" "${apt_options[*]}" "${packages[@]}" >>"$build.log" 2>&1 || {
  tail -n 20 "$build.log" >&2
  echo "Installing the compositors into the root failed; the log is $build.log" >&2
  exit 1
}

# KWin 6 is packaged with cap_sys_nice on kwin_wayland, which makes its main thread real-time
# beside the tests; the tests run it without.
if [ -x "$build/usr/bin/kwin_wayland" ] &&
  [ -n "$(chroot "$build" getcap /usr/bin/kwin_wayland)" ]; then
  chroot "$build" setcap -r /usr/bin/kwin_wayland
fi
rm -f "$build/usr/sbin/policy-rc.d"

printf '%s\n' "$stamp_of_this_build" >"$build/.tamvirel-root"
if [ -e "$root" ]; then
  old=$(mktemp -d "$root.old.XXXXXX")
  mv "$root" "$old/"
fi
mv "$build" "$root"
rm -f "$build.log"
[ -n "${old:-}" ] && remove_leftover "$old"

cached_after=$(du -sb "$cache" | cut -f1)
echo "The root of Debian $suite is ready: $root ($(($(date +%s) - started)) s," \
  "$(du -sh --one-file-system "$root" | cut -f1) on disk, the package cache grew by" \
  "$(((cached_after - cached_before) / 1000000)) MB)"
