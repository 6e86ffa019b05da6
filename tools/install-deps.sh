#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Ostrail needs to build and test on Debian 12. Idempotent.
# help2man turns the programs' --help into their manual pages at build time;
# file is what CPack's DEB generator runs on every packaged file; lintian and
# appstream check the package and its software-centre entry; bash-completion
# runs the completion's test. btrfs-progs, dosfstools and fusefat make the
# btrfs and FAT32 file systems tests write to. gio, python3-gi and
# kreadconfig5 (libkf5config-bin) read the menu entry and the file managers'
# action files as the desktops do. qt6-translations-l10n gives the folder
# picker's test Qt's Chinese texts. qt6-tools-dev (Qt's CMake support for
# translations) and qt6-l10n-tools (lupdate, lrelease) build the window's
# translations and check them. bindfs mounts an output folder through
# FUSE, as many NAS folders are, for the many-workers test. libfuse3-dev
# builds `ostrail-cli mount`, and fuse3 gives its fusermount3 (unmounting
# as a user, and the mount's tests). pcmanfm with libfm-modules (its action
# menu) and xdotool run the action file in a real PCManFM under Xvfb;
# xdotool and xprop (x11-utils) read the window's class and icon as panels do.
# nfs-ganesha with nfs-ganesha-vfs serves a folder over NFS from user space
# and nfs-common mounts it, for the workers test on two NFS mounts (it needs
# a kernel with an NFS client, and says so where there is none).
# dbus (dbus-run-session) gives a test a session bus of its own, where the
# window's notification at the end of a run meets a stand-in server.
# samba and smbclient share a mount with a network client, as a player reads it.
set -euo pipefail
packages=(cmake g++ make pkg-config qt6-base-dev libgl-dev help2man
          googletest libgtest-dev libudfread-dev libbluray-dev 7zip udftools xfsprogs
          btrfs-progs dosfstools fusefat bindfs libfuse3-dev fuse3
          fonts-wqy-microhei xvfb xauth desktop-file-utils dpkg-dev debootstrap
          file lintian appstream bash-completion strace
          libglib2.0-bin python3-gi gir1.2-glib-2.0 libkf5config-bin qt6-translations-l10n
          qt6-tools-dev qt6-l10n-tools pcmanfm libfm-modules xdotool x11-utils dbus
          nfs-ganesha nfs-ganesha-vfs nfs-common samba smbclient)
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
