#!/usr/bin/env bash
# Builds the Debian package and checks it as a user's machine would see it:
# its file list, permissions and dependencies, its menu entries, and that its
# own programs run on the simulated board without LD_LIBRARY_PATH.
# With --install (as root or with sudo) it also installs the package with apt,
# starts the console through its menu entry, and removes the package again.
#
#   tests/package/check_package.sh [--install] [BUILD_DIR]   (default: build-package)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
install=0
if [ "${1:-}" = --install ]; then
    install=1
    shift
fi
build_dir="${1:-$source_dir/build-package}"
jobs="${JOBS:-$(nproc)}"

fail() {
    echo "check_package: $*" >&2
    exit 1
}

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
    -DZELVO_TESTS=OFF -DZELVO_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j "$jobs" > /dev/null
rm -f "$build_dir"/zelvo-tools_*.deb
(cd "$build_dir" && cpack -G DEB > /dev/null)
deb="$(ls "$build_dir"/zelvo-tools_*.deb)"
echo "package: $deb ($(stat -c %s "$deb") bytes)"

work="$(mktemp -d)"
board_pid_file="$work/board.pid"
stop_board() {
    [ -f "$board_pid_file" ] && "$1" --stop --pid-file "$board_pid_file" > /dev/null 2>&1 || true
}
cleanup() {
    stop_board "$work/root/usr/bin/zelvo-board"
    stop_board /usr/bin/zelvo-board
    rm -rf "$work"
}
trap cleanup EXIT

# --- what the package holds -------------------------------------------------
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
sed "s|@MULTIARCH@|$multiarch|" "$here/expected_files.txt" | grep -v '^#' | sort > "$work/expected"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort > "$work/actual"
if ! diff -u "$work/expected" "$work/actual"; then
    fail "the package's files differ from tests/package/expected_files.txt (- expected, + found)"
fi

# Owned by root; programs executable, everything else read-only data.
dpkg-deb -c "$deb" | awk '$1 !~ /^[dl]/ {
    path = $6; sub(/^\./, "", path)
    want = (path ~ "^/usr/bin/" || path ~ "/zelvo-start$") ? "-rwxr-xr-x" : "-rw-r--r--"
    if ($1 != want || $2 != "root/root") { print path ": " $1 " " $2 " (want " want " root/root)"; bad = 1 }
} END { exit bad }' || fail "wrong owner or mode"

# Debian's own checks: no errors. Warnings stay: the library shares the
# programs' package rather than one named after its soname, and CPack's
# postinst calls ldconfig beside the trigger.
if command -v lintian > /dev/null; then
    lintian --fail-on error "$deb" 2> /dev/null || fail "lintian reports errors"
else
    echo "lintian not installed: Debian's own package checks skipped"
fi

# --- what it needs ----------------------------------------------------------
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
depends_names="$(tr ',|' '\n\n' <<< "$depends" | awk 'NF { print $1 }')"
for needed in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 fonts-liberation; do
    grep -qxF "$needed" <<< "$depends_names" || fail "Depends lacks $needed"
done
if grep -Eq -- '-dev$|^libbenchmark|^valgrind|^clang' <<< "$depends_names"; then
    fail "Depends names a build-only package"
fi
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "wrong Architecture"
dpkg-deb -e "$deb" "$work/control"
grep -q '^libtavrel 1 zelvo-tools' "$work/control/shlibs" || fail "no shlibs entry for libtavrel.so.1"
grep -q '^activate-noawait ldconfig$' "$work/control/triggers" || fail "no ldconfig trigger"

# --- what is inside the files -----------------------------------------------
dpkg-deb -x "$deb" "$work/root"
root="$work/root"
for program in Zelvo Zelvo2; do
    runpath="$(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
    [ "$runpath" = "\$ORIGIN/../lib/$multiarch" ] || fail "$program has RUNPATH '$runpath'"
done
[ "$(readelf -d "$root/usr/lib/$multiarch/libtavrel.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" \
    = libtavrel.so.1 ] || fail "libtavrel.so.1 has the wrong soname"
if grep -rlF "$build_dir" "$root" > /dev/null; then
    fail "a file names the build folder: $(grep -rlF "$build_dir" "$root" | head -n 1)"
fi
for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
    icon="$(sed -n 's/^Icon=//p' "$entry")"
    [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$entry: no icon $icon"
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
    gzip -t "$page" || fail "$page is not gzip"
    zcat "$page" | grep -q '^\.SH NAME' || fail "$page has no NAME section"
done

# Runs PROGRAM (a command line) in FOLDER on a board from BOARD_BIN and
# waits until the board has received a capture command from it; then ends
# the program as a session's end would, and expects it to leave cleanly.
run_on_board() {
    local board_bin="$1" folder="$2"
    shift 2
    local link="$work/board-link" log="$work/board.log"
    rm -f "$log"
    "$board_bin" --daemon --pid-file "$board_pid_file" --link "$link" --log "$log" --no-pace \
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

mkdir -p "$work/folder"
for program in Zelvo Zelvo2; do
    (cd "$work/folder" && run_on_board "$root/usr/bin/zelvo-board" "$work/folder" \
        "$root/usr/bin/$program")
    echo "$program from the unpacked package: ran cycles on the board, ended cleanly"
done

[ "$install" = 1 ] || exit 0

# --- installed by apt, started from the menu --------------------------------
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "$deb" > "$work/apt.out" \
    || { cat "$work/apt.out" >&2; fail "apt could not install the package"; }
removed=0
remove_package() {
    [ "$removed" = 1 ] && return 0
    removed=1
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y zelvo-tools > /dev/null
}
trap 'remove_package; cleanup' EXIT
/sbin/ldconfig -p | grep -q 'libtavrel.so.1 ' || fail "ldconfig does not know libtavrel.so.1"
[ "$(command -v Zelvo2)" = /usr/bin/Zelvo2 ] || fail "Zelvo2 is not on the PATH"

# An entry's Exec line as words; the package's paths hold no blanks, so
# dropping the quotes around them is all the unquoting needed.
exec_command() {
    awk -v group="[${2:-Desktop Entry}]" '/^\[/ { in_group = ($0 == group) }
        in_group && sub(/^Exec=/, "") { print; exit }' "$1" | tr -d '"'
}

# The menu entry's command, as a desktop runs it, with a configuration folder
# of its own: the console must start there and read its Zelvo.ini.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/zelvo"
for id in zelvo zelvo2; do
    read -r -a exec_line <<< "$(exec_command "/usr/share/applications/$id.desktop")"
    run_on_board /usr/bin/zelvo-board "$XDG_CONFIG_HOME/zelvo" "${exec_line[@]}"
    echo "$id.desktop: the console started in $XDG_CONFIG_HOME/zelvo and ran cycles"
done

# A relative XDG_CONFIG_HOME is no base directory; the launcher falls back
# to ~/.config.
mkdir -p "$work/home/.config/zelvo"
read -r -a exec_line <<< "$(exec_command /usr/share/applications/zelvo2.desktop)"
(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME=relative \
    run_on_board /usr/bin/zelvo-board "$work/home/.config/zelvo" "${exec_line[@]}")
[ ! -e "$work/relative" ] || fail "the launcher made a relative configuration folder"
echo "zelvo2.desktop with a relative XDG_CONFIG_HOME: started in ~/.config/zelvo"
unset XDG_CONFIG_HOME

# The entries' other action: the console on a simulated board of its own,
# started, used and cleaned away by the launcher.
for id in zelvo zelvo2; do
    read -r -a exec_line <<< "$(exec_command "/usr/share/applications/$id.desktop" \
        "Desktop Action simulated")"
    mkdir -p "$work/runtime"
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "${exec_line[@]}" \
        > "$work/program.out" 2>&1 &
    launcher=$!
    on_line=0
    for _ in $(seq 100); do
        console="$(pgrep -P "$launcher" -x 'Zelvo2?' | head -n 1)" || true
        if [ -n "$console" ] && ls -l "/proc/$console/fd" 2> /dev/null | grep -q ' -> /dev/pts/'
        then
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
    # Gone, or a zombie where the init process reaps no orphans.
    [ -n "$board_pid" ] || fail "$id: no pid file of the simulated board"
    state="$(awk '{ print $3 }' "/proc/$board_pid/stat" 2> /dev/null)" || true
    [ -z "$state" ] || [ "$state" = Z ] || fail "$id: the simulated board still runs"
    echo "$id.desktop, simulated board: the console ran on it; board and folder gone after"
done

# Korrin's entry: the window comes up and stays until it is told to go.
read -r -a exec_line <<< "$(exec_command /usr/share/applications/korrin.desktop)"
env QT_QPA_PLATFORM=offscreen "${exec_line[@]}" &
korrin=$!
sleep 1
kill -0 "$korrin" 2> /dev/null || fail "Korrin did not stay up"
kill -TERM "$korrin"
wait "$korrin" || true
echo "korrin.desktop: Korrin started"

remove_package
[ ! -e /usr/bin/Zelvo2 ] && [ ! -e "/usr/lib/$multiarch/libtavrel.so.1" ] \
    || fail "files are left after removing the package"
echo "installed with apt, started from the menu entries, removed"
