#!/usr/bin/env bash
# Installs what the tests need, builds everything, builds and checks the Debian package (installed,
# run and purged again), and runs every test through CTest: first in a clang build with
# AddressSanitizer, UndefinedBehaviorSanitizer and the fuzz targets, then in the normal build,
# whose CTest summary is the last line.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
bash scripts/build.sh || exit 1

# The package is purged again before the suites run, whether its check passed or not.
echo "== the Debian package"
bash scripts/package.sh && bash scripts/check_package.sh
package=$?

CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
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
echo "== tests in the sanitizer build"
ctest --test-dir build-asan --output-on-failure -j2
sanitized=$?
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

echo "== tests in the normal build"
ctest --test-dir build --output-on-failure -j2
normal=$?
[ "$package" -eq 0 ] && [ "$sanitized" -eq 0 ] && [ "$normal" -eq 0 ]
