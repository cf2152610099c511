#!/usr/bin/env bash
# Takes the README's screenshots from the built programs: Zelvo2 and Zelvo on
# the simulated board, Korrin, and PulseView showing a capture zelvo-record
# saved as a session, each alone on a virtual X display.
#   docs/take_screenshots.sh [BUILD_DIR [OUT_DIR]]   (default: build, docs/screenshots)
#   CHECKS=1 docs/take_screenshots.sh ...   also zelvo2-focus.png (the keyboard
#                                           focus on a slider) and zelvo2-scale2.png
#                                           (QT_SCALE_FACTOR=2)
# The same build gives the same pictures: the board runs with a fixed seed and
# no noise, and each picture is taken after a fixed number of the console's
# cycles, counted in the board's log. Xvfb picks a free display itself.
# Needs xvfb, xdotool and imagemagick (import); pulseview for its picture.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$(cd "${1:-$here/../build}" && pwd)/bin"
out="${2:-$here/screenshots}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
work="$(mktemp -d)"

xvfb=
board=
cleanup() {
    [ -n "$board" ] && kill "$board" 2> /dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null
    wait 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a virtual display of WIDTHxHEIGHT and exports DISPLAY.
start_display() {
    [ -n "$xvfb" ] && { kill "$xvfb"; wait "$xvfb" 2> /dev/null || true; }
    : > "$work/display"
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3> "$work/display" > "$work/xvfb.out" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || { echo "Xvfb did not start; see $work/xvfb.out" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$work/display")"
}

# No desktop session here: keep Qt from looking for one.
unset WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE QT_SCALE_FACTOR
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

window_of() {
    local id=
    for _ in $(seq 100); do
        id="$(xdotool search --onlyvisible --name "^$1\$" 2> /dev/null | head -n 1)" || true
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || { echo "no window \"$1\"" >&2; exit 1; }
    echo "$id"
}

# Cycles whose meters are all read, from the board's log: each ends with the
# A7 query "K" 7 (75, 7), which no other byte pair of these runs forms.
cycles_done() {
    awk 'previous == 75 && $2 == 7 { n++ } { previous = $2 } END { print n + 0 }' "$work/board.log"
}

wait_cycles() {
    local target=$(( $(cycles_done) + $1 ))
    for _ in $(seq 200); do
        [ "$(cycles_done)" -ge "$target" ] && break
        sleep 0.05
    done
    # The captions are set as the last reply comes; let the window paint.
    sleep 0.4
}

grab() {
    import -silent -window "$1" "png:$2"
    echo "$2"
}

# Runs PROGRAM on a fresh board; the caller names the pictures it wants.
console_run() {
    local program="$1"
    rm -f "$work/link" "$work/board.log"
    "$bin/zelvo-board" --link "$work/link" --seed 7 --noise 0 --log "$work/board.log" > /dev/null &
    board=$!
    for _ in $(seq 50); do [ -L "$work/link" ] && break; sleep 0.1; done
    mkdir -p "$work/$program"
    printf '"%s"\n' "$work/link" > "$work/$program/Zelvo.ini"
    (cd "$work/$program" && exec "$bin/$program") &
    console=$!
    window="$(window_of Zelvo-Labor)"
}

console_end() {
    kill "$console"
    wait "$console" || true
    kill "$board"
    wait "$board" || true
    board=
}

start_display 1280x1024
for program in Zelvo2 Zelvo; do
    console_run "$program"
    # The trigger slider's right arrow: on the rising edge, the trace starts at
    # the same point of the wave every time, wherever the board's clock stands.
    xdotool mousemove --window "$window" 761 364 click 1
    # Three cycles: the trace and every meter caption are live.
    wait_cycles 3
    grab "$window" "$out/$(tr '[:upper:]' '[:lower:]' <<< "$program").png"
    if [ "$program" = Zelvo2 ]; then
        # The channel slider's right arrow, seven steps to the curve sweep.
        xdotool mousemove --window "$window" 473 364
        for _ in $(seq 7); do xdotool click 1; sleep 0.3; done
        wait_cycles 2
        grab "$window" "$out/zelvo2-sweep.png"
    fi
    if [ "$program" = Zelvo2 ] && [ -n "${CHECKS:-}" ]; then
        # The clicked channel slider has the focus; Tab moves it on to D11's.
        xdotool key --window "$window" Tab
        wait_cycles 1
        grab "$window" "$out/zelvo2-focus.png"
    fi
    console_end
done

if [ -n "${CHECKS:-}" ]; then
    start_display 2048x1536
    export QT_SCALE_FACTOR=2
    console_run Zelvo2
    wait_cycles 3
    grab "$window" "$out/zelvo2-scale2.png"
    console_end
    unset QT_SCALE_FACTOR
    start_display 1280x1024
fi

"$bin/Korrin" &
korrin=$!
id="$(window_of Korrin)"
sleep 0.5
grab "$id" "$out/korrin.png"
kill "$korrin"
wait "$korrin" || true

# PulseView on a session zelvo-record saved, triggered so the wave stands still.
if command -v pulseview > /dev/null; then
    rm -f "$work/link"
    "$bin/zelvo-board" --link "$work/link" --seed 7 --noise 0 > /dev/null &
    board=$!
    for _ in $(seq 50); do [ -L "$work/link" ] && break; sleep 0.1; done
    "$bin/zelvo-record" capture --port "$work/link" --channel A0A1 --timebase 2 \
        --trigger rising:2.5V -o "$work/trace.sr"
    kill "$board"
    wait "$board" || true
    board=
    # Its own settings folder: nothing of an earlier PulseView session.
    XDG_CONFIG_HOME="$work/config" pulseview --clean "$work/trace.sr" > "$work/pulseview.out" 2>&1 &
    pulseview=$!
    id="$(window_of "trace.sr - PulseView")"
    sleep 2
    grab "$id" "$out/pulseview-capture.png"
    # The two traces and the time axis; below them the window is empty.
    convert "$out/pulseview-capture.png" -crop 1000x330+0+0 +repage "$out/pulseview-capture.png"
    kill "$pulseview"
    wait "$pulseview" || true
else
    echo "pulseview not installed: its picture skipped" >&2
fi
