#!/usr/bin/env bash
# ./dev.sh flash: what it refuses before it installs, builds or talks to
# anything, and how it runs avrdude, seen through a stand-in avrdude that logs
# its arguments and answers at one bootloader speed or none.
#   check_flash_arguments.sh DEV_SH [ZELVO_BOARD]   (the board gives a pseudo-terminal)
set -uo pipefail
dev="$1"
board="${2:-}"
scratch="$(mktemp -d)"
# shellcheck disable=SC2317
cleanup() {
    [ -f "$scratch/board.pid" ] && "$board" --stop --pid-file "$scratch/board.pid" > /dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT
touch "$scratch/plain-file" "$scratch/firmware.hex"

# The stand-in: logs one line per run, answers at $ANSWER_AT baud.
mkdir "$scratch/bin"
cat > "$scratch/bin/avrdude" << 'STANDIN'
#!/usr/bin/env bash
baud=none
while [ $# -gt 0 ]; do
    case "$1" in
        -b) baud="$2"; shift ;;
        -x) extended+=" $2"; shift ;;
        -P) port="$2"; shift ;;
    esac
    shift
done
echo "baud=$baud port=$port x=${extended# }" >> "$AVRDUDE_LOG"
[ "$baud" = "${ANSWER_AT:-none}" ] && exit 0
echo "avrdude: stk500_getsync() attempt 1 of 1: not in sync: resp=0x00" >&2
exit 1
STANDIN
chmod +x "$scratch/bin/avrdude"

failures=0
# expected status | expected text in the output | arguments
check() {
    local status="$1" text="$2"
    shift 2
    local out rc
    rm -f "$scratch/avrdude.log"
    out="$(PATH="$scratch/bin:$PATH" AVRDUDE_LOG="$scratch/avrdude.log" "$dev" flash "$@" 2>&1)"
    rc=$?
    if [ "$rc" -ne "$status" ] || [[ "$out" != *"$text"* ]]; then
        echo "FAIL: flash $* gave status $rc and: $out (expected $status and: $text)"
        failures=$((failures + 1))
    fi
}
# The avrdude runs of the last check, one line each.
runs_were() {
    local want="$1" got
    got="$(cat "$scratch/avrdude.log" 2> /dev/null)"
    if [ "$got" != "$want" ]; then
        echo "FAIL: avrdude ran as"$'\n'"${got:-(never)}"$'\n'"expected"$'\n'"${want:-(never)}"
        failures=$((failures + 1))
    fi
}

check 2 "Usage: ./dev.sh flash PORT"
check 2 "Usage: ./dev.sh flash PORT" --old-bootloader
check 2 "Unknown option: --baud" --baud /dev/ttyUSB0
check 2 "One port only" /dev/ttyUSB0 /dev/ttyUSB1
check 1 "No port $scratch/absent. Is the Nano plugged in?" "$scratch/absent"
check 1 "No port $scratch/absent" --old-bootloader "$scratch/absent"
# Bare names mean what they mean in Zelvo.ini.
check 1 "No port ttyNOPE7 (/dev/ttyNOPE7)" ttyNOPE7
check 1 "No port COM4242 (/dev/ttyS4241)" COM4242
check 2 "\"COM0\" is not a port name" COM0
check 2 "\"my port\" is not a port name" "my port"
check 1 "is not a serial port" "$scratch/plain-file"
check 1 "is not a serial port" "$scratch"
# Devices that are no serial port, refused before avrdude could fail on them.
check 1 "/dev/null is not a serial port" /dev/null
check 1 "null (/dev/null) is not a serial port" null
check 1 "/dev/ptmx is not a serial port" /dev/ptmx
check 1 "/dev/tty is not a serial port" /dev/tty
runs_were ""
check 2 "--hex needs a file" /dev/null --hex

if [ -n "$board" ]; then
    # A terminal no bootloader answers on: the simulated board's line.
    "$board" --daemon --pid-file "$scratch/board.pid" --link "$scratch/link" > /dev/null
    one_try="x=attempts=1"
    check 1 "No firmware file $scratch/absent.hex" "$scratch/link" --hex "$scratch/absent.hex"
    runs_were ""
    check 1 "No bootloader answered on $scratch/link at 115200 baud (the new bootloader's speed) nor at 57600 baud (the old one's)" \
        "$scratch/link" --hex "$scratch/firmware.hex"
    runs_were "baud=115200 port=$scratch/link $one_try"$'\n'"baud=57600 port=$scratch/link $one_try"
    ANSWER_AT=57600 check 0 "Done at 57600 baud." "$scratch/link" --hex "$scratch/firmware.hex"
    runs_were "baud=115200 port=$scratch/link $one_try"$'\n'"baud=57600 port=$scratch/link $one_try"
    ANSWER_AT=115200 check 0 "Done at 115200 baud." "$scratch/link" --hex "$scratch/firmware.hex"
    runs_were "baud=115200 port=$scratch/link $one_try"
    check 1 "No bootloader answered on $scratch/link at 57600 baud (the old bootloader's speed)" \
        "$scratch/link" --old-bootloader --hex "$scratch/firmware.hex"
    runs_were "baud=57600 port=$scratch/link $one_try"
fi

[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures > 0))
