# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# A clean Debian 12 made with debootstrap (minbase, as container images are:
# no machine id, no D-Bus, no locales), for the package test and the
# minimal-root run of the test suite. The root is kept as a tar file in
# $OSTRAIL_DEBOOTSTRAP_CACHE (default /var/cache/ostrail-tests) for a week
# and every call unpacks a pristine copy of it; the cache is replaced whole
# (written aside, then renamed), never patched.
# Usage (sourced): debian_root ROOT ARCH MIRROR LOG
#   Fills the empty folder ROOT; returns 1, with debootstrap's last words on
#   stderr, when no root can be made (no network, say).
debian_root() {
  local root=$1 arch=$2 mirror=$3 log=$4 cache_dir cache start
  cache_dir=${OSTRAIL_DEBOOTSTRAP_CACHE:-/var/cache/ostrail-tests}
  cache=$cache_dir/bookworm-minbase-$arch-$(printf '%s' "$mirror" | md5sum | cut -c1-12).tar
  start=$(date +%s)
  mkdir -p "$root"
  if [ -n "$(find "$cache" -mtime -7 2>/dev/null)" ] && tar -xpf "$cache" -C "$root" 2>"$log"; then
    echo "root unpacked from $cache in $(( $(date +%s) - start )) s"
    return 0
  fi
  rm -rf "$root" && mkdir -p "$root"
  if ! debootstrap --arch="$arch" --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1; then
    tail -n 5 "$log" >&2
    return 1
  fi
  echo "debootstrap took $(( $(date +%s) - start )) s"
  if mkdir -p "$cache_dir" 2>/dev/null && tar -cpf "$cache.$$" -C "$root" . 2>/dev/null; then
    mv "$cache.$$" "$cache"
  else
    rm -f "$cache.$$"
    echo "note: could not keep the root in $cache"
  fi
}
