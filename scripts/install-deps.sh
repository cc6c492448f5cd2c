#!/bin/sh
# Installs every Debian package the project needs to build, test, benchmark and fuzz.
# Idempotent; runs as root directly or through sudo.
set -eu

PACKAGES="
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev libgl-dev
  libzip-dev zipcmp zipmerge ziptool zip unzip
  libsqlite3-dev sqlite3 zlib1g-dev libsodium-dev minisign
  portaudio19-dev libsoxr-dev libboost-dev libsndfile1-dev
  pulseaudio pulseaudio-utils libasound2-plugins sox
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev libsamplerate0-dev hyperfine time
  xvfb xauth imagemagick fonts-dejavu-core fonts-liberation
  python3 python3-pefile
  clang libclang-rt-14-dev clang-format-14
  xdg-utils
  help2man man-db desktop-file-utils appstream shared-mime-info dpkg-dev lintian devscripts
"

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  echo "Installing:$missing"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
else
  echo "All packages already installed."
fi
