#!/bin/sh
# Installs the build dependencies, builds the programs and runs the main job on
# the built-in defaults; no screen or sound card is needed. The cache options
# are stated in full, so the test command's earlier configuration of build/
# does not decide what is built here, nor this one what the test command builds.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DENABLE_SANITIZERS=OFF -DENABLE_TSAN=OFF -DBUILD_FUZZERS=OFF
cmake --build build -j "$(nproc)"
exec ./scripts/main-job.sh build
