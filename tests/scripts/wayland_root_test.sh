#!/usr/bin/env bash
# Checks the two decisions of scripts/wayland_root.sh that rest on files from outside: which
# archive of the machine's apt sources the root is built from, and whether a kept root is used.
#
#   bash tests/scripts/wayland_root_test.sh scripts/lib/wayland_root.sh
set -uo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect_mirrors NAME EXPECTED FILE=CONTENT...: the candidates for bookworm, one per line.
expect_mirrors() {
  local name=$1 expected=$2 spec got
  shift 2
  rm -rf "$work/apt"
  mkdir -p "$work/apt/sources.list.d"
  for spec in "$@"; do printf '%b' "${spec#*=}" >"$work/apt/${spec%%=*}"; done
  got=$(wayland_root_mirror_candidates "$work/apt" bookworm | paste -sd ' ')
  if [ "$got" != "$expected" ]; then
    echo "FAIL mirrors, $name: expected '$expected', got '$got'"
    failures=$((failures + 1))
  fi
}

expect_mirrors "one-line, options and comments" "https://mirror.example/debian/" \
  'sources.list=# deb http://commented.example/debian bookworm main\ndeb-src http://src.example/debian bookworm main\ndeb http://security.debian.org/debian-security bookworm-security main\ndeb [arch=amd64 signed-by=/k.gpg] https://mirror.example/debian/ bookworm main contrib # a note\n'
expect_mirrors "deb822, disabled stanza and continued URIs" \
  "http://second.example/debian http://third.example/debian" \
  'sources.list.d/debian.sources=Types: deb\nURIs: http://disabled.example/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n\n# a comment\ntypes: deb-src deb\nURIs: ftp://ftp.example/debian\n http://second.example/debian\n  http://third.example/debian\nSuites: bookworm bookworm-updates\nComponents: main\n'
expect_mirrors "vendors' archives for the same release" "http://deb.debian.org/debian" \
  'sources.list.d/docker.list=deb [arch=amd64] https://download.docker.com/linux/debian bookworm stable\n' \
  'sources.list.d/nodesource.sources=Types: deb\nURIs: https://deb.nodesource.com/node_20.x\nSuites: nodistro\nComponents: main\n' \
  'sources.list.d/z.sources=Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n'
expect_mirrors "sources.list first, each URI once" "http://a.example/debian http://b.example/debian" \
  'sources.list=deb http://a.example/debian bookworm main\n' \
  'sources.list.d/b.list=deb http://b.example/debian bookworm main\ndeb http://a.example/debian bookworm main\n'
expect_mirrors "no archive of the release, or files apt does not read" "" \
  'sources.list=deb cdrom:[Debian 12]/ bookworm main\ndeb http://old.example/debian bullseye main\ndeb http://x.example/debian bookworm\n' \
  'sources.list.d/debian.sources.disabled=Types: deb\nURIs: http://off.example/debian\nSuites: bookworm\nComponents: main\n'
expect_mirrors "a URI with a space or a quote is not taken" "" \
  "sources.list=deb [trusted=yes] http://a.example/\$(reboot) bookworm main\ndeb \"http://b.example/debian\" bookworm main\n"
expect_mirrors "no sources at all" ""

# expect_stamp NAME keep|rebuild CONTENT: for a script of version 2, suite trixie, packages a b.
expect_stamp() {
  local name=$1 expected=$2 got
  rm -f "$work/stamp"
  [ "$3" = "(none)" ] || printf '%b' "$3" >"$work/stamp"
  if wayland_root_stamp_fits "$work/stamp" 2 trixie a b; then got=keep; else got=rebuild; fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL stamp, $name: expected $expected, got $got"
    failures=$((failures + 1))
  fi
}

expect_stamp "this version" keep 'script 2\nsuite trixie\npackages a b\n'
expect_stamp "a newer version with more packages" keep 'script 10\nsuite trixie\npackages c b a\n'
expect_stamp "an older version" rebuild 'script 1\nsuite trixie\npackages a b\n'
expect_stamp "another suite" rebuild 'script 2\nsuite sid\npackages a b\n'
expect_stamp "a package missing" rebuild 'script 2\nsuite trixie\npackages a\n'
expect_stamp "a package only as part of a name" rebuild 'script 2\nsuite trixie\npackages a bb\n'
expect_stamp "no version" rebuild 'suite trixie\npackages a b\n'
expect_stamp "a version that is no number" rebuild 'script 2x\nsuite trixie\npackages a b\n'
expect_stamp "empty" rebuild ''
expect_stamp "no stamp" rebuild '(none)'

[ "$failures" -eq 0 ] && echo "all cases passed"
[ "$failures" -eq 0 ]
