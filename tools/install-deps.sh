#!/usr/bin/env bash
# Installs what Ostrail needs to build and test on Debian 12. Idempotent.
set -euo pipefail
packages=(cmake g++ make pkg-config qt6-base-dev libgl-dev
          googletest libgtest-dev libudfread-dev 7zip udftools xfsprogs btrfs-progs dosfstools fusefat
          fonts-wqy-microhei xvfb xauth desktop-file-utils dpkg-dev debootstrap)
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
