#!/usr/bin/env bash
# Installs the Debian packages pelmora builds and runs with (only those missing), and any further
# packages named on the command line (tools/bench.sh names its reference libraries).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  python3 python3-dev pybind11-dev python3-numpy python3-pandas
  libeigen3-dev libprotobuf-dev protobuf-compiler python3-protobuf
  libvtk9-dev python3-vtk9 libjpeg-dev libturbojpeg0-dev
  libgtest-dev libgmock-dev libbenchmark-dev python3-pytest python3-transforms3d python3-pil
  python3-opencv
  xvfb xauth python3-pykdl
  clang libclang-rt-14-dev
  "$@"
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
