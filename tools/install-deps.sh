#!/usr/bin/env bash
# Installs what Ostrail needs to build and test on Debian 12. Idempotent.
# help2man turns the programs' --help into their manual pages at build time;
# file is what CPack's DEB generator runs on every packaged file; lintian and
# appstream check the package and its software-centre entry; bash-completion
# runs the completion's test. btrfs-progs, dosfstools and fusefat make the
# btrfs and FAT32 file systems tests write to. bindfs mounts an output
# folder through FUSE, as many NAS folders are, for the many-workers test.
set -euo pipefail
packages=(cmake g++ make pkg-config qt6-base-dev libgl-dev help2man
          googletest libgtest-dev libudfread-dev libbluray-dev 7zip udftools xfsprogs
          btrfs-progs dosfstools fusefat bindfs
          fonts-wqy-microhei xvfb xauth desktop-file-utils dpkg-dev debootstrap
          file lintian appstream bash-completion strace)
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
