#!/usr/bin/env bash
# Installs what Tamvirel needs, builds it and starts it on the current display; where there is no
# display to open, walks through a typical use on a private Xvfb instead and saves screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec build/tamvirel "$@"
fi
echo "run.sh: no X display to open (DISPLAY is ${DISPLAY:-not set}); walking through a typical" \
  "use on a private Xvfb instead, with screenshots in build/walkthrough/" >&2
exec bash scripts/walkthrough.sh build/tamvirel build/walkthrough
