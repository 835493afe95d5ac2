#!/usr/bin/env bash
# Makes a Debian 12 machine ready to build and test Veilmark, and configures the
# build tree. Safe to run again: it only installs what is missing.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEILMARK_BUILD_DIR:-$root/build}"
cache="${VEILMARK_CACHE_DIR:-$HOME/.cache/veilmark}"

packages=(
  g++ cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev qt6-image-formats-plugins qt6-translations-l10n
  libgl-dev libopencv-dev ffmpeg zlib1g-dev nlohmann-json3-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-color-emoji fonts-dejavu-core fonts-inter fonts-sora python3-onnx xvfb espeak-ng sox openssl
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
# npm may come from outside Debian's packages; only install Debian's when there is none.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime for Linux x64, as the onnxruntime-node package ships it.
ort_version=1.30.0
ort_dir="$cache/onnxruntime-node-$ort_version"
ort_lib="$ort_dir/package/bin/napi-v6/linux/x64/libonnxruntime.so.1"
if [[ ! -s "$ort_lib" ]]; then
  echo "setup: fetching ONNX Runtime $ort_version"
  mkdir -p "$ort_dir"
  tgz="$ort_dir/onnxruntime-node-$ort_version.tgz"
  if [[ ! -s "$tgz" ]]; then
    (cd "$ort_dir" && npm pack --silent "onnxruntime-node@$ort_version" >/dev/null)
  fi
  tar -xzf "$tgz" -C "$ort_dir" package/bin/napi-v6/linux/x64/libonnxruntime.so.1
  rm -f "$tgz"
fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DVEILMARK_ORT_LIBRARY="$ort_lib"
fi
