#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The command line alone (-DOSTRAIL_BUILD_WINDOW=OFF) configures where Qt has
# nothing but Core: every other Qt module CMake could look for is hidden, as
# on a headless box or a cross target without them. Its targets (the
# program, its tests, the manual page) link no Qt library but Core, and
# CPack makes the ostrail-cli package alone.
# Usage: cli_only_build_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d /tmp/ostrail-cli-only.XXXXXX)
trap 'rm -rf "$work"' EXIT

hidden=()
for module in Gui Widgets Network DBus LinguistTools Test OpenGL OpenGLWidgets PrintSupport Xml Sql Concurrent; do
  hidden+=("-DCMAKE_DISABLE_FIND_PACKAGE_Qt6$module=ON")
done
cmake -S "$source_dir" -B "$work/build" -DOSTRAIL_BUILD_WINDOW=OFF -DOSTRAIL_BUILD_TESTS=ON "${hidden[@]}" \
  --graphviz="$work/graph/targets.dot" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the command line alone does not configure with Qt Core only"; }

# Every target and library the build links, by name.
labels=$(grep -oE 'label = "[^"]*"' "$work/graph/targets.dot" | sed 's/^label = "//; s/"$//' | sort -u)
for target in ostrail-cli cli_image_tests cli_batch_tests mount_tests; do
  grep -qx -- "$target" <<<"$labels" || fail "the command-line build lacks the target $target"
done
for target in ostrail ostrail_ui ostrail_guard ostrail_startup ostrail_language ui_tests app_tests; do
  ! grep -qx -- "$target" <<<"$labels" || fail "the command-line build has the window's target $target"
done
qt=$(grep '^Qt6::' <<<"$labels")
echo "Qt in the command-line build: $(tr '\n' ' ' <<<"$qt")"
# Qt6::Platform is Core's own interface (compiler flags); moc and rcc are
# the build machine's tools.
unexpected=$(grep -vxE 'Qt6::(Core|Platform|moc|rcc)' <<<"$qt")
[ -z "$unexpected" ] || fail "the command-line build links $(tr '\n' ' ' <<<"$unexpected")"

install_rules=$work/build/packaging/cmake_install.cmake
grep -q '/ostrail-cli\.1' "$install_rules" || fail "the command-line build installs no manual page"
! grep -q '/ostrail\.1' "$install_rules" || fail "the command-line build installs the window's manual page"
components=$(sed -n 's/^set(CPACK_COMPONENTS_ALL "\(.*\)")$/\1/p' "$work/build/CPackConfig.cmake")
[ "$components" = cli ] || fail "CPack would package [$components], not the command line alone"
echo "the command line alone configures with Qt Core only"
