#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the two Debian packages with CPack (ostrail-cli: the command line;
# ostrail: the window), has lintian and appstreamcli check them, and installs
# them with apt-get into a fresh Debian 12 (debootstrap, minbase) in a scratch
# folder: ostrail-cli alone first, which must bring no graphics stack, then
# ostrail. Their declared dependencies alone must bring working programs, and
# their manual pages must be found there. Downloads about 60 MB from the Debian
# mirror ($OSTRAIL_DEBIAN_MIRROR, else deb.debian.org) and takes a few
# minutes; the minimal root is cached (debian_root.sh). Packages built for
# another architecture (a cross build's arm64) go into a Debian root of
# theirs, run through qemu-user where binfmt_misc lets this machine start
# their programs. Exit status 77 (skipped) when no clean root can be made.
# Usage: deb_package_test.sh BUILD_DIR VERSION WINDOW_PROGRAM_BUILT(yes|no)
set -uo pipefail
# shellcheck source=tests/packaging/debian_root.sh
source "$(dirname "$0")/debian_root.sh"
build=$1
version=$2
window=$3
mirror=${OSTRAIL_DEBIAN_MIRROR:-http://deb.debian.org/debian}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || skip "debootstrap and chroot need root"
for tool in cpack dpkg-deb dpkg-shlibdeps debootstrap chroot lintian appstreamcli; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d /var/tmp/ostrail-deb.XXXXXX)
root=$work/root
cleanup() {
  if mountpoint -q "$root/proc" 2>/dev/null; then
    umount "$root/proc" || { echo "left $work behind: cannot unmount $root/proc" >&2; return; }
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The packages.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not make the packages"; }
cli_deb=$(ls "$work"/package/ostrail-cli_*.deb 2>/dev/null | head -n1)
[ -n "$cli_deb" ] || { cat "$work/cpack.log"; fail "cpack made no ostrail-cli_*.deb"; }
debs=("$cli_deb")
if [ "$window" = yes ]; then
  window_deb=$(ls "$work"/package/ostrail_*.deb 2>/dev/null | head -n1)
  [ -n "$window_deb" ] || { cat "$work/cpack.log"; fail "cpack made no ostrail_*.deb"; }
  debs+=("$window_deb")
fi
arch=$(dpkg-deb -f "$cli_deb" Architecture)
for deb in "${debs[@]}"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb"): version is not $version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb") is not for $arch as ostrail-cli is"
  [[ $(basename "$deb") == *_"$version"_"$arch".deb ]] || fail "$(basename "$deb") does not name $version and $arch"
  echo "$(dpkg-deb -f "$deb" Package) Depends: $(dpkg-deb -f "$deb" Depends)"
done

# Each package holds its own files, and depends on what its programs link.
has_files() {
  local deb=$1 contents file
  contents=$(dpkg-deb -c "$deb")
  shift
  for file in "$@"; do
    grep -q "\./$file\$" <<<"$contents" || fail "$(basename "$deb") lacks /$file"
  done
}
lacks_files() {
  local deb=$1 contents file
  contents=$(dpkg-deb -c "$deb")
  shift
  for file in "$@"; do
    ! grep -q "\./$file\$" <<<"$contents" || fail "$(basename "$deb") holds /$file, which belongs to the other package"
  done
}
cli_files=(usr/bin/ostrail-cli usr/share/man/man1/ostrail-cli.1.gz usr/share/bash-completion/completions/ostrail-cli
           usr/share/doc/ostrail-cli/copyright usr/share/doc/ostrail-cli/changelog.gz usr/share/doc/ostrail-cli/README.md)
window_files=(usr/bin/ostrail usr/share/man/man1/ostrail.1.gz usr/share/applications/org.example.ostrail.desktop
              usr/share/icons/hicolor/scalable/apps/ostrail.svg usr/share/metainfo/org.example.ostrail.metainfo.xml
              usr/share/kio/servicemenus/org.example.ostrail.desktop usr/share/nemo/actions/org.example.ostrail.nemo_action
              usr/share/file-manager/actions/org.example.ostrail.desktop
              usr/share/doc/ostrail/copyright usr/share/doc/ostrail/changelog.gz usr/share/doc/ostrail/README.md)
has_files "$cli_deb" "${cli_files[@]}"
lacks_files "$cli_deb" "${window_files[@]}"
cli_depends=$(dpkg-deb -f "$cli_deb" Depends)
for library in libqt6core6 libbluray2 libudfread0 libfuse3-3 libstdc++6 libc6; do
  grep -q "$library" <<<"$cli_depends" || fail "ostrail-cli's Depends lacks $library"
done
# fusermount3, which unmounts what `ostrail-cli mount` mounted.
grep -qE "(^|, )fuse3($| |,)" <<<"$cli_depends" || fail "ostrail-cli's Depends lacks fuse3"
for library in libqt6gui6 libqt6widgets6 libqt6network6; do
  ! grep -q "$library" <<<"$cli_depends" || fail "ostrail-cli depends on $library, which it does not link"
done
if [ "$window" = yes ]; then
  has_files "$window_deb" "${window_files[@]}"
  lacks_files "$window_deb" "${cli_files[@]}"
  window_depends=$(dpkg-deb -f "$window_deb" Depends)
  grep -q "ostrail-cli (= $version)" <<<"$window_depends" || fail "ostrail does not depend on ostrail-cli $version"
  for library in libqt6widgets6 libqt6network6; do
    grep -q "$library" <<<"$window_depends" || fail "ostrail's Depends lacks $library (the window program links it)"
  done
  grep -q 'qt6-translations-l10n' <<<"$(dpkg-deb -f "$window_deb" Recommends)" ||
    fail "ostrail's Recommends lacks qt6-translations-l10n"
  # The packages through which PCManFM and Caja read the action.
  for package in libfm-modules caja-actions; do
    grep -q "$package" <<<"$(dpkg-deb -f "$window_deb" Suggests)" || fail "ostrail's Suggests lacks $package"
  done
fi

# Debian's own checks: no error and no warning from lintian (informational
# tags are fine), and a software-centre entry AppStream accepts.
for deb in "${debs[@]}"; do
  lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1)
  status=$?
  echo "lintian $(basename "$deb"): ${lintian_out:-(silent)}"
  [ "$status" = 0 ] || fail "lintian found errors or warnings in $(basename "$deb")"
done
if [ "$window" = yes ]; then
  dpkg-deb -x "$window_deb" "$work/unpacked"
  appstreamcli validate --pedantic --no-net "$work/unpacked/usr/share/metainfo/org.example.ostrail.metainfo.xml" ||
    fail "appstreamcli rejects the software-centre entry"
fi

# Programs of another architecture run in its root through binfmt_misc
# (qemu-user); arch-test (debootstrap's own check) says whether they can.
if [ "$arch" != "$(dpkg --print-architecture)" ]; then
  command -v arch-test >/dev/null || skip "the packages are for $arch: arch-test is not installed to tell whether this machine runs $arch programs"
  arch-test "$arch" >/dev/null 2>&1 ||
    skip "the packages are for $arch, whose programs this machine cannot start: no binfmt_misc handler (qemu-user-static) for $arch is registered"
  echo "installing into a Debian root for $arch, its programs run through binfmt_misc"
fi

# A clean Debian 12 of the packages' architecture.
debian_root "$root" "$arch" "$mirror" "$work/debootstrap.log" ||
  skip "debootstrap could not make a Debian 12 root for $arch from $mirror (no network?)"
mount -t proc proc "$root/proc" || echo "note: /proc not mounted in the root"

cp "${debs[@]}" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
install_in_root() {
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >>"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log"; fail "apt-get could not install $*"; }
}
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -n 5 "$work/apt.log"; skip "apt-get update failed in the root (no network?)"; }

# The command line alone: what a server or NAS box gets. No graphics stack.
before=$(in_root dpkg-query -W -f '${Package}\n' | sort)
install_in_root "/tmp/$(basename "$cli_deb")"
after=$(in_root dpkg-query -W -f '${Package}\n' | sort)
added=$(comm -13 <(echo "$before") <(echo "$after"))
echo "ostrail-cli brought $(wc -l <<<"$added") packages: $(tr '\n' ' ' <<<"$added")"
graphics=$(grep -E '^(libqt6(gui|widgets|opengl)|libx11-|libxcb|libgl1|libegl|libgl-|libvulkan)' <<<"$added")
[ -z "$graphics" ] || fail "installing ostrail-cli alone brought graphics libraries: $(tr '\n' ' ' <<<"$graphics")"
grep -q '^Usage:' <<<"$(in_root ostrail-cli --help)" || fail "ostrail-cli --help does not run in the root"

# man itself is not part of a minimal system; with it, the page must be found.
install_in_root man-db
page=$(in_root man -w ostrail-cli) || fail "man -w ostrail-cli finds no page in the root"
echo "man -w ostrail-cli: $page"
manual=$(in_root env MANWIDTH=80 man ostrail-cli)
grep -q 'ostrail-cli batch' <<<"$manual" || fail "man ostrail-cli does not show the usage"
grep -qx 'OPTIONS' <<<"$manual" || fail "man ostrail-cli has no OPTIONS section"
# Every file or folder a page names is in the package that ships the page,
# or in one it depends on (paths below ~ are the user's own). Lines too long to break: no hyphens.
check_named_paths() { # PAGE PACKAGE
  local named path
  named=$(in_root env MANWIDTH=4000 man "$1" 2>/dev/null |
    grep -oE '(^|[[:space:](])/[[:alnum:]._+/-]*[[:alnum:]_/]' | sed 's/^[[:space:](]//' | sort -u)
  [ -n "$named" ] || fail "man $1 names no file (its README, at least)"
  for path in $named; do
    if in_root dpkg -L "$2" | grep -qx -- "${path%/}"; then
      echo "man $1 names $path: in $2"
      continue
    fi
    # Or a file of a package it depends on (/etc/fuse.conf of fuse3).
    local owner
    owner=$(in_root dpkg -S "${path%/}" 2>/dev/null | cut -d: -f1)
    [ -n "$owner" ] && in_root dpkg-query -W -f='${Depends}' "$2" | grep -qw -- "$owner" ||
      fail "man $1 names $path, which neither the package $2 nor a package it depends on holds"
    echo "man $1 names $path: in $owner, which $2 depends on"
  done
}
check_named_paths ostrail-cli ostrail-cli

if [ "$window" = yes ]; then
  install_in_root "/tmp/$(basename "$window_deb")"
  missing=$(in_root ldd /usr/bin/ostrail | grep 'not found')
  [ -z "$missing" ] || fail "ostrail misses libraries: $missing"
  in_root man -w ostrail >/dev/null || fail "man -w ostrail finds no page in the root"
  check_named_paths ostrail ostrail
  # Still running after five seconds means it came up and sits in its event loop.
  in_root env QT_QPA_PLATFORM=offscreen timeout 5 ostrail >"$work/ostrail.log" 2>&1
  status=$?
  [ "$status" = 124 ] || { cat "$work/ostrail.log"; fail "ostrail ended with status $status instead of running"; }
fi
echo "packages $(for deb in "${debs[@]}"; do basename "$deb"; done | tr '\n' ' ')install into a clean Debian 12"
