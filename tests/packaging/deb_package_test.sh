#!/usr/bin/env bash
# Makes the Debian package with CPack, has lintian and appstreamcli check it,
# and installs it with apt-get into a fresh Debian 12 (debootstrap, minbase) in
# a scratch folder: its declared dependencies alone must bring working
# programs, and its manual pages must be found there. Downloads about 60 MB from
# the Debian mirror ($OSTRAIL_DEBIAN_MIRROR, else deb.debian.org) and takes a
# few minutes. Exit status 77 (skipped) when no clean root can be made.
# Usage: deb_package_test.sh BUILD_DIR VERSION WINDOW_PROGRAM_BUILT(yes|no)
set -uo pipefail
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

# The package.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not make the package"; }
deb=$(ls "$work"/package/ostrail_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "cpack made no ostrail_*.deb"; }
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libqt6core6 libstdc++6 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends lacks $library"
done
contents=$(dpkg-deb -c "$deb")
for file in usr/bin/ostrail-cli usr/share/applications/org.example.ostrail.desktop \
            usr/share/icons/hicolor/scalable/apps/ostrail.svg usr/share/metainfo/org.example.ostrail.metainfo.xml \
            usr/share/man/man1/ostrail-cli.1.gz usr/share/bash-completion/completions/ostrail-cli \
            usr/share/doc/ostrail/copyright usr/share/doc/ostrail/changelog.gz usr/share/doc/ostrail/README.md; do
  grep -q "\./$file\$" <<<"$contents" || fail "the package lacks /$file"
done
if [ "$window" = yes ]; then
  grep -q '\./usr/bin/ostrail$' <<<"$contents" || fail "the package lacks /usr/bin/ostrail"
  grep -q '\./usr/share/man/man1/ostrail\.1\.gz$' <<<"$contents" || fail "the package lacks the manual page of ostrail"
  for library in libqt6widgets6 libqt6network6; do
    grep -q "$library" <<<"$depends" || fail "Depends lacks $library (the window program links it)"
  done
fi

grep -q 'qt6-translations-l10n' <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks qt6-translations-l10n"

# Debian's own checks: no error and no warning from lintian (informational
# tags are fine), and a software-centre entry AppStream accepts.
lintian_out=$(lintian --fail-on error,warning "$deb" 2>&1)
status=$?
echo "lintian: ${lintian_out:-(silent)}"
[ "$status" = 0 ] || fail "lintian found errors or warnings"
dpkg-deb -x "$deb" "$work/unpacked"
appstreamcli validate --pedantic --no-net "$work/unpacked/usr/share/metainfo/org.example.ostrail.metainfo.xml" ||
  fail "appstreamcli rejects the software-centre entry"

# A clean Debian 12.
start=$(date +%s)
if ! debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 5 "$work/debootstrap.log"
  skip "debootstrap could not make a Debian 12 root from $mirror (no network?)"
fi
echo "debootstrap took $(( $(date +%s) - start )) s"
mount -t proc proc "$root/proc" || echo "note: /proc not mounted in the root"

cp "$deb" "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -q >"$work/apt.log" 2>&1 || { tail -n 5 "$work/apt.log"; skip "apt-get update failed in the root (no network?)"; }
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" \
  >>"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log"; fail "apt-get could not install the package"; }

grep -q '^Usage:' <<<"$(in_root ostrail-cli --help)" || fail "ostrail-cli --help does not run in the root"
# man itself is not part of a minimal system; with it, the page must be found.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends man-db >>"$work/apt.log" 2>&1 ||
  { tail -n 20 "$work/apt.log"; fail "apt-get could not install man-db in the root"; }
page=$(in_root man -w ostrail-cli) || fail "man -w ostrail-cli finds no page in the root"
echo "man -w ostrail-cli: $page"
manual=$(in_root env MANWIDTH=80 man ostrail-cli)
grep -q 'ostrail-cli batch' <<<"$manual" || fail "man ostrail-cli does not show the usage"
grep -qx 'OPTIONS' <<<"$manual" || fail "man ostrail-cli has no OPTIONS section"
if [ "$window" = yes ]; then
  missing=$(in_root ldd /usr/bin/ostrail | grep 'not found')
  [ -z "$missing" ] || fail "ostrail misses libraries: $missing"
  # Still running after five seconds means it came up and sits in its event loop.
  in_root env QT_QPA_PLATFORM=offscreen timeout 5 ostrail >"$work/ostrail.log" 2>&1
  status=$?
  [ "$status" = 124 ] || { cat "$work/ostrail.log"; fail "ostrail ended with status $status instead of running"; }
fi
echo "package $(basename "$deb") installs into a clean Debian 12 (window program: $window)"
