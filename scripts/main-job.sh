#!/bin/sh
# The main job on a built tree: shows the layer working without a screen.
set -eu
BUILD=${1:-build}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
OUT=${OUT:-out}
mkdir -p "$OUT"
if [ -x "$BUILD/platform/vcl/vcldemo" ]; then
  "$BUILD/platform/vcl/vcldemo" "$OUT/vcldemo.png"
  echo "Screenshot written to $OUT/vcldemo.png"
else
  echo "Nothing to run yet."
fi
# The demo "Audio Sampling" on the default input (the built-in test signal
# where there is no capture device), saved as a screenshot after three seconds.
if [ -x "$BUILD/sonvue/sonvue" ]; then
  "$BUILD/sonvue/sonvue" --screenshot "$OUT/sonvue.png" --seconds 3
  echo "Screenshot of sonvue written to $OUT/sonvue.png"
fi
