#!/usr/bin/env bash
# Sets up what is missing, builds Veilmark and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VEILMARK_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
cmake --build "$build" --target veilmark
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display; starting under a virtual X server" >&2
  exec xvfb-run -a "$build/app/veilmark" "$@"
fi
exec "$build/app/veilmark" "$@"
