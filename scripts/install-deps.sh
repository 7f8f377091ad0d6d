#!/usr/bin/env bash
# Installs the Debian packages the build, tests, benchmarks and demo need.
# Idempotent: only missing packages are installed, and the package index is
# refreshed only when something has to be installed.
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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
