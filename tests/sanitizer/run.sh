#!/usr/bin/env bash
# Builds the whole tree with AddressSanitizer and UndefinedBehaviorSanitizer
# (ZELVO_SANITIZE) and runs the test suite under them. Exits non-zero when the
# build or a test fails, or on any sanitizer report, including one from a
# program that a test started (the simulated board, the consoles).
#
#   tests/sanitizer/run.sh [BUILD_DIR]      default BUILD_DIR: build-asan at the top of the tree
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath -m "${1:-$root/build-asan}")

cmake -S "$root" -B "$build" -DZELVO_SANITIZE=ON -DZELVO_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)"

# Reports go to files rather than to stderr: a program started in the background
# has no stderr that anyone reads.
logs="$build/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$logs/ubsan"
if [[ -f $here/lsan.supp ]]; then
    # Only findings make a report: the count of suppressed leaks is no finding.
    export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0:log_path=$logs/asan"
fi

status=0
(cd "$build" && ctest --output-on-failure --timeout 300 --parallel "$(nproc)") || status=$?

reports=$(find "$logs" -type f | sort)
if [[ -n $reports ]]; then
    for report in $reports; do
        echo "=== sanitizer report: $report"
        cat "$report"
    done
    status=1
fi
if [[ $status -ne 0 ]]; then
    echo "sanitizer suite: FAILED" >&2
else
    echo "sanitizer suite: clean"
fi
exit "$status"
