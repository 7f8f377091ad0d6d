# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu) against the arm64 packages of the same machine
# (dpkg --add-architecture arm64; multiarch libraries in
# /usr/lib/aarch64-linux-gnu). Programs built with it run on the build machine
# under qemu-aarch64 (qemu-user), which CTest uses as the emulator.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# `make test-arm64` uses it for the kernel library and its tests.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Debian's cross compiler already searches the multiarch folders
# (/usr/include/aarch64-linux-gnu, /usr/lib/aarch64-linux-gnu); CMake looks in
# <prefix>/lib/aarch64-linux-gnu for libraries and package files. Programs
# (code generators, qemu) are the build machine's own.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(ZQ_QEMU_AARCH64 qemu-aarch64)
if(ZQ_QEMU_AARCH64)
  # The dynamic loader, the C and C++ runtimes and OpenCV all come from the
  # multiarch packages (libc6:arm64 installs /lib/ld-linux-aarch64.so.1), so qemu
  # needs no prefix: one loader and one C library of one version.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZQ_QEMU_AARCH64})
endif()
