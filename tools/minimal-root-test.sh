#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's test command (bash tools/test.sh) in a minimal Debian 12, as
# container images and headless boxes have it: debootstrap's minbase, no
# /etc/machine-id, no D-Bus, no locales, root's home as the only home. A
# fresh clone of this repository's HEAD (uncommitted changes are not in it)
# is copied into the root and the test command runs there as root with
# chroot, with /proc, /sys, /dev (with /dev/fuse and the loop devices) and
# a tmpfs /tmp mounted. The root is cached as the package test caches it
# (tests/packaging/debian_root.sh), and the package test inside the root
# uses the same cache.
#
# Some packages the set-up installs make a machine id as they install (dbus
# makes /var/lib/dbus/machine-id); the set-up is therefore run once before
# the test command and any machine id it made is removed again, so the tests
# run without one, as in a container.
#
# The test command's output goes to /var/tmp/ostrail-minimal-root-test.log
# ($OSTRAIL_MINIMAL_ROOT_LOG).
#
# Usage: bash tools/minimal-root-test.sh    (as root; a quarter of an hour on two cores once
# the root is cached, most of it building; the first run downloads a few hundred MB)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
# shellcheck source=tests/packaging/debian_root.sh
source tests/packaging/debian_root.sh
say() { printf 'minimal-root: %s\n' "$*"; }
fail() { printf 'minimal-root: FAIL: %s\n' "$*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root: it uses debootstrap, mount and chroot"
for tool in debootstrap chroot git; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh installs debootstrap)"
done
mirror=${OSTRAIL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache_dir=${OSTRAIL_DEBOOTSTRAP_CACHE:-/var/cache/ostrail-tests}
started=$(date +%s)

work=$(mktemp -d /var/tmp/ostrail-minimal-root.XXXXXX)
root=$work/root
# Unmounts everything under the root, deepest first, and removes the work
# folder only when nothing is mounted there any more (a bound /dev would
# otherwise be emptied).
cleanup() {
  local target
  for target in $(findmnt -rn -o TARGET | grep "^$root/" | sort -r); do
    umount "$target" 2>/dev/null || umount -l "$target" || true
  done
  if findmnt -rn -o TARGET | grep -q "^$root/"; then
    echo "minimal-root: left $work behind: still mounted there" >&2
    return
  fi
  rm -rf "$work"
}
trap cleanup EXIT

debian_root "$root" "$(dpkg --print-architecture)" "$mirror" "$work/debootstrap.log" ||
  fail "debootstrap could not make a Debian 12 root from $mirror"
# No machine id, as in a container: any a package made goes again.
remove_machine_ids() { # WHEN
  local id
  for id in etc/machine-id var/lib/dbus/machine-id; do
    if [ -e "$root/$id" ]; then
      say "$1 made /$id ($(in_root dpkg -S "/$id" 2>/dev/null | cut -d: -f1 || true)): removed"
      rm -f "$root/$id"
    fi
  done
}
in_root() {
  # The mirror the root came from, so that the package test inside makes
  # (and finds cached) its own root from it too.
  chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    TERM=dumb OSTRAIL_DEBIAN_MIRROR="$mirror" "$@"
}
remove_machine_ids debootstrap

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mkdir -p "$cache_dir" "$root/var/cache/ostrail-tests"
mount --bind "$cache_dir" "$root/var/cache/ostrail-tests"
[ -c "$root/dev/fuse" ] || say "note: no /dev/fuse on this machine; the mount tests will say so"

commit=$(git rev-parse HEAD)
git clone --quiet --no-local "$source" "$root/root/ostrail"
git -C "$root/root/ostrail" checkout --quiet --detach "$commit"

# The set-up first, then away with any machine id it made.
in_root bash -c 'cd /root/ostrail && bash tools/install-deps.sh' >"$work/set-up.log" 2>&1 ||
  { tail -n 20 "$work/set-up.log"; fail "tools/install-deps.sh failed in the minimal root"; }
remove_machine_ids "the set-up"
if in_root sh -c 'command -v dbus-daemon' >/dev/null; then
  say "note: the set-up installed dbus-daemon; none runs in the root"
fi

say "running bash tools/test.sh at $commit in the minimal root"
status=0
log=${OSTRAIL_MINIMAL_ROOT_LOG:-/var/tmp/ostrail-minimal-root-test.log}
in_root bash -c 'cd /root/ostrail && bash tools/test.sh' >"$log" 2>&1 || status=$?
sed -n '/tests passed/,$p' "$log"
elapsed=$(( $(date +%s) - started ))
if [ "$status" = 0 ]; then
  say "PASS: the test command passes in a minimal Debian 12 root ($((elapsed / 60)) min; log: $log)"
else
  say "FAIL: the test command ended with status $status in the minimal root ($((elapsed / 60)) min; log: $log)"
fi
exit "$status"
