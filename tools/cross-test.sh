#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The command line cross-built for another architecture on a Debian 12
# x86-64 machine, and tested there under qemu-user, in one command:
#
#   bash tools/cross-test.sh arm64
#
# 1. installs what it needs: the native set-up (tools/install-deps.sh), the
#    architecture in dpkg (multiarch), the cross compiler, the target's Qt
#    Core, libudfread, libbluray, libfuse3 and GoogleTest, and qemu-user.
#    Multiarch installs the target's libraries at the very versions of the
#    host's, so apt-get may upgrade host packages to match.
# 2. builds the command line alone for the target (cmake/toolchains/), with
#    every Qt module but Core hidden from CMake, and a native command line
#    to compare with;
# 3. runs every test of that build: the test programs through the emulator,
#    the scripts starting ostrail-cli through it;
# 4. has both command lines make an image of the same movie with the same
#    SOURCE_DATE_EPOCH, and the target's mount serve it: all byte for byte
#    the same;
# 5. makes ostrail-cli_VERSION_ARCH.deb, which lintian must call clean, and
#    installs it into a Debian root of the target's (the package test) where
#    binfmt_misc can start the target's programs. When no handler is
#    registered, it registers qemu-user-static's for this run only (and
#    removes it at the end); where that is not allowed, it says why it did
#    not install.
# The cross build goes to build-ARCH/ (its logs, images and package to
# build-ARCH/cross-test/), the native command line to build-cli/; both are
# kept, so a second run is quicker. It stays out of CI: it takes the better
# part of an hour on two cores. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

usage() { echo "usage: bash tools/cross-test.sh arm64" >&2; exit 2; }
[ $# = 1 ] || usage
arch=$1
case $arch in
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64-static binfmt=qemu-aarch64 ;;
  *) usage ;;
esac
say() { printf 'cross-test: %s\n' "$*"; }
fail() { printf 'cross-test: FAIL: %s\n' "$*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "run as root: it installs packages, mounts FUSE file systems and uses chroot"
started=$(date +%s)
elapsed() { local s=$(( $(date +%s) - $1 )); printf '%d min %02d s' $((s / 60)) $((s % 60)); }

# 1. What it needs.
step=$(date +%s)
foreign_before=$(dpkg --print-foreign-architectures | tr '\n' ' ')
dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
bash tools/install-deps.sh
export DEBIAN_FRONTEND=noninteractive
apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends \
  "crossbuild-essential-$arch" "qt6-base-dev:$arch" "libudfread-dev:$arch" "libbluray-dev:$arch" \
  "libfuse3-dev:$arch" "libgtest-dev:$arch" qemu-user-static arch-test python3 >/dev/null
say "set-up done in $(elapsed "$step") (foreign architectures before: ${foreign_before:-none})"

launcher=()
# A second run is quicker with ccache, where it is installed.
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cross=$source/build-$arch
native=$source/build-cli
work=$cross/cross-test
mkdir -p "$work"

# 2. The builds. The command line needs of Qt only Core: hiding every other
# module shows it on the target.
step=$(date +%s)
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DOSTRAIL_BUILD_TESTS=OFF -DOSTRAIL_BUILD_WINDOW=OFF \
  -DOSTRAIL_MAN_PAGES=OFF "${launcher[@]}" >"$work/native-configure.log"
cmake --build "$native" -j"$(nproc)" --target ostrail-cli >"$work/native-build.log" ||
  { tail -n 30 "$work/native-build.log"; fail "the native command line does not build"; }

hidden=()
for module in Gui Widgets Network DBus LinguistTools Test OpenGL OpenGLWidgets PrintSupport Xml Sql Concurrent; do
  hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_Qt6$module=ON")
done
cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/$triplet.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DOSTRAIL_BUILD_TESTS=ON -DOSTRAIL_BUILD_WINDOW=OFF \
  "${hidden[@]}" "${launcher[@]}" >"$work/configure.log" 2>&1 ||
  { tail -n 30 "$work/configure.log"; fail "the $arch build does not configure"; }
emulator=$(sed -n 's/^CMAKE_CROSSCOMPILING_EMULATOR:[A-Z]*=//p' "$cross/CMakeCache.txt")
[ "$emulator" = "$(command -v "$qemu")" ] || fail "the $arch build's emulator is [$emulator], not $qemu"
cmake --build "$cross" -j"$(nproc)" >"$work/build.log" 2>&1 ||
  { grep -E 'error|warning' "$work/build.log" | head -n 30; fail "the $arch build failed"; }
cli=$cross/src/cli/ostrail-cli
[[ $(file -b "$cli") == *"ARM aarch64"* ]] || fail "$cli is not an $arch program: $(file -b "$cli")"
qt=$("$triplet-readelf" -d "$cli" | sed -n 's/.*Shared library: \[\(libQt6[^]]*\)\].*/\1/p' | tr '\n' ' ')
[ "$qt" = "libQt6Core.so.6 " ] || fail "ostrail-cli for $arch links [$qt], not Qt Core alone"
say "built in $(elapsed "$step"): $(file -b "$cli" | cut -d, -f1-2); of Qt it links $qt"

# 3. Every test of the build under the emulator. With a binfmt_misc handler
# the target's programs would also start without it; without one, a test
# that skipped the emulator would fail (exit 127).
if [ -r "/proc/sys/fs/binfmt_misc/$binfmt" ] && head -n1 "/proc/sys/fs/binfmt_misc/$binfmt" | grep -qx enabled; then
  binfmt_note="a binfmt_misc handler for $arch is registered: a program started without the emulator would run too"
else
  binfmt_note="no binfmt_misc handler for $arch: only the emulator can start the $arch programs"
fi
step=$(date +%s)
ctest_log=$work/ctest.log
(cd "$cross" && ctest -LE package -j"$(nproc)" --output-on-failure) >"$ctest_log" 2>&1 ||
  { sed -n '/tests passed/,$p' "$ctest_log"; fail "tests failed under the emulator (all output: $ctest_log)"; }
test_time=$(elapsed "$step")
# What ctest starts for each test: the test programs' commands begin with the
# emulator; the scripts' name the emulated ostrail-cli or its emulator.
(cd "$cross" && ctest -LE package --show-only=json-v1) >"$work/tests.json"
read -r total emulated scripts < <(python3 - "$work/tests.json" "$emulator" "$cross/emulated/" <<'EOF'
import json, sys
tests = json.load(open(sys.argv[1]))["tests"]
emulator, wrappers = sys.argv[2], sys.argv[3]
emulated = sum(1 for t in tests if t["command"][0] == emulator)
scripts = sum(1 for t in tests if t["command"][0] != emulator and
              (any(a.startswith(wrappers) for a in t["command"]) or
               any(p["name"] == "ENVIRONMENT" and any(e.startswith("OSTRAIL_EMULATOR=" + emulator) for e in p["value"])
                   for p in t.get("properties", []))))
print(len(tests), emulated, scripts)
EOF
)
say "tests under the emulator in $test_time: $total tests, $emulated of them test programs run by $qemu," \
    "$scripts scripts starting the $arch ostrail-cli through it; $binfmt_note"
# Each skipped test again, for the reason it gives (GoogleTest's line after
# "Skipped", a script's "SKIP:" line).
skipped=$(sed -n '/The following tests did not run:/,/^$/p' "$ctest_log" | grep -oE '^[[:space:]]*[0-9]+ - [^ ]+' || true)
while read -r number _ name; do
  [ -n "$number" ] || continue
  reason=$(cd "$cross" && ctest -I "$number,$number" -V 2>&1 |
    sed -n -e '/: Skipped$/{n;s/^[0-9]*: //p;q}' -e 's/^[0-9]*: SKIP: //p' | head -n1 || true)
  say "  skipped: $name: ${reason:-no reason given}"
  [ -n "$reason" ] || fail "$name was skipped without saying why"
done <<<"$skipped"

# What this script mounted or registered goes again at its end, whatever
# the way out.
mounts=()
registered=
mounted_binfmt=
cleanup() {
  local target
  for target in "${mounts[@]}"; do
    mountpoint -q "$target" && { umount "$target" || umount -l "$target"; }
  done
  [ -n "$registered" ] && echo -1 >"/proc/sys/fs/binfmt_misc/$binfmt"
  [ -n "$mounted_binfmt" ] && umount /proc/sys/fs/binfmt_misc
  return 0
}
trap cleanup EXIT

# 4. One movie imaged by both command lines, and served by the target's mount.
# The movie lies on a tmpfs without access times: listing a folder moves its
# access time, which an image records, and the second image would differ
# from the first by the first one's reading.
step=$(date +%s)
compare=$work/compare
for target in "$compare/out/mount" "$compare/movies"; do # left by a run that was killed
  if mountpoint -q "$target"; then umount "$target" || umount -l "$target"; fi
done
rm -rf "$compare" && mkdir -p "$compare/movies" "$compare/out/native" "$compare/out/$arch" "$compare/out/mount"
mount -t tmpfs -o noatime,size=128m,mode=0755 ostrail-cross-test "$compare/movies"
mounts+=("$compare/out/mount" "$compare/movies")
film=$compare/movies/Film\ \(2024\)
mkdir -p "$film/BDMV/STREAM" "$film/BDMV/PLAYLIST" "$film/BDMV/CLIPINF"
head -c $((24 * 1048576 + 4321)) /dev/urandom >"$film/BDMV/STREAM/00000.m2ts"
head -c 7000 /dev/urandom >"$film/BDMV/STREAM/00001.m2ts"
printf 'INDX0200' >"$film/BDMV/index.bdmv"
printf 'MOBJ0200' >"$film/BDMV/MovieObject.bdmv"
printf 'MPLS0200' >"$film/BDMV/PLAYLIST/00000.mpls"
printf 'HDMV0200' >"$film/BDMV/CLIPINF/00000.clpi"
printf 'Grüße, 电影\n' >"$film/notes – ü.txt"
find "$film" -exec touch -h -d '2024-03-01 12:00:00 UTC' {} +
export SOURCE_DATE_EPOCH=1709294400 XDG_CONFIG_HOME=$compare/config
"$native/src/cli/ostrail-cli" image -q "$film" "$compare/out/native/film.iso"
"$cross/emulated/ostrail-cli" image -q "$film" "$compare/out/$arch/film.iso"
cmp "$compare/out/native/film.iso" "$compare/out/$arch/film.iso" ||
  fail "the $arch image differs from the native one (both kept in $compare/out)"
"$cross/emulated/ostrail-cli" verify -q "$compare/out/native/film.iso" "$film" ||
  fail "the $arch command line does not verify the native image"
size=$(stat -c %s "$compare/out/native/film.iso")
mount_note="not compared: /dev/fuse is missing"
if [ -c /dev/fuse ]; then
  "$cross/emulated/ostrail-cli" mount "$compare/movies" "$compare/out/mount" 2>"$compare/mount.log" ||
    { cat "$compare/mount.log"; fail "the $arch command line does not mount the movie"; }
  served=$(find "$compare/out/mount" -maxdepth 1 -name '*.iso' -print -quit)
  status=0
  cmp "$compare/out/native/film.iso" "$served" || status=$?
  fusermount3 -u "$compare/out/mount" || umount "$compare/out/mount"
  [ "$status" = 0 ] || fail "the image the $arch mount serves differs from the native one"
  mount_note="the $arch mount serves the same bytes"
fi
unset SOURCE_DATE_EPOCH XDG_CONFIG_HOME
umount "$compare/movies"
say "image of $size bytes: native and $arch byte for byte the same, $mount_note ($(elapsed "$step"))"

# 5. The package: named for the target, with its manual page, lintian-clean.
step=$(date +%s)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$cross/CPackConfig.cmake")
packages=$work/packages
rm -rf "$packages"
cpack --config "$cross/CPackConfig.cmake" -G DEB -B "$packages" >"$work/cpack.log" 2>&1 ||
  { tail -n 20 "$work/cpack.log"; fail "cpack could not make the $arch package"; }
deb=$packages/ostrail-cli_${version}_$arch.deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$packages"/*.deb 2>/dev/null | xargs -r -n1 basename | tr '\n' ' ')"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb") says Architecture: $(dpkg-deb -f "$deb" Architecture)"
contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/share/man/man1/ostrail-cli\.1\.gz$' <<<"$contents" || fail "$(basename "$deb") has no manual page"
lintian_out=$(lintian --fail-on error,warning "$deb" 2>"$work/lintian.err") ||
  { echo "$lintian_out"; fail "lintian finds errors or warnings in $(basename "$deb")"; }
say "package $deb (Depends: $(dpkg-deb -f "$deb" Depends)); lintian: ${lintian_out:-silent}"

# Installed into a Debian root of the target, its programs started through
# binfmt_misc. A handler this script registers goes again at its end.
if ! arch-test "$arch" >/dev/null 2>&1; then
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null && mounted_binfmt=yes
  fi
  rule=$(grep -v '^#' "/usr/lib/binfmt.d/$binfmt.conf" 2>/dev/null | head -n1 || true)
  if [ -w /proc/sys/fs/binfmt_misc/register ] && [ -n "$rule" ] && [ ! -e "/proc/sys/fs/binfmt_misc/$binfmt" ] &&
    echo "$rule" >/proc/sys/fs/binfmt_misc/register 2>/dev/null; then
    registered=yes
    say "registered qemu-user-static's binfmt_misc handler for $arch for this run"
  fi
fi
step=$(date +%s)
if arch-test "$arch" >/dev/null 2>&1; then
  (cd "$cross" && ctest -R '^deb_package$' -V) >"$work/package-test.log" 2>&1 ||
    { grep -E 'FAIL|lintian|brought' "$work/package-test.log"; fail "the $arch package test failed ($work/package-test.log)"; }
  if grep -q 'SKIP:' "$work/package-test.log"; then
    root_note="not installed: $(grep -m1 -o 'SKIP:.*' "$work/package-test.log" || true)"
  else
    root_note="installed into a Debian 12 root for $arch in $(elapsed "$step"): $(grep -m1 -o 'ostrail-cli brought [0-9]* packages' "$work/package-test.log" || true), no graphics library, --help and man ostrail-cli work there"
  fi
elif [ ! -d /proc/sys/fs/binfmt_misc ]; then
  root_note="not installed: this kernel has no binfmt_misc to start $arch programs with"
elif [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  root_note="not installed: binfmt_misc is not mounted and cannot be mounted here (a container?), so the $arch root's programs cannot start"
else
  root_note="not installed: no binfmt_misc handler for $arch is registered and none could be registered (read-only, or qemu-user-static ships no rule)"
fi
say "$arch root: $root_note"

say "PASS: $arch command line built, $total tests under $qemu ($emulated test programs, $scripts scripts), same image bytes, $(basename "$deb") lintian-clean; $(elapsed "$started") in all"
