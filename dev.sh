#!/usr/bin/env bash
# Set-up, build, start and test in one place.
#   ./dev.sh start            install what is missing, build, start the console on the simulated board
#   ./dev.sh start-standard   the same with the standard edition Zelvo
#   ./dev.sh start-firmware   the console on the board firmware, run in the emulator
#   ./dev.sh korrin           install, build and start the coil calculator
#   ./dev.sh flash PORT [--old-bootloader] [--hex FILE]   build the firmware and flash a Nano on PORT
#   ./dev.sh test             install what is missing, build, run the whole test suite
#   ./dev.sh package          build the Debian package (build-package/) and check it
#   ./dev.sh deps | build     only install the packages / only build
# BUILD_DIR (default: build) chooses the build folder; JOBS the parallel jobs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"

# libxkbcommon-dev: Qt's CMake files look for XKB at every configure.
packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libxkbcommon-dev libbenchmark-dev
          fonts-liberation xvfb xauth librsvg2-bin gcc-avr avr-libc binutils-avr
          simavr libsimavr-dev libsimavrparts1 libelf-dev ngspice libzip-dev sigrok-cli)

install_missing() {
    local missing=()
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

build() {
    cmake -S "$here" -B "$build_dir" ${CMAKE_ARGS:-}
    cmake --build "$build_dir" -j "$jobs"
}

# Only what the named targets need: the tests and benchmarks are most of the build.
build_targets() {
    cmake -S "$here" -B "$build_dir" ${CMAKE_ARGS:-}
    cmake --build "$build_dir" -j "$jobs" --target "$@"
}

# Whether a display answers, judged before anything is installed or built: a
# DISPLAY naming no running server counts as none.
display_answers() {
    [ -n "${QT_QPA_PLATFORM:-}" ] && [[ "$QT_QPA_PLATFORM" != *xcb* && "$QT_QPA_PLATFORM" != *wayland* ]] && return 0
    if [ -n "${WAYLAND_DISPLAY:-}" ]; then
        local socket="$WAYLAND_DISPLAY"
        [[ "$socket" = /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
        [ -S "$socket" ] && return 0
    fi
    [ -n "${DISPLAY:-}" ] || return 1
    local host="${DISPLAY%%:*}" number="${DISPLAY#*:}"
    number="${number%%.*}"
    [[ "$number" =~ ^[0-9]+$ ]] || return 1
    if [ -z "$host" ] || [ "$host" = unix ]; then
        [ -S "/tmp/.X11-unix/X$number" ]
    else
        timeout 2 bash -c "exec 3<> /dev/tcp/$host/$((6000 + number))" 2> /dev/null
    fi
}

# The device a port name means, as the console reads it from Zelvo.ini: a
# name with "/" as it stands, COMn as /dev/ttyS<n-1>, any other bare name
# under /dev/. Nothing for a name that cannot be a device.
port_device() {
    local name="$1"
    [ -n "$name" ] && [[ "$name" != *[[:space:][:cntrl:]]* ]] || return 0
    if [[ "$name" == */* ]]; then
        echo "$name"
    elif [[ "${name,,}" =~ ^com[0-9] ]]; then
        [[ "${name:3}" =~ ^[0-9]{1,4}$ ]] && [ "$((10#${name:3}))" -ge 1 ] \
            && echo "/dev/ttyS$((10#${name:3} - 1))"
    elif [ "$name" != . ] && [ "$name" != .. ]; then
        echo "/dev/$name"
    fi
    return 0
}

# Whether a device is a serial port as the serial library judges one: a
# terminal, but not the terminal of this session, a virtual console or a
# pseudo-terminal's master side.
is_serial_port() {
    local real major minor
    real="$(readlink -f "$1")"
    [ -c "$real" ] || return 1
    major=$((16#$(stat -L -c %t "$real"))) minor=$((16#$(stat -L -c %T "$real")))
    # /dev/tty, /dev/console and /dev/ptmx; the virtual consoles below ttyS0.
    [ "$major" -ne 5 ] || return 1
    [ "$major" -ne 4 ] || [ "$minor" -ge 64 ] || return 1
    [ "$real" != "$(tty 2> /dev/null)" ] || return 1
    # Pseudo-terminals' slaves (136 to 143) have no entry under /sys.
    [ "$major" -ge 136 ] && [ "$major" -le 143 ] && return 0
    [ "$(readlink -f "/sys/dev/char/$major:$minor/subsystem" 2> /dev/null)" = /sys/class/tty ]
}

need_display() {
    if ! display_answers; then
        echo "No display: set DISPLAY (an X server or Xvfb) or WAYLAND_DISPLAY to one that is running, then run again." >&2
        exit 1
    fi
}

case "${1:-}" in
    deps) install_missing ;;
    build) install_missing; build ;;
    test)
        install_missing
        build
        cd "$build_dir"
        ctest --output-on-failure -j "$jobs" ${CTEST_ARGS:-}
        ;;
    package)
        install_missing desktop-file-utils lintian
        "$here/tests/package/check_package.sh" "${BUILD_DIR:-$here/build-package}"
        ;;
    korrin)
        need_display; install_missing; build_targets Korrin
        exec "$build_dir/bin/Korrin"
        ;;
    start|start-standard)
        need_display
        program=Zelvo2
        [ "$1" = start-standard ] && program=Zelvo
        install_missing; build_targets "start_${program,,}"
        # A working folder of its own, whose Zelvo.ini names the board's link.
        work="$build_dir/demo-$program"
        mkdir -p "$work"
        link="$work/zelvo-board"
        # The board ends with this script, however it ends.
        "$build_dir/bin/zelvo-board" --watch-pid $$ --link "$link" > "$work/board.out" &
        board=$!
        trap 'kill "$board" 2>/dev/null; wait "$board" 2>/dev/null' EXIT
        for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
        if [ ! -L "$link" ]; then
            echo "The simulated board did not start; see $work/board.out" >&2
            exit 1
        fi
        printf '"%s"\n' "$link" > "$work/Zelvo.ini"
        echo "$program on the simulated board at $(head -n 1 "$work/board.out"); close the window to stop both."
        (cd "$work" && "$build_dir/bin/$program")
        ;;
    start-firmware)
        need_display
        install_missing; build_targets start_zelvo2 zelvo_firmware
        elf="$build_dir/firmware/zelvo-nano.elf"
        [ -f "$elf" ] || { echo "The firmware was not built ($elf is missing); see the build output above." >&2; exit 1; }
        work="$build_dir/demo-firmware"
        mkdir -p "$work"
        link="$work/zelvo-board"
        "$build_dir/bin/zelvo-board" --firmware "$elf" --watch-pid $$ --link "$link" > "$work/board.out" 2> "$work/board.err" &
        board=$!
        trap 'kill "$board" 2>/dev/null; wait "$board" 2>/dev/null' EXIT
        for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
        if [ ! -L "$link" ]; then
            echo "The emulated board did not start: $(cat "$work/board.err")" >&2
            exit 1
        fi
        printf '"%s"\n' "$link" > "$work/Zelvo.ini"
        echo "Zelvo2 on the firmware in the emulator at $(head -n 1 "$work/board.out"); close the window to stop both."
        (cd "$work" && "$build_dir/bin/Zelvo2")
        ;;
    flash)
        shift
        port="" hex="" speeds=(115200 57600)
        while [ $# -gt 0 ]; do
            case "$1" in
                --old-bootloader) speeds=(57600) ;;
                --hex)
                    [ $# -ge 2 ] || { echo "--hex needs a file: the firmware to flash, in Intel hex" >&2; exit 2; }
                    hex="$2"
                    shift
                    ;;
                -*) echo "Unknown option: $1" >&2; exit 2 ;;
                *)
                    if [ -n "$port" ]; then echo "One port only: $port or $1?" >&2; exit 2; fi
                    port="$1"
                    ;;
            esac
            shift
        done
        if [ -z "$port" ]; then
            echo "Usage: ./dev.sh flash PORT [--old-bootloader] [--hex FILE]   (PORT: the Nano's serial port, e.g. /dev/ttyUSB0 or ttyUSB0)" >&2
            exit 2
        fi
        device="$(port_device "$port")"
        if [ -z "$device" ]; then
            echo "\"$port\" is not a port name: name one as Zelvo.ini does, such as /dev/ttyUSB0, ttyUSB0 or COM3." >&2
            exit 2
        fi
        shown="$port"
        [ "$device" = "$port" ] || shown="$port ($device)"
        if [ ! -e "$device" ]; then
            echo "No port $shown. Is the Nano plugged in? Ports there now:" \
                 $(ls /dev/ttyUSB* /dev/ttyACM* 2>/dev/null || echo none) >&2
            exit 1
        fi
        if ! is_serial_port "$device"; then
            echo "$shown is not a serial port: it is a file, a folder or another kind of device." >&2
            exit 1
        fi
        if [ ! -r "$device" ] || [ ! -w "$device" ]; then
            echo "No permission to open $shown: add yourself to its group (sudo adduser ${USER:-$(id -un)} $(stat -L -c %G "$device")), then log in again." >&2
            exit 1
        fi
        if [ -n "$hex" ]; then
            [ -f "$hex" ] || { echo "No firmware file $hex." >&2; exit 1; }
            command -v avrdude > /dev/null || install_missing avrdude
        else
            install_missing gcc-avr avr-libc binutils-avr avrdude
            build_targets zelvo_firmware
            hex="$build_dir/firmware/zelvo-nano.hex"
            [ -f "$hex" ] || { echo "The firmware was not built ($hex is missing); see the build output above." >&2; exit 1; }
        fi
        # One connection attempt at each speed: avrdude's default of ten keeps a
        # port with no bootloader behind it busy for about a minute.
        for baud in "${speeds[@]}"; do
            echo "Flashing $hex over the bootloader at $baud baud on $shown"
            if avrdude -p atmega328p -c arduino -P "$device" -b "$baud" -x attempts=1 -D \
                   -U "flash:w:$hex:i"; then
                echo "Done at $baud baud. Put \"$port\" in Zelvo.ini and start the console."
                exit 0
            fi
        done
        if [ ${#speeds[@]} -eq 2 ]; then
            tried="at 115200 baud (the new bootloader's speed) nor at 57600 baud (the old one's)"
        else
            tried="at 57600 baud (the old bootloader's speed); without --old-bootloader it tries 115200 baud first"
        fi
        echo "No bootloader answered on $shown $tried." >&2
        echo "Check that the Nano is on that port and that no other program holds it (the console, zelvo-record); a board without auto-reset needs its reset button pressed as avrdude starts." >&2
        exit 1
        ;;
    *)
        awk 'NR > 1 && !/^#/ { exit } NR > 1 { sub(/^# ?/, ""); print }' "$0"
        exit 2
        ;;
esac
