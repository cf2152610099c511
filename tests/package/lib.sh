# shellcheck shell=bash
# Shared by the package checks. The caller sets $work, a scratch folder.
# shellcheck disable=SC2154

fail() {
    echo "package check: $*" >&2
    exit 1
}

# Ends the board that run_on_board started with BOARD_BIN.
stop_board() {
    if [ -f "$work/board.pid" ]; then
        "$1" --stop --pid-file "$work/board.pid" > /dev/null 2>&1 || true
    fi
}

# Starts a board from BOARD_BIN, names it in FOLDER/Zelvo.ini, runs the
# command line that follows and waits until the board has received a capture
# command from it; then ends the program as a session's end would and
# expects it to leave cleanly.
run_on_board() {
    local board_bin="$1" folder="$2"
    shift 2
    local link="$work/board-link" log="$work/board.log"
    rm -f "$log"
    "$board_bin" --daemon --pid-file "$work/board.pid" --link "$link" --log "$log" --no-pace \
        > /dev/null
    printf '"%s"\n' "$link" > "$folder/Zelvo.ini"
    env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen "$@" > "$work/program.out" 2>&1 &
    local program=$!
    local seen=0
    for _ in $(seq 100); do
        if [ -f "$log" ] && grep -q ' 65$' "$log"; then
            seen=1
            break
        fi
        kill -0 "$program" 2> /dev/null || break
        sleep 0.1
    done
    kill -TERM "$program" 2> /dev/null || true
    local status=0
    wait "$program" || status=$?
    stop_board "$board_bin"
    [ "$seen" = 1 ] || { cat "$work/program.out" >&2; fail "$* sent no capture command"; }
    [ "$status" = 0 ] || { cat "$work/program.out" >&2; fail "$* ended with status $status"; }
}

# A desktop entry's Exec line (of GROUP, by default the entry itself) as
# words. The package's paths hold no blanks, so dropping the quotes around
# them is all the unquoting needed.
exec_command() {
    awk -v group="[${2:-Desktop Entry}]" '/^\[/ { in_group = ($0 == group) }
        in_group && sub(/^Exec=/, "") { print; exit }' "$1" | tr -d '"'
}

# The first child of PID whose command name is NAME, from /proc, so that a
# bare system without procps will do.
child_named() {
    local stat fields
    for stat in /proc/[0-9]*/stat; do
        { read -r -a fields < "$stat"; } 2> /dev/null || continue
        if [ "${fields[3]}" = "$1" ] && [ "${fields[1]}" = "($2)" ]; then
            echo "${fields[0]}"
            return 0
        fi
    done
    return 1
}

# Whether PID is gone, or a zombie where the init process reaps no orphans.
is_gone() {
    local state
    state="$(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null)" || true
    [ -z "$state" ] || [ "$state" = Z ]
}

# Whether PID holds a pseudo-terminal open: the console's port on the board.
holds_pty() {
    local fd
    for fd in "/proc/$1/fd/"*; do
        [[ "$(readlink "$fd" 2> /dev/null)" == /dev/pts/* ]] && return 0
    done
    return 1
}
