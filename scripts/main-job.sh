#!/bin/sh
# The main job on a built tree, on the built-in defaults, without a screen or a
# sound card: makes a package from the example script, installs it unattended
# into a private machine root, shows what the installation wrote, and runs the
# demo "Audio Sampling" long enough to save a screenshot of it.
set -eu
BUILD=$(cd "${1:-build}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mkdir -p "${OUT:-out}" && cd "${OUT:-out}" && pwd)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  export XDG_RUNTIME_DIR="$OUT/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

SETUPC="$BUILD/setup/console/setupc"
REGTOOL="$BUILD/tools/regtool/regtool"

if [ -x "$SETUPC" ]; then
  echo "== setup: generating the example package"
  rm -rf "$OUT/hello" "$OUT/machine" "$OUT/installed"
  cp -r "$ROOT/examples/hello" "$OUT/hello"
  (cd "$OUT/hello" && "$SETUPC" generate hello.gen)

  echo
  echo "== setup: installing it unattended into $OUT/installed"
  export SETUP_ROOT="$OUT/machine"
  "$SETUPC" install "$OUT/hello/hello.dat" --dest "$OUT/installed"

  echo
  echo "== installed files"
  (cd "$OUT/installed" && find . -type f | sort)
  cmp "$OUT/hello/files/doc/guide.txt" "$OUT/installed/doc/guide.txt"
  echo
  echo "== registry values written (regtool query 'HKCU\\Software\\HelloExample')"
  "$REGTOOL" query 'HKCU\Software\HelloExample'
  echo
fi

# The demo "Audio Sampling" on the default input (the built-in test signal
# where there is no capture device), saved as a screenshot after three seconds.
if [ -x "$BUILD/sonvue/sonvue" ]; then
  echo "== sonvue: three seconds of the default input"
  "$BUILD/sonvue/sonvue" --screenshot "$OUT/sonvue.png" --seconds 3
  echo "Screenshot of sonvue written to $OUT/sonvue.png"
fi
