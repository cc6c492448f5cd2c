#!/bin/sh
# Builds the libFuzzer targets (fuzz/) with clang and runs each for a bounded
# time on a copy of its seed corpus and its regression inputs. Prints per
# target the executions done, the corpus size and the findings; exits non-zero
# when a target crashed, leaked, timed out or ran out of memory, naming the
# input that did it (kept in the target's artifacts directory).
#
# Environment:
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   targets to run (default: all of fuzz/targets.cmake)
#   FUZZ_BUILD     build directory (default build-fuzz)
#   FUZZ_OUT       where corpora, logs and artifacts go (default $FUZZ_BUILD/smoke)
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)

SECONDS_EACH=${FUZZ_SECONDS:-60}
BUILD=${FUZZ_BUILD:-build-fuzz}
OUT=${FUZZ_OUT:-$BUILD/smoke}
case $OUT in /*) ;; *) OUT="$ROOT/$OUT" ;; esac
TARGETS=${FUZZ_TARGETS:-$(sed -n 's/^set(FUZZ_TARGETS \(.*\))$/\1/p' fuzz/targets.cmake)}
if [ -z "$(echo $TARGETS)" ]; then
  echo "fuzz-smoke: no fuzz target named (FUZZ_TARGETS or fuzz/targets.cmake); nothing would run" >&2
  exit 1
fi

# The analyser's vector code is built with AVX in this build.
if ! grep -qw avx /proc/cpuinfo; then
  echo "fuzz-smoke: this processor has no AVX; the fuzz targets cannot run here" >&2
  exit 1
fi

LAUNCHER=""
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# -O1 with line tables: quicker to build than the usual optimised build, and
# the reports still name files and lines.
# shellcheck disable=SC2086
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  "-DCMAKE_C_FLAGS=-O1 -gline-tables-only" "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" \
  -DBUILD_FUZZERS=ON -DBUILD_TESTING=OFF $LAUNCHER >/dev/null
build_targets=""
for t in $TARGETS; do build_targets="$build_targets fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "$(nproc)" --target $build_targets

export QT_QPA_PLATFORM=offscreen
export WAVEIN_DRIVERS=testsignal
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1

# The targets' private directories: in memory where possible, and removed at
# the end also after a crash.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  FUZZ_SCRATCH_BASE=$(mktemp -d /dev/shm/fuzz-smoke-XXXXXX)
else
  FUZZ_SCRATCH_BASE=$(mktemp -d)
fi
export FUZZ_SCRATCH_BASE
trap 'rm -rf "$FUZZ_SCRATCH_BASE"' EXIT

failed=0
ran=0
rm -rf "$OUT"
for t in $TARGETS; do
  work="$OUT/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -R "fuzz/corpus/$t/." "$work/corpus/"
  if [ -d "fuzz/regressions/$t" ]; then cp -R "fuzz/regressions/$t/." "$work/corpus/"; fi
  find "$work/corpus" -name '.*' -type f -delete

  # Inputs stay within what each parser reads: a script line is clipped at
  # 4096 characters, a format text is one short line.
  case $t in
    script) max_len=8192 ;;
    package) max_len=65536 ;;
    version) max_len=16384 ;;
    formfile) max_len=8192 ;;
    params) max_len=256 ;;
    *) max_len=4096 ;;
  esac
  # The targets that build windows allocate caches inside Qt during single
  # inputs; checking for leaks after every such input costs most of the time.
  # They are checked for leaks once at the end instead, over the corpus.
  case $t in
    package | formfile) leaks_each=0 ;;
    *) leaks_each=1 ;;
  esac

  dict=""
  if [ -f "fuzz/dict/$t.dict" ]; then dict="-dict=$ROOT/fuzz/dict/$t.dict"; fi

  binary="$ROOT/$BUILD/fuzz/fuzz_$t"
  if [ ! -x "$binary" ]; then
    echo "fuzz_$t: FAILED (not built: $binary missing)"
    failed=1
    continue
  fi
  if [ -z "$(find "$work/corpus" -type f | head -n 1)" ]; then
    echo "fuzz_$t: FAILED (no seed in fuzz/corpus/$t)"
    failed=1
    continue
  fi
  log="$work/log"
  status=0
  (cd "$work" && timeout $((SECONDS_EACH + 300)) "$binary" \
    -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2560 -max_len=$max_len \
    -detect_leaks=$leaks_each -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    $dict "$work/corpus") >"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ] && [ "$leaks_each" -eq 0 ]; then
    (cd "$work" && timeout 600 "$binary" -runs=1 -timeout=30 -rss_limit_mb=2560 \
      -artifact_prefix="$work/artifacts/" "$work"/corpus/*) >"$work/leaks.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then cat "$work/leaks.log" >>"$log"; fi
  fi

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  corpus=$(find "$work/corpus" -type f | wc -l)
  findings=$(find "$work/artifacts" -type f | sort)
  printf 'fuzz_%s: %s executions in %ss, corpus %s files, ' "$t" "${execs:-?}" "$SECONDS_EACH" "$corpus"
  if [ "$status" -eq 0 ] && [ -z "$findings" ] && [ "${execs:-0}" -eq 0 ]; then
    failed=1
    echo "FAILED (no input was executed)"
    echo "  log: $log"
  elif [ "$status" -eq 0 ] && [ -z "$findings" ]; then
    ran=$((ran + 1))
    echo "no findings"
  else
    failed=1
    echo "FAILED (exit status $status)"
    grep -E '^==[0-9]+==ERROR|^SUMMARY|^Running: |Test unit written|ALARM|runtime error' "$log" | head -n 20 || true
    for f in $findings; do echo "  input: $f"; done
    echo "  log: $log"
  fi
done
echo "fuzz-smoke: $ran of $(echo $TARGETS | wc -w) targets ran without findings"
exit $failed
