#!/usr/bin/env bash
# Checks that every tracked C and C++ source is formatted as .clang-format says; prints what
# clang-format would change and fails where it would change anything. Format with
# `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
