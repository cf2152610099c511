#!/usr/bin/env bash
# ./dev.sh flash refuses what cannot be a Nano's port before it installs, builds or
# talks to anything.
set -uo pipefail
dev="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/plain-file"

failures=0
# expected status | expected text on stderr | arguments
check() {
    local status="$1" text="$2"
    shift 2
    local out rc
    out="$("$dev" flash "$@" 2>&1 >/dev/null)"
    rc=$?
    if [ "$rc" -ne "$status" ] || [[ "$out" != *"$text"* ]]; then
        echo "FAIL: flash $* gave status $rc and: $out (expected $status and: $text)"
        failures=$((failures + 1))
    fi
}

check 2 "Usage: ./dev.sh flash PORT"
check 2 "Usage: ./dev.sh flash PORT" --old-bootloader
check 2 "Unknown option: --baud" --baud /dev/ttyUSB0
check 2 "One port only" /dev/ttyUSB0 /dev/ttyUSB1
check 1 "No port $scratch/absent. Is the Nano plugged in?" "$scratch/absent"
check 1 "No port $scratch/absent" --old-bootloader "$scratch/absent"
check 1 "is not a serial port" "$scratch/plain-file"
check 1 "is not a serial port" "$scratch"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
