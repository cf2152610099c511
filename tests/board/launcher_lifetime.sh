#!/usr/bin/env bash
# The desktop launcher's simulated board, from the source tree: the board goes
# when the launcher goes, an early SIGTERM is not lost, and a missing runtime
# folder falls back to a private temporary one.
#   launcher_lifetime.sh BOARD_EXE LAUNCHER_TEMPLATE
# The console is a stand-in that notes its pid and folder and waits for TERM.
set -euo pipefail

board_exe="$1"
template="$2"
work="$(mktemp -d)"
bin="$work/bin"
mkdir -p "$bin" "$work/runtime" "$work/tmp"
cleanup() {
    # Whatever a failed case left running.
    for pid_file in "$work"/runtime/*/board.pid "$work"/tmp/*/board.pid; do
        if [ -f "$pid_file" ]; then
            "$board_exe" --stop --pid-file "$pid_file" > /dev/null 2>&1 || true
        fi
    done
    if [ -f "$work/console" ]; then
        kill -TERM "$(cut -d' ' -f1 "$work/console")" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "launcher: $*" >&2
    exit 1
}

sed "s|@ZELVO_BINDIR@|$bin|g" "$template" > "$bin/zelvo-start"
# The board, slowed at start on request, so a signal can be sent while it starts.
cat > "$bin/zelvo-board" << EOF
#!/bin/sh
if [ "\${1:-}" = --daemon ] && [ -n "\${SLOW_BOARD_START:-}" ]; then
    sleep "\$SLOW_BOARD_START"
fi
exec "$board_exe" "\$@"
EOF
cat > "$bin/Zelvo2" << EOF
#!/bin/sh
echo "\$\$ \$(pwd)" > "$work/console"
trap 'kill "\$child" 2> /dev/null; exit 0' TERM INT HUP
sleep 600 &
child=\$!
wait "\$child"
EOF
chmod +x "$bin/zelvo-start" "$bin/zelvo-board" "$bin/Zelvo2"

is_gone() {
    local state
    state="$(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null)" || true
    [ -z "$state" ] || [ "$state" = Z ]
}

# Waits up to five seconds for a command to succeed.
eventually() {
    for _ in $(seq 100); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

console_up() { [ -s "$work/console" ]; }
console_pid() { cut -d' ' -f1 "$work/console"; }
console_folder() { cut -d' ' -f2- "$work/console"; }

start_launcher() {
    rm -f "$work/console"
    "$bin/zelvo-start" --simulated Zelvo2 > "$work/launcher.out" 2>&1 &
    launcher=$!
}

# 1. SIGKILL to the launcher: the board it started ends too, and cleans up.
export XDG_RUNTIME_DIR="$work/runtime"
start_launcher
eventually console_up || { cat "$work/launcher.out" >&2; fail "no console started"; }
folder="$(console_folder)"
board_pid="$(cat "$folder/board.pid")"
kill -KILL "$launcher"
wait "$launcher" 2> /dev/null || true
eventually is_gone "$board_pid" || fail "the board outlived its launcher"
if [ -e "$folder/board" ] || [ -e "$folder/board.pid" ]; then
    fail "the board left its link or pid file"
fi
kill -TERM "$(console_pid)"
rm -rf "$folder"
echo "SIGKILL to the launcher: its board ended and removed its files"

# 2. SIGTERM while the launcher is still starting the board: nothing is left.
for delay in 0 0.05 0.2 0.4; do
    SLOW_BOARD_START=0.3 start_launcher
    sleep "$delay"
    kill -TERM "$launcher"
    ended=0
    for _ in $(seq 100); do
        if is_gone "$launcher"; then
            ended=1
            break
        fi
        sleep 0.05
    done
    if [ "$ended" = 0 ]; then
        kill -TERM "$launcher"
        fail "SIGTERM after ${delay} s was lost: the launcher still runs"
    fi
    wait "$launcher" 2> /dev/null || true
    if console_up; then
        eventually is_gone "$(console_pid)" || fail "SIGTERM after ${delay} s: the console runs on"
    fi
    [ -z "$(ls -A "$work/runtime")" ] \
        || fail "SIGTERM after ${delay} s left $(ls "$work/runtime")"
done
echo "SIGTERM while starting: the launcher ended and left nothing"

# 3. A runtime folder that does not exist: a private temporary folder instead.
export XDG_RUNTIME_DIR="$work/missing" TMPDIR="$work/tmp"
start_launcher
eventually console_up || { cat "$work/launcher.out" >&2; fail "no console without a runtime folder"; }
folder="$(console_folder)"
case "$folder" in
    "$work/tmp/"*) ;;
    *) fail "the console ran in $folder, not under \$TMPDIR" ;;
esac
[ "$(stat -c %a "$folder")" = 700 ] || fail "$folder is not private"
[ -L "$folder/board" ] || fail "no board link in $folder"
kill -TERM "$launcher"
status=0
wait "$launcher" || status=$?
[ "$status" = 0 ] || fail "the launcher ended with $status"
[ ! -e "$work/missing" ] || fail "the launcher made the missing runtime folder"
[ -z "$(ls -A "$work/tmp")" ] || fail "the launcher left $(ls "$work/tmp")"
echo "missing XDG_RUNTIME_DIR: ran in a private folder under \$TMPDIR, removed after"
