#!/usr/bin/env bash
# Installs the Debian packages the build, tests, benchmarks and demo need.
# Idempotent: only missing packages are installed, and the package index is
# refreshed only when something has to be installed.
#
#   scripts/install-deps.sh          what make test, test-asan, test-tsan, bench and demo need
#   scripts/install-deps.sh arm64    also the arm64 cross build of the kernels (make test-arm64):
#                                    the cross compiler, qemu-user and, from Debian's arm64
#                                    architecture (added when missing), OpenCV core and
#                                    imgproc, GoogleTest and the OpenMP runtime
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libopencv-dev libopencv-contrib-dev libyuv-dev libcjson-dev libeigen3-dev zlib1g-dev libsimde-dev
  ocl-icd-opencl-dev opencl-headers pocl-opencl-icd
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  opencv-doc
  clang libclang-rt-14-dev
)

# Multi-Arch "same" packages must have the version of their amd64 twins, so
# installing them may first bring those to the newest version of the index.
ARM64_PACKAGES=(
  g++-aarch64-linux-gnu qemu-user
  libopencv-core-dev:arm64 libopencv-imgproc-dev:arm64 libgtest-dev:arm64 libgomp1:arm64
)

case "${1:-}" in
  "") ;;
  arm64) PACKAGES+=("${ARM64_PACKAGES[@]}") ;;
  *)
    echo "usage: $0 [arm64]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "install-deps: missing packages (${missing[*]}) and neither root nor sudo" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [ "${1:-}" = arm64 ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
