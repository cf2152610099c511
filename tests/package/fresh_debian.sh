#!/usr/bin/env bash
# Makes a fresh minimal Debian 12 in ROOT with debootstrap, offers the DEBs
# there as a local package folder, installs zelvo-tools alone with apt as a
# user would (apt must pull libtavrel1 in), runs start_from_menu.sh inside,
# removes zelvo-tools again with autoremove, and takes the whole system away.
# Needs root, dpkg-scanpackages and a Debian mirror (ZELVO_DEBIAN_MIRROR, by
# default http://deb.debian.org/debian).
#   tests/package/fresh_debian.sh ROOT DEB...
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$1"
shift
debs=("$@")
mirror="${ZELVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
[ "$(id -u)" -eq 0 ] || { echo "fresh_debian: needs root (debootstrap, chroot)" >&2; exit 1; }
[ ! -e "$root" ] || { echo "fresh_debian: $root exists already" >&2; exit 1; }

mounts=("$root/proc" "$root/dev/pts" "$root/dev")
release() {
    local point
    for point in "${mounts[@]}"; do
        mountpoint -q "$point" && umount "$point"
    done
    for point in "${mounts[@]}"; do
        if mountpoint -q "$point"; then
            echo "fresh_debian: $point is still mounted; $root left in place" >&2
            return 1
        fi
    done
    # Never below a mount point, whatever happened above.
    rm -rf --one-file-system "$root"
}
trap release EXIT

started=$SECONDS
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.debootstrap.log" 2>&1 \
    || { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
rm -f "$root.debootstrap.log"
echo "fresh Debian 12 (minbase) made in $((SECONDS - started)) s"

# The programs need pseudo-terminals and /proc, as on any desktop.
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t proc proc "$root/proc"

mkdir -p "$root/tmp/checks" "$root/srv/zelvo"
cp "${debs[@]}" "$root/srv/zelvo/"
(cd "$root/srv/zelvo" && dpkg-scanpackages . /dev/null > Packages 2> /dev/null)
echo "deb [trusted=yes] file:/srv/zelvo ./" > "$root/etc/apt/sources.list.d/zelvo.list"
cp "$here/lib.sh" "$here/start_from_menu.sh" "$root/tmp/checks/"
in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive "$@"
}
started=$SECONDS
in_root sh -c "apt-get update && apt-get install -y zelvo-tools" > "$root/tmp/apt.out" 2>&1 \
    || { tail -n 30 "$root/tmp/apt.out" >&2; echo "fresh_debian: apt could not install it" >&2; exit 1; }
echo "apt installed zelvo-tools and $(grep -c '^Setting up' "$root/tmp/apt.out") packages in all" \
     "in $((SECONDS - started)) s"
in_root apt-mark showauto | grep -qx libtavrel1 \
    || { echo "fresh_debian: apt did not pull libtavrel1 in for zelvo-tools" >&2; exit 1; }
# shellcheck disable=SC2016
echo "apt pulled in libtavrel1 $(in_root dpkg-query -W -f '${Version}' libtavrel1)"

in_root bash /tmp/checks/start_from_menu.sh
echo "on a fresh Debian 12: installed with apt, started from the menu entries"

in_root sh -c "apt-get remove -y zelvo-tools && apt-get autoremove -y" > "$root/tmp/remove.out" 2>&1 \
    || { tail -n 30 "$root/tmp/remove.out" >&2; echo "fresh_debian: apt could not remove it" >&2; exit 1; }
# shellcheck disable=SC2016
if in_root dpkg-query -W -f '${Status}\n' libtavrel1 2> /dev/null | grep -q 'ok installed'; then
    echo "fresh_debian: libtavrel1 stayed after apt autoremove" >&2
    exit 1
fi
[ ! -e "$root/usr/bin/Zelvo2" ] || { echo "fresh_debian: Zelvo2 stayed after removal" >&2; exit 1; }
echo "apt remove zelvo-tools, then autoremove: libtavrel1 and what came with them gone"
