# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-building for 64-bit ARM (NAS boxes, single-board computers) on a
# Debian x86-64 machine with the arm64 multiarch packages installed
# (tools/cross-test.sh installs them): the compiler is Debian's
# aarch64-linux-gnu one, and the target's libraries, headers and CMake
# packages live beside the host's under /usr/lib/aarch64-linux-gnu, so no
# sysroot is needed. Qt's moc and rcc are the host's (Debian's arm64 Qt
# CMake packages name /usr/lib/qt6/libexec, which the host's tools fill).
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
#         -DOSTRAIL_BUILD_WINDOW=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# pkg-config for the target: Debian's triplet-named pkgconf reads the
# arm64 .pc files only.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config of the target")

# Programs the build makes and runs (the manual pages are made from the
# program's own --help) and the tests run through qemu-user. With Debian's
# arm64 C library installed, qemu finds the target's dynamic loader where a
# native system has it, so it is given no -L sysroot (with one, the first
# thread start of a program spins forever).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(OSTRAIL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
  if(OSTRAIL_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTRAIL_QEMU_AARCH64} CACHE FILEPATH "Runs the target's programs here")
  endif()
endif()
