#!/usr/bin/env bash
# Builds the Debian packages (zelvo-tools, libtavrel1, libtavrel-dev) and
# checks them as a user's machine would see them: their file lists,
# permissions and dependencies, the library's shlibs, symbols and trigger,
# lintian, the menu entries, the development files, and that the programs run
# on the simulated board without LD_LIBRARY_PATH.
#   --install  also installs zelvo-tools and libtavrel1 with apt here, runs
#              start_from_menu.sh and removes them again (as root or with sudo);
#   --fresh    zelvo-tools alone on a fresh minimal Debian 12 made with
#              debootstrap in a chroot, from a local package folder, so that
#              apt must pull libtavrel1 in and nothing the build needed can hide
#              a missing dependency (as root; needs network access to a Debian
#              mirror, ZELVO_DEBIAN_MIRROR, by default http://deb.debian.org/debian).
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
packages=(zelvo-tools libtavrel1 libtavrel-dev)

# shellcheck source-path=SCRIPTDIR
source "$here/lib.sh"

cmake -S "$source_dir" -B "$build_dir" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Release \
    -DZELVO_TESTS=OFF -DZELVO_BENCH=OFF > /dev/null
cmake --build "$build_dir" -j "$jobs" > /dev/null
for package in "${packages[@]}"; do rm -f "$build_dir/${package}"_*.deb; done
(cd "$build_dir" && cpack -G DEB > /dev/null)
declare -A deb
for package in "${packages[@]}"; do
    deb[$package]="$(ls "$build_dir/${package}"_*.deb)"
    echo "package: ${deb[$package]} ($(stat -c %s "${deb[$package]}") bytes)"
done
tools="${deb[zelvo-tools]}" library="${deb[libtavrel1]}" development="${deb[libtavrel-dev]}"

work="$(mktemp -d)"
cleanup() {
    stop_board "$work/root/usr/bin/zelvo-board"
    rm -rf "$work"
}
trap cleanup EXIT

# --- what each package holds ------------------------------------------------
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
for package in "${packages[@]}"; do
    sed "s|@MULTIARCH@|$multiarch|" "$here/expected_files.txt" \
        | awk -v want="[$package]" '/^\[/ { in_section = ($0 == want); next }
                                    in_section && NF && !/^#/' | sort > "$work/expected"
    dpkg-deb -c "${deb[$package]}" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' \
        | sort > "$work/actual"
    if ! diff -u "$work/expected" "$work/actual"; then
        fail "$package: its files differ from [$package] in tests/package/expected_files.txt (- expected, + found)"
    fi
    # Owned by root; programs executable, everything else read-only data.
    dpkg-deb -c "${deb[$package]}" | awk -v package="$package" '$1 !~ /^[dl]/ {
        path = $6; sub(/^\./, "", path)
        want = (path ~ "^/usr/bin/" || path ~ "/zelvo-start$") ? "-rwxr-xr-x" : "-rw-r--r--"
        if ($1 != want || $2 != "root/root") { print package ": " path ": " $1 " " $2 " (want " want " root/root)"; bad = 1 }
    } END { exit bad }' || fail "wrong owner or mode"
    [ "$(dpkg-deb -f "${deb[$package]}" Architecture)" = "$(dpkg --print-architecture)" ] \
        || fail "$package: wrong Architecture"
    [ "$(dpkg-deb -f "${deb[$package]}" Source)" = zelvo-tools ] || fail "$package: wrong Source"
    dpkg-deb -e "${deb[$package]}" "$work/control-$package"
    # The library's trigger runs ldconfig; no package calls it from a script.
    for script in preinst postinst prerm postrm; do
        [ ! -e "$work/control-$package/$script" ] || fail "$package has a $script script"
    done
done

# Debian's own checks: nothing at all to report. A tag that must stay is
# overridden in packaging/debian/ with its reason.
if command -v lintian > /dev/null; then
    lintian_report="$(lintian "$tools" "$library" "$development" 2> /dev/null)" \
        || fail "lintian reports errors: $lintian_report"
    [ -z "$lintian_report" ] || fail "lintian reports:
$lintian_report"
else
    echo "lintian not installed: Debian's own package checks skipped"
fi

# --- what they need ---------------------------------------------------------
names() { tr ',|' '\n\n' <<< "$1" | awk 'NF { print $1 }'; }
depends="$(dpkg-deb -f "$tools" Depends)"
echo "zelvo-tools Depends: $depends"
echo "zelvo-tools Recommends: $(dpkg-deb -f "$tools" Recommends)"
for needed in libtavrel1 libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libzip4 fonts-liberation; do
    names "$depends" | grep -qxF "$needed" || fail "zelvo-tools: Depends lacks $needed"
done
for package in "${packages[@]}"; do
    if names "$(dpkg-deb -f "${deb[$package]}" Depends)" | grep -Eq -- '-dev$|^libbenchmark|^valgrind|^clang'; then
        fail "$package: Depends names a build-only package"
    fi
done
version="$(dpkg-deb -f "$library" Version)"
grep -qF "libtavrel1 (= $version)" <<< "$depends" || fail "zelvo-tools does not need its own libtavrel1"
[ "$(dpkg-deb -f "$development" Depends)" = "libtavrel1 (= $version)" ] \
    || fail "libtavrel-dev: Depends is '$(dpkg-deb -f "$development" Depends)'"
library_depends="$(dpkg-deb -f "$library" Depends)"
echo "libtavrel1 Depends: $library_depends"
names "$library_depends" | grep -qxF libc6 || fail "libtavrel1: Depends lacks libc6"

control="$work/control-libtavrel1"
grep -qx 'libtavrel 1 libtavrel1 (>= 1.0.0)' "$control/shlibs" || fail "libtavrel1: no shlibs entry"
grep -q '^activate-noawait ldconfig$' "$control/triggers" || fail "libtavrel1: no ldconfig trigger"

# --- what is inside the files -----------------------------------------------
root="$work/root"
dpkg-deb -x "$tools" "$root"
dpkg-deb -x "$library" "$root"
for program in Zelvo Zelvo2; do
    runpath="$(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')"
    [ "$runpath" = "\$ORIGIN/../lib/$multiarch" ] || fail "$program has RUNPATH '$runpath'"
done
so="$root/usr/lib/$multiarch/libtavrel.so.1"
[ "$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libtavrel.so.1 ] \
    || fail "libtavrel.so.1 has the wrong soname"
# The symbols file names exactly what the library exports: a routine added or
# lost is an interface change that must show there.
nm -D --defined-only "$so" | awk '$2 == "T" { print $3 "@Base" }' | sort > "$work/exported"
awk '/^ / { print $1 }' "$control/symbols" | sort > "$work/listed"
diff -u "$work/listed" "$work/exported" \
    || fail "libtavrel1's symbols file differs from the library's exports (- listed, + exported)"
for package in "${packages[@]}"; do dpkg-deb -x "${deb[$package]}" "$work/all"; done
if grep -rlF "$build_dir" "$work/all" > /dev/null; then
    fail "a file names the build folder: $(grep -rlF "$build_dir" "$work/all" | head -n 1)"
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

# The development files build a program against the library, found through
# pkg-config alone.
dev_root="$work/dev-root"
dpkg-deb -x "$library" "$dev_root"
dpkg-deb -x "$development" "$dev_root"
cat > "$work/uses_tavrel.c" << 'PROGRAM'
#include <tavrel.h>
int main(void) { CLOSECOM(); return 0; }
PROGRAM
flags="$(PKG_CONFIG_PATH="$dev_root/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$dev_root" \
    pkg-config --cflags --libs tavrel)" || fail "pkg-config does not know tavrel"
# shellcheck disable=SC2086
cc -o "$work/uses_tavrel" "$work/uses_tavrel.c" $flags || fail "libtavrel-dev: a program does not build"
readelf -d "$work/uses_tavrel" | grep -q 'NEEDED.*\[libtavrel.so.1\]' \
    || fail "libtavrel-dev: the program does not need libtavrel.so.1"
echo "libtavrel-dev: a program builds against it through pkg-config"

mkdir -p "$work/folder"
for program in Zelvo Zelvo2; do
    (cd "$work/folder" && run_on_board "$root/usr/bin/zelvo-board" "$work/folder" \
        "$root/usr/bin/$program")
    echo "$program from the unpacked packages: ran cycles on the board, ended cleanly"
done

case "$mode" in
    --install)
        sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        remove() {
            DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get purge -y zelvo-tools libtavrel1 \
                > /dev/null
        }
        DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "$tools" "$library" \
            > "$work/apt.out" || { cat "$work/apt.out" >&2; fail "apt could not install the packages"; }
        trap 'remove; cleanup' EXIT
        "$here/start_from_menu.sh"
        remove
        trap cleanup EXIT
        if [ -e /usr/bin/Zelvo2 ] || [ -e "/usr/lib/$multiarch/libtavrel.so.1" ]; then
            fail "files are left after removing the packages"
        fi
        echo "installed with apt here, started from the menu entries, removed"
        ;;
    --fresh)
        "$here/fresh_debian.sh" "$work/fresh" "$tools" "$library" "$development"
        ;;
esac
