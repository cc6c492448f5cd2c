#!/bin/sh
# Installs the build dependencies, builds the project twice (optimised, and
# Debug with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test
# in both builds without a screen or a sound card, the threaded tests (label
# threads) a third time under ThreadSanitizer, then a short fuzz run. The slow
# cases (label slow: the kill loop and the large inputs) look for what the
# sanitizers do not change, files left on disk and peak memory: the optimised
# build alone runs them. It
# fails first when a C++ file is not formatted as .clang-format says
# (clang-format-14 -i FILE mends it), or when units include each other in a
# circle (scripts/include-cycles.py names the includes that close it). It
# fails last when the builds and tests wrote anything into $HOME or at the top
# of /, naming what they wrote: tests write only into folders of their own.
#
# The sanitizer build keeps line tables only (-g1): what its reports need, and
# quicker to build than full debug information. The fuzz run gives each target
# 20 seconds (FUZZ_SECONDS changes it). Each step's time is printed at the end.
#
# Every cache option a build relies on is stated here, so an earlier
# configuration of the same folder (the main job configures build/ without
# tests) never decides what is built. Every test step fails when it finds
# nothing to run.
#
# Compilers run through ccache when it is installed. Its cache is the one
# CCACHE_DIR or ccache's configuration names, unless that lies in $HOME (which
# the last step checks): then build-ccache/ in the checkout. The builds share
# nothing with each other (their flags differ), so a first run from a fresh
# clone compiles everything once per build; a second run compiles nothing.
#
# bench/README.md ("The test command") has what each build costs and how it
# was measured.
set -eu
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
JOBS=$(nproc)
CTEST="ctest --output-on-failure --no-tests=error -j $JOBS"

# ccache when installed, with its cache outside $HOME. An empty launcher
# otherwise, so that an earlier configuration's launcher is not kept.
LAUNCHER="-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER="
if command -v ccache >/dev/null 2>&1; then
  if [ -z "${CCACHE_DIR:-}" ]; then
    cache=$(ccache --get-config cache_dir 2>/dev/null || true)
    case $cache in
      "" | "$HOME" | "$HOME"/*) CCACHE_DIR="$(pwd)/build-ccache" ;;
      *) CCACHE_DIR=$cache ;;
    esac
  fi
  export CCACHE_DIR
  LAUNCHER="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
  echo "Compiling through ccache, cache in $CCACHE_DIR"
fi

# Each step's time, printed at the end.
TIMES=""
STEP_NAME=""
STEP_START=$(date +%s)
step() {
  now=$(date +%s)
  if [ -n "$STEP_NAME" ]; then
    TIMES="$TIMES$(printf '%6ss  %s' $((now - STEP_START)) "$STEP_NAME")
"
  fi
  STEP_NAME="$1"
  STEP_START=$now
  [ -z "$1" ] || echo "== $1"
}

step "formatting (.clang-format, every C++ file in git)"
git ls-files '*.cpp' '*.h' | xargs clang-format-14 --style=file --dry-run -Werror
echo "$(git ls-files '*.cpp' '*.h' | wc -l) files formatted as .clang-format says"

step "include cycles among the units (every C++ file in git)"
./scripts/include-cycles.py

# What is in $HOME (all of it but the checkout, should it lie there, and
# ccache's cache, which a build may fill) and at the top of /, to compare with
# after the tests. A file that appears or changes counts, and so does a folder
# that appears empty; a folder whose mtime changes only shows what it gained.
OUTSIDE=$(mktemp -d)
trap 'rm -rf "$OUTSIDE"' EXIT
in_home() {
  find "$HOME" -xdev \( -path "$(pwd)" -o -path "$HOME/.ccache" -o -path "$HOME/.cache/ccache" \
    -o -path "$HOME/.config/ccache" \) -prune -o "$@" -print
}
at_top() { find / -mindepth 1 -maxdepth 1; }
note_outside() {
  touch "$OUTSIDE/stamp"
  in_home | LC_ALL=C sort >"$OUTSIDE/home"
  at_top | LC_ALL=C sort >"$OUTSIDE/root"
}
check_outside() {
  {
    in_home ! -type d -newer "$OUTSIDE/stamp"
    in_home -type d -empty | LC_ALL=C sort | LC_ALL=C comm -13 "$OUTSIDE/home" -
    at_top | LC_ALL=C sort | LC_ALL=C comm -13 "$OUTSIDE/root" -
  } | LC_ALL=C sort -u >"$OUTSIDE/written"
  if [ -s "$OUTSIDE/written" ]; then
    echo "The builds and tests wrote outside their own folders:" >&2
    sed 's/^/  /' "$OUTSIDE/written" >&2
    exit 1
  fi
  echo "nothing written into \$HOME ($HOME) or at the top of /"
}
note_outside

step "optimised build (build/)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DENABLE_SANITIZERS=OFF -DENABLE_TSAN=OFF -DBUILD_FUZZERS=OFF $LAUNCHER
cmake --build build -j "$JOBS"
step "optimised build's tests, the slow ones included"
$CTEST --test-dir build

step "sanitizer build (build-asan/)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON \
  -DENABLE_SANITIZERS=ON -DENABLE_TSAN=OFF -DBUILD_FUZZERS=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 $LAUNCHER
cmake --build build-asan -j "$JOBS"
step "sanitizer build's tests but the slow ones"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  $CTEST --test-dir build-asan -LE slow

step "thread sanitizer build (build-tsan/): the test programs labelled threads"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DENABLE_SANITIZERS=OFF -DENABLE_TSAN=ON -DBUILD_FUZZERS=OFF $LAUNCHER
cmake --build build-tsan -j "$JOBS" --target threaded_tests
step "thread sanitizer build's tests (label threads)"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
  $CTEST --test-dir build-tsan -L threads

step "fuzz smoke run (build-fuzz/)"
FUZZ_SECONDS=${FUZZ_SECONDS:-20} ./scripts/fuzz-smoke.sh

step "nothing written outside the tests' own folders"
check_outside
step ""
echo "Time of each step:"
printf '%s' "$TIMES"
echo "All tests passed."
