#!/usr/bin/env bash
# On installed files only: starts every menu entry's command as a desktop
# does, the console on a simulated board, and checks that each program comes
# up where it should.
#   start_from_menu.sh                 the package, installed under /usr
#   start_from_menu.sh --prefix DIR    cmake --install --prefix DIR
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source-path=SCRIPTDIR
source "$here/lib.sh"
prefix=/usr
if [ "${1:-}" = --prefix ]; then
    prefix="$(cd "$2" && pwd)"
fi
applications="$prefix/share/applications"
board="$prefix/bin/zelvo-board"
work="$(mktemp -d)"
trap 'stop_board "$board"; rm -rf "$work"' EXIT

if [ "$prefix" = /usr ]; then
    library="$(/sbin/ldconfig -p | awk '$1 == "libtavrel.so.1" { print $NF; exit }')"
    [ -n "$library" ] || fail "ldconfig does not know libtavrel.so.1"
    # /lib is a link to /usr/lib on Debian 12; dpkg knows the files under /usr.
    dpkg -S "$(readlink -f "$library")" > /dev/null 2>&1 || fail "$library is not the package's"
    [ "$(command -v Zelvo2)" = /usr/bin/Zelvo2 ] || fail "Zelvo2 is not on the PATH"
    ls /usr/share/fonts/truetype/liberation*/LiberationSans-Bold.ttf > /dev/null 2>&1 \
        || fail "the Liberation fonts did not come with the package"
fi

# The menu entry's command with a configuration folder of its own: the
# console must start there and read its Zelvo.ini.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/zelvo"
for id in zelvo zelvo2; do
    read -r -a exec_line <<< "$(exec_command "$applications/$id.desktop")"
    run_on_board "$board" "$XDG_CONFIG_HOME/zelvo" "${exec_line[@]}"
    echo "$id.desktop: the console started in $XDG_CONFIG_HOME/zelvo and ran cycles"
done

# A relative XDG_CONFIG_HOME is no base directory; the launcher falls back
# to ~/.config.
mkdir -p "$work/home/.config/zelvo"
read -r -a exec_line <<< "$(exec_command "$applications/zelvo2.desktop")"
(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME=relative \
    run_on_board "$board" "$work/home/.config/zelvo" "${exec_line[@]}")
[ ! -e "$work/relative" ] || fail "the launcher made a relative configuration folder"
echo "zelvo2.desktop with a relative XDG_CONFIG_HOME: started in ~/.config/zelvo"
unset XDG_CONFIG_HOME

# The entries' other action: the console on a simulated board of its own,
# started, used and cleaned away by the launcher.
mkdir -p "$work/runtime"
for id in zelvo zelvo2; do
    program=Zelvo
    [ "$id" = zelvo2 ] && program=Zelvo2
    read -r -a exec_line <<< "$(exec_command "$applications/$id.desktop" \
        "Desktop Action simulated")"
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "${exec_line[@]}" \
        > "$work/program.out" 2>&1 &
    launcher=$!
    on_line=0
    for _ in $(seq 100); do
        console="$(child_named "$launcher" "$program")" || true
        if [ -n "$console" ] && holds_pty "$console"; then
            on_line=1
            break
        fi
        sleep 0.1
    done
    board_pid="$(cat "$work"/runtime/zelvo-simulated.*/board.pid 2> /dev/null)" || true
    kill -TERM "$launcher"
    status=0
    wait "$launcher" || status=$?
    [ "$on_line" = 1 ] || { cat "$work/program.out" >&2; fail "$id: no console on the board"; }
    [ "$status" = 0 ] || { cat "$work/program.out" >&2; fail "$id: the launcher ended with $status"; }
    [ -z "$(ls -A "$work/runtime")" ] || fail "$id: the launcher left $(ls "$work/runtime")"
    [ -n "$board_pid" ] || fail "$id: no pid file of the simulated board"
    is_gone "$board_pid" || fail "$id: the simulated board still runs"
    echo "$id.desktop, simulated board: the console ran on it; board and folder gone after"
done

# Korrin's entry: the window comes up and stays until it is told to go.
read -r -a exec_line <<< "$(exec_command "$applications/korrin.desktop")"
QT_QPA_PLATFORM=offscreen "${exec_line[@]}" > "$work/program.out" 2>&1 &
korrin=$!
sleep 1
kill -0 "$korrin" 2> /dev/null || { cat "$work/program.out" >&2; fail "Korrin did not stay up"; }
kill -TERM "$korrin"
wait "$korrin" || true
echo "korrin.desktop: Korrin started"
