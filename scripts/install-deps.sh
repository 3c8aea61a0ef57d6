#!/usr/bin/env bash
# Installs the Debian packages the project needs; does nothing when they are all present.
set -euo pipefail

packages=(
  cmake ninja-build pkg-config g++
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  android-liblog-dev android-libcutils-dev android-libutils-dev android-libbase-dev
  android-platform-system-core-headers
  libexpat1-dev
  libyuv-dev
  libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  v4l-utils
)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
