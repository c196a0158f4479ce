#!/usr/bin/env bash
# Installs what the tests need, builds the sanitizer build (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and the libFuzzer target of the window line) in build-asan/, and runs
# every test once there through CTest: the unit and desktop tests, the fuzz target's replay of its
# corpus and a bounded fuzzing run, the format check of the tracked sources, and the Debian
# package's check (built from a build of its own with Debian's flags, installed, run and purged
# again). The last lines are CTest's summary. TAMVIREL_TEST_JOBS sets how many tests run at once.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

# -O1, as the sanitizers' own documentation advises for a usable speed: every check stays, and
# the CPU-bound tests take about half their time at -O0 (the order of random texts in one
# locale: 9 s against 17 s).
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1" \
    -DTAMVIREL_SANITIZE=ON -DTAMVIREL_FUZZ=ON -DTAMVIREL_BENCH=OFF >/dev/null || exit 1
cmake --build build-asan || exit 1

# Any sanitizer report ends the process with a failure, so the test that ran it fails.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The suppressions are read by every sanitized process, those that the Wayland tests run as their
# desktop's unprivileged user among them: a copy that user can read, wherever the tree is.
suppressions="$(mktemp --suffix=.supp)"
trap 'rm -f "$suppressions"' EXIT
cp tests/sanitizer/lsan.supp "$suppressions" && chmod 644 "$suppressions"
export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"

# Most tests wait on a desktop of their own more than they compute: two at a time on two cores,
# up to four where there are more.
cores=$(nproc)
jobs=${TAMVIREL_TEST_JOBS:-$((cores >= 8 ? 4 : cores >= 4 ? 3 : 2))}
echo "== every test, in the sanitizer build, $jobs at a time"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
