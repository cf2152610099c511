#!/usr/bin/env bash
# Builds the Debian package and checks it as a user's machine would see it:
# its file list, permissions and dependencies, its menu entries, lintian, and
# that its own programs run on the simulated board without LD_LIBRARY_PATH.
#   --install  also installs it with apt here, runs start_from_menu.sh and
#              removes it again (as root or with sudo);
#   --fresh    the same on a fresh minimal Debian 12 made with debootstrap in a
#              chroot, so that nothing the build needed can hide a missing
#              dependency (as root; needs network access to a Debian mirror,
#              ZELVO_DEBIAN_MIRROR, by default http://deb.debian.org/debian).
#
#   tests/package/check_package.sh [--install | --fresh] [BUILD_DIR]   (default: build-package)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
mode=
case "${1:-}" in
    --install | --fresh)
        mode=$1
        shift
        ;;
esac
build_dir="${1:-$source_dir/build-package}"
jobs="${JOBS:-$(nproc)}"

# shellcheck source-path=SCRIPTDIR
source "$here/lib.sh"

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
    -DZELVO_TESTS=OFF -DZELVO_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j "$jobs" > /dev/null
rm -f "$build_dir"/zelvo-tools_*.deb
(cd "$build_dir" && cpack -G DEB > /dev/null)
deb="$(ls "$build_dir"/zelvo-tools_*.deb)"
echo "package: $deb ($(stat -c %s "$deb") bytes)"

work="$(mktemp -d)"
cleanup() {
    stop_board "$work/root/usr/bin/zelvo-board"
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

mkdir -p "$work/folder"
for program in Zelvo Zelvo2; do
    (cd "$work/folder" && run_on_board "$root/usr/bin/zelvo-board" "$work/folder" \
        "$root/usr/bin/$program")
    echo "$program from the unpacked package: ran cycles on the board, ended cleanly"
done

case "$mode" in
    --install)
        sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "$deb" \
            > "$work/apt.out" || { cat "$work/apt.out" >&2; fail "apt could not install the package"; }
        trap 'DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y zelvo-tools \
            > /dev/null; cleanup' EXIT
        "$here/start_from_menu.sh"
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y zelvo-tools > /dev/null
        trap cleanup EXIT
        if [ -e /usr/bin/Zelvo2 ] || [ -e "/usr/lib/$multiarch/libtavrel.so.1" ]; then
            fail "files are left after removing the package"
        fi
        echo "installed with apt here, started from the menu entries, removed"
        ;;
    --fresh)
        "$here/fresh_debian.sh" "$deb" "$work/fresh"
        ;;
esac
