#!/usr/bin/env bash
# Makes a fresh minimal Debian 12 in ROOT with debootstrap, installs DEB there
# with apt as a user would, runs start_from_menu.sh inside, and takes the
# whole system away again. Needs root and a Debian mirror
# (ZELVO_DEBIAN_MIRROR, by default http://deb.debian.org/debian).
#   tests/package/fresh_debian.sh DEB ROOT
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deb="$1"
root="$2"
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

mkdir -p "$root/tmp/checks"
cp "$deb" "$root/tmp/checks/"
cp "$here/lib.sh" "$here/start_from_menu.sh" "$root/tmp/checks/"
started=$SECONDS
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive sh -c \
    "apt-get update && apt-get install -y /tmp/checks/$(basename "$deb")" > "$root/tmp/apt.out" 2>&1 \
    || { tail -n 30 "$root/tmp/apt.out" >&2; echo "fresh_debian: apt could not install it" >&2; exit 1; }
echo "apt installed the package and $(grep -c '^Setting up' "$root/tmp/apt.out") packages in all" \
     "in $((SECONDS - started)) s"

chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root \
    bash /tmp/checks/start_from_menu.sh
echo "on a fresh Debian 12: installed with apt, started from the menu entries"
