#!/usr/bin/env bash
# Sets up what is missing, builds Veilmark with its tests and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEILMARK_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
cmake --build "$build"
jobs="$(nproc)"
cd "$build" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@"
