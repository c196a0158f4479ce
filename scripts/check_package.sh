#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh builds: its contents, lintian, its desktop
# entry and AppStream entry; then installs it with apt, lists and hides another program's window
# with the installed program on a private Xvfb, and purges it, checking that nothing of it stays.
# Installs and removes a package: needs root or sudo, and a machine where tamvirel is not
# installed. Usage: scripts/check_package.sh [tamvirel_*.deb]   (default: the one in build-deb/)
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "check_package.sh: $*" >&2
  exit 1
}

if [ $# -gt 0 ]; then
  deb=$1
else
  debs=(build-deb/tamvirel_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
    fail "no single package in build-deb/; run scripts/package.sh"
  deb=${debs[0]}
fi
deb=$(realpath "$deb")

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -q "$@"; }
# installed, config-files, not-installed; empty where dpkg has no record of the package.
package_status() { dpkg-query -W -f='${db:Status-Status}' tamvirel 2>/dev/null || true; }

work=$(mktemp -d)
installed_here=0
# The package is purged on the way out whatever failed, so that nothing else runs with it.
cleanup() {
  if [ "$installed_here" -eq 1 ] && [ -n "$(package_status)" ] &&
    [ "$(package_status)" != not-installed ]; then
    apt_get purge -y tamvirel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== the package: $deb"
dpkg-deb -x "$deb" "$work/root"
expected=(
  usr/bin/tamvirel
  usr/share/applications/tamvirel.desktop
  usr/share/icons/hicolor/scalable/apps/tamvirel.svg
  usr/share/metainfo/org.example.tamvirel.metainfo.xml
  usr/share/man/man1/tamvirel.1.gz
  usr/share/doc/tamvirel/copyright
  usr/share/doc/tamvirel/changelog.Debian.gz
)
for uuid in tamvirel@tamvirel.example tamvirel-shell43@tamvirel.example; do
  expected+=("usr/share/gnome-shell/extensions/$uuid/extension.js"
             "usr/share/gnome-shell/extensions/$uuid/metadata.json")
done
for size in 16 22 24 32 48 64 128 256; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/tamvirel.png")
done
for path in "${expected[@]}"; do
  [ -f "$work/root/$path" ] || fail "the package lacks /$path"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" == *libqt6widgets6* && "$depends" == *libxcb1* && "$depends" == *libx11-xcb1* &&
   "$depends" == *qt6-qpa-plugins* ]] ||
  fail "the dependencies lack the libraries the program links"

echo "== lintian"
# Fails on errors and warnings; the tags that stay are overridden in the package, with the reason.
# (Shown overridden tags count as failures to lintian: the verdict comes from a run without them.)
lintian --display-info --show-overrides "$deb" 2>&1 |
  grep -v '^running with root privileges is not recommended!$' || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian reports errors or warnings"

echo "== desktop-file-validate and appstreamcli validate"
report=$(desktop-file-validate "$work/root/usr/share/applications/tamvirel.desktop" 2>&1) ||
  fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.example.tamvirel.metainfo.xml" ||
  fail "appstreamcli validate failed"
# The AppStream entry together with the desktop entry it names, as the package installs them.
appstreamcli validate-tree --no-net "$work/root" || fail "appstreamcli validate-tree failed"

echo "== apt-get install"
status=$(package_status)
[ -z "$status" ] || [ "$status" = not-installed ] ||
  fail "tamvirel is already installed here ($status); remove it first, this check purges it"
installed_here=1
apt_get install -y "$deb" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log" >&2; fail "apt-get install failed"; }
[ "$(package_status)" = installed ] || fail "apt-get install left the package $(package_status)"
dpkg-query -L tamvirel >"$work/files"
grep -qx /usr/bin/tamvirel "$work/files" || fail "dpkg does not list /usr/bin/tamvirel"

echo "== the installed program"
# The menu starts the desktop entry's command: it must be the installed program.
command=$(sed -n 's/^Exec=//p' /usr/share/applications/tamvirel.desktop)
[ "$(command -v "$command")" = /usr/bin/tamvirel ] ||
  fail "the desktop entry's command '$command' is $(command -v "$command" || echo 'not found')"
set +e
message=$(env -u DISPLAY /usr/bin/tamvirel 2>&1)
code=$?
set -e
[ "$code" -eq 1 ] && [[ "$message" == *"cannot open the X display"* ]] ||
  fail "without a display it gave status $code and: $message"
# The first steps of a typical use with real clicks, on a private Xvfb under openbox: list the
# windows, select the line of an xlogo and hide it (checked to be unmapped), show it again.
bash scripts/walkthrough.sh /usr/bin/tamvirel "$work/walkthrough" ||
  fail "the installed program did not list, hide and show another program's window"

echo "== apt-get purge"
apt_get purge -y tamvirel >"$work/apt-purge.log" 2>&1 ||
  { cat "$work/apt-purge.log" >&2; fail "apt-get purge failed"; }
status=$(package_status)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "after the purge the package is $status"
installed_here=0
# Every file the package listed is gone; a directory may stay where another package owns it too
# or something else is still in it (dpkg removes the directories that it leaves empty).
left=0
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] &&
    { dpkg-query -S "$path" >/dev/null 2>&1 || [ -n "$(ls -A "$path")" ]; }; then
    continue
  fi
  echo "check_package.sh: left behind: $path" >&2
  left=1
done <"$work/files"
for path in /var/lib/dpkg/info/tamvirel.*; do
  [ -e "$path" ] && { echo "check_package.sh: left behind: $path" >&2; left=1; }
done
[ "$left" -eq 0 ] || fail "the purge left files of the package behind"
echo "installed, ran, and purged without a trace: $(wc -l <"$work/files") paths checked"
