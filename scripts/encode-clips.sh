#!/usr/bin/env bash
# Encodes a short clip with the host encoder program through the product library, once per
# engine and codec the engine serves, and once with the build's device tree as it stands, from a
# Y4M file that ffmpeg made; ffprobe reads every stream back and must find its codec, the
# picture size and the number of pictures that went in.
# Usage: scripts/encode-clips.sh [BUILD_DIR]   (a plain build; default build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/plain}
program="$build/tools/encode/kyn-encode"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

width=176 height=144 frames=10
status=0

# check NAME FILE DEMUXER CODEC PICTURES ARGS...: runs the program and reads its output back.
check() {
  local name=$1 file=$2 demuxer=$3 codec=$4 pictures=$5
  shift 5
  local log="$work/${name//\//-}.log"
  if ! timeout 120 "$program" "$@" -o "$file" >"$log" 2>&1; then
    echo "$name: kyn-encode failed:"
    tail -5 "$log"
    status=1
    return
  fi
  local probe wanted="$codec,$width,$height,$pictures"
  probe=$(ffprobe -v error -f "$demuxer" -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$file" || true)
  if [[ "$probe" == "$wanted" ]]; then
    echo "$name: $pictures pictures of ${width}x${height} coded and read back"
  else
    echo "$name: ffprobe read '$probe', wanted '$wanted'"
    status=1
  fi
}

# codec option, demuxer, ffprobe's codec name, engines that serve it
codecs=(
  "avc h264 h264 v4l2 proprietary"
  "hevc hevc hevc v4l2 proprietary"
  "mpeg4 m4v mpeg4 v4l2 proprietary"
  "h263 h263 h263 v4l2 proprietary"
)
for entry in "${codecs[@]}"; do
  read -r codec demuxer name engines <<<"$entry"
  for engine in $engines; do
    check "$engine/$codec" "$work/$engine.$codec" "$demuxer" "$name" "$frames" \
      --engine "$engine" --codec "$codec" --size "${width}x${height}" --frames "$frames"
  done
done

# The device tree as the build lays it, fed a Y4M file as the README shows.
if ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "testsrc=size=${width}x${height}:rate=25" -frames:v "$frames" -pix_fmt yuv420p \
    "$work/clip.y4m"; then
  check "default/y4m" "$work/clip.h264" h264 h264 "$frames" -i "$work/clip.y4m" --psnr
else
  echo "default/y4m: ffmpeg made no Y4M file"
  status=1
fi

exit $status
