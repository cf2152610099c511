#!/usr/bin/env bash
# Set-up, build, start and test in one place.
#   ./dev.sh start            install what is missing, build, start the console on the simulated board
#   ./dev.sh start-standard   the same with the standard edition Zelvo
#   ./dev.sh korrin           install, build and start the coil calculator
#   ./dev.sh test             install what is missing, build, run the whole test suite
#   ./dev.sh package          build the Debian package (build-package/) and check it
#   ./dev.sh deps | build     only install the packages / only build
# BUILD_DIR (default: build) chooses the build folder; JOBS the parallel jobs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="${BUILD_DIR:-$here/build}"
jobs="${JOBS:-$(nproc)}"

packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev libbenchmark-dev
          fonts-liberation xvfb xauth)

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

need_display() {
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
        echo "No display found: set DISPLAY (an X server or Xvfb) or WAYLAND_DISPLAY, then run again." >&2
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
        install_missing; build; need_display
        exec "$build_dir/bin/Korrin"
        ;;
    start|start-standard)
        install_missing; build; need_display
        program=Zelvo2
        [ "$1" = start-standard ] && program=Zelvo
        # A working folder of its own, whose Zelvo.ini names the board's link.
        work="$build_dir/demo-$program"
        mkdir -p "$work"
        link="$work/zelvo-board"
        "$build_dir/bin/zelvo-board" --link "$link" > "$work/board.out" &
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
    *)
        sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
        exit 2
        ;;
esac
