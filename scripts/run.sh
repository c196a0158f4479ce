#!/usr/bin/env bash
# Installs what Tamvirel needs, builds it and starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec build/tamvirel "$@"
