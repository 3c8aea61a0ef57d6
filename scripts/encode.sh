#!/usr/bin/env bash
# The main job: installs what is missing, builds the host encoder program kyn-encode and the
# product library when they are not up to date (in build/plain), and encodes a clip through the
# library. Arguments go to kyn-encode (see --help); without any, the moving test pattern is
# encoded to pattern.h264.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/plain"

"$root/scripts/install-deps.sh"
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
fi
cmake --build "$build" --target kyn-encode

if (($# == 0)); then
  "$build/tools/encode/kyn-encode" -o pattern.h264
  echo "Play it with: ffplay pattern.h264"
else
  exec "$build/tools/encode/kyn-encode" "$@"
fi
