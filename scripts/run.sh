#!/bin/sh
# Installs the build dependencies, builds the programs and runs the main job on
# the built-in defaults; no screen or sound card is needed.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
cmake --build build -j "$(nproc)"
exec ./scripts/main-job.sh build
