#!/usr/bin/env bash
# Runs one command inside the root of the newer Debian (scripts/wayland_root.sh) as an
# unprivileged user, with the host's kernel file systems and its /tmp, so that a compositor
# started here and the tests' clients on the host share the runtime directory and X's sockets
# and lock files.
#
#   bash scripts/in_wayland_root.sh ROOT UID:GID COMMAND [ARG...]
#
# Needs root. The mounts live in a mount namespace of their own (private, so nothing propagates
# to or from the host) and end with its last process, however it ends: nothing is left to
# unmount. The command keeps this script's process id (each step execs the next) and its
# environment, so the caller can end it by that pid and give it XDG_RUNTIME_DIR and the rest.
set -euo pipefail
# mount, unshare and chroot, where a caller's narrow PATH lacks the system folders.
PATH=$PATH:/usr/sbin:/usr/bin:/sbin:/bin

if [ $# -lt 3 ]; then
  echo "usage: $0 ROOT UID:GID COMMAND [ARG...]" >&2
  exit 2
fi
root=$1 user=$2
shift 2
if [ ! -f "$root/.tamvirel-root" ]; then
  echo "No complete root at $root (scripts/wayland_root.sh builds it)." >&2
  exit 1
fi
if [[ ! $user =~ ^[0-9]+:[0-9]+$ ]] || [ "${user%%:*}" -eq 0 ]; then
  echo "The user must be given as UID:GID by number, and not be root: $user" >&2
  exit 2
fi

exec unshare --mount --propagation private bash -euo pipefail -c '
  root=$1 user=$2
  shift 2
  for dir in /proc /sys /dev /dev/pts /dev/shm /tmp; do
    mount --bind "$dir" "$root$dir"
  done
  # The users and groups of the host: XWayland admits local clients by user name (si:localuser),
  # which it looks up for its own user too, so that user needs the same name on both sides.
  for file in /etc/passwd /etc/group; do
    mount --bind "$file" "$root$file"
    mount -o remount,bind,ro "$root$file"
  done
  exec chroot --userspec="$user" --groups="${user#*:}" "$root" "$@"
' in-wayland-root "$root" "$user" "$@"
