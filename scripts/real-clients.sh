#!/usr/bin/env bash
# Checks the stand-in codec node with V4L2 clients written elsewhere, each running against
# the node preloaded into it: v4l2-compliance (with its MMAP and DMABUF streaming tests) and
# FFmpeg's memory-to-memory H.264 and HEVC encoders, whose output ffprobe reads back.
# The node is loaded with only the standard V4L2 interface (KYN_VCODEC_STANDARD=1), as these
# clients know it: the standard coded formats, no private words in the frame sizes.
# Usage: scripts/real-clients.sh [BUILD_DIR]   (a plain build; default build/plain)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/plain}
node_lib=$(realpath "$build/hardware/kyn-vcodec/libkyn_vcodec.so")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# /dev/video0, the encoder node under test; /dev/video1, a capture node whose buffers the
# tool exports as the dma-bufs it imports into the encoder.
export KYN_VCODEC_NODES=kyn-vcodec-enc,kyn-dmabuf
export KYN_VCODEC_STANDARD=1
status=0

# --- v4l2-compliance -------------------------------------------------------------------
# The encoder's media device (/dev/media0) first, then the video node it leads to, with the
# MMAP and DMABUF streaming tests. Any failure fails the check.
if LD_PRELOAD="$node_lib" timeout 600 v4l2-compliance -m /dev/media0 -s10 -e /dev/video1 \
    >"$work/compliance.txt" 2>&1; then
  :
fi
summary=$(grep '^Grand Total for' "$work/compliance.txt" || true)
if [[ -z "$summary" ]]; then
  echo "v4l2-compliance did not finish:"
  tail -20 "$work/compliance.txt"
  status=1
else
  echo "v4l2-compliance: $summary"
  grep '^Total for' "$work/compliance.txt" | sed 's/^/  /'
  if [[ "$summary" != *", Failed: 0,"* ]]; then
    grep -E '(test .*: FAIL|fail:)' "$work/compliance.txt" | sed 's/^\s*/  /'
    status=1
  fi
fi

# --- FFmpeg ------------------------------------------------------------------------------
frames=30 width=320 height=240
for codec in h264 hevc; do
  clip="$work/clip.$codec"
  if LD_PRELOAD="$node_lib" timeout 300 ffmpeg -nostdin -hide_banner -loglevel error -y \
      -f lavfi -i "testsrc=size=${width}x${height}:rate=30" -frames:v "$frames" -pix_fmt nv12 \
      -c:v "${codec}_v4l2m2m" -b:v 1M "$clip" >"$work/ffmpeg.txt" 2>&1; then
    probe=$(ffprobe -v error -count_frames -select_streams v:0 \
      -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$clip")
    if [[ "$probe" == "$codec,$width,$height,$frames" ]]; then
      echo "${codec}_v4l2m2m: $frames pictures of ${width}x${height} coded and read back"
    else
      echo "${codec}_v4l2m2m: ffprobe read '$probe', wanted '$codec,$width,$height,$frames'"
      status=1
    fi
  else
    echo "${codec}_v4l2m2m: the encoding failed:"
    tail -20 "$work/ffmpeg.txt"
    status=1
  fi
done

exit $status
