#!/usr/bin/env bash
# Takes the README's screenshots from the built programs: Zelvo2 and Zelvo on
# the simulated board, and Korrin, each alone on a virtual X display.
#   docs/take_screenshots.sh [BUILD_DIR]      (default: build)
# Needs xvfb, x11-apps (xwd), x11-utils (xwininfo), xdotool and netpbm.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$(cd "${1:-$here/../build}" && pwd)/bin"
out="$here/screenshots"
mkdir -p "$out"
work="$(mktemp -d)"
display=":$((90 + RANDOM % 100))"

Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp > "$work/xvfb.out" 2>&1 &
xvfb=$!
board=
cleanup() {
    [ -n "$board" ] && kill "$board" 2> /dev/null
    kill "$xvfb" 2> /dev/null
    wait 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY="$display"
for _ in $(seq 50); do xwininfo -root > /dev/null 2>&1 && break; sleep 0.1; done
# No desktop session here: keep Qt from looking for one.
unset WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Grabs the client area of the window titled TITLE, after DELAY seconds.
grab() {
    local title="$1" delay="$2" file="$3" id=
    for _ in $(seq 100); do
        id="$(xdotool search --onlyvisible --name "^$title\$" 2> /dev/null | head -n 1)" || true
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || { echo "no window \"$title\"" >&2; exit 1; }
    sleep "$delay"
    xwd -silent -id "$id" | xwdtopnm 2> /dev/null | pnmtopng > "$file"
    echo "$file"
}

for program in Zelvo2 Zelvo; do
    mkdir -p "$work/$program"
    "$bin/zelvo-board" --link "$work/link" --seed 7 > /dev/null &
    board=$!
    for _ in $(seq 50); do [ -L "$work/link" ] && break; sleep 0.1; done
    printf '"%s"\n' "$work/link" > "$work/$program/Zelvo.ini"
    (cd "$work/$program" && exec "$bin/$program") &
    console=$!
    # Three cycles: the trace and every meter caption are live.
    grab "Zelvo-Labor" 3.5 "$out/$(tr '[:upper:]' '[:lower:]' <<< "$program").png"
    if [ "$program" = Zelvo2 ]; then
        # The channel slider's right arrow, seven steps to the curve sweep.
        window="$(xdotool search --onlyvisible --name '^Zelvo-Labor$' | head -n 1)"
        xdotool mousemove --window "$window" 473 364
        for _ in $(seq 7); do xdotool click 1; sleep 0.3; done
        grab "Zelvo-Labor" 3 "$out/zelvo2-sweep.png"
    fi
    kill "$console"
    wait "$console" || true
    kill "$board"
    wait "$board" || true
    board=
done

"$bin/Korrin" &
korrin=$!
grab "Korrin" 1 "$out/korrin.png"
kill "$korrin"
wait "$korrin" || true
