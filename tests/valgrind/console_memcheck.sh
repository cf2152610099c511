#!/usr/bin/env bash
# Runs Zelvo2 under valgrind's memcheck on the simulated board for a while,
# closes it with SIGTERM as logging out would, and fails on any memory
# error or any definitely or indirectly lost block.
#   tests/valgrind/console_memcheck.sh [BUILD_DIR] [SECONDS]   defaults: build, 30
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(realpath -m "${1:-$root/build}")
seconds=${2:-30}
work=$(mktemp -d)
trap 'kill "$board" 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/bin/zelvo-board" --link "$work/board" --log "$work/board.log" --noise 0 > "$work/board.out" &
board=$!
for _ in $(seq 50); do [ -L "$work/board" ] && break; sleep 0.1; done
printf '"%s"\n' "$work/board" > "$work/Zelvo.ini"

cd "$work"
QT_QPA_PLATFORM=offscreen valgrind --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite,indirect --error-exitcode=3 \
    --log-file="$work/memcheck.txt" "$build/bin/Zelvo2" 2>/dev/null &
console=$!
sleep "$seconds"
kill -TERM "$console"
status=0
wait "$console" || status=$?
cycles=$(grep -c ' 65$' "$work/board.log" || true)
grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost' "$work/memcheck.txt" || true
echo "cycles run under memcheck: $cycles; exit status: $status"
[ "$status" -eq 0 ] || { cat "$work/memcheck.txt"; exit 1; }
