#!/bin/sh
# Times `setupc install` against Debian's `unzip` on the trees of the
# generation benchmark: one file of 6 bytes, 1000 files of 4 KiB, 1000 files
# of 4 KiB with 10 of 2 MiB, and 20 files of 5 MiB, all of mixed data. Both write every file to an empty directory: setupc from the package
# that `setupc generate` made of the tree, unzip from a ZIP archive of the
# same tree made with `zip -r`.
#
#   bench/install/run.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds a Release (or RelWithDebInfo) build with the setupc target.
# Prints hyperfine's tables; with BENCH_JSON=PREFIX set, also writes each
# case's results to PREFIX-CASE.json (ours first, the peer second, then
# `setupc install --jobs 1` where setupc has the option) and the
# load average to PREFIX-CASE.load, CASE being COUNTxSIZE joined by "+"; the
# trees, packages and the machine root
# (SETUP_ROOT) live in a temporary directory that is removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
setupc=$(cd "$1" && pwd)/setup/console/setupc
runs=${2:-10}
[ -x "$setupc" ] || { echo "no setupc in $1/setup" >&2; exit 2; }

# Where setupc can be told its number of jobs, one job is timed too (third,
# after the peer): the default uses one per core.
one_job=
if "$setupc" install --help 2>&1 | grep -q -- --jobs; then one_job=1; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export SETUP_ROOT="$work/machine"

for case in "1 6" "1000 4096" "1000 4096 10 2097152" "20 5242880"; do
  # shellcheck disable=SC2086
  name=$(printf '%sx%s+' $case); name=${name%+}
  dir="$work/$name"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/../generate/make_tree.py" "$dir" $case
  (cd "$dir" && "$setupc" generate tree.gen > /dev/null && zip -q -r tree.zip tree)
  # The tree and both archives reach the disk before the timing.
  sync
  echo "== $name (files x bytes)"
  (cd "$dir" && hyperfine --warmup 1 --runs "$runs" -N \
      ${BENCH_JSON:+--export-json "$BENCH_JSON-$name.json"} \
      --prepare 'rm -rf out' \
      -n "setupc install" "$setupc install tree.dat --dest out" \
      -n "unzip" "unzip -q -o tree.zip -d out" \
      ${one_job:+-n "setupc install --jobs 1" "$setupc install --jobs 1 tree.dat --dest out"})
  # The 1-minute load average over the run, for the overview table.
  [ -z "${BENCH_JSON:-}" ] || cut -d" " -f1 /proc/loadavg > "$BENCH_JSON-$name.load"
  # Both leave the same bytes behind.
  (cd "$dir" && rm -rf out && "$setupc" install tree.dat --dest out > /dev/null &&
   diff -r tree out/files > /dev/null && echo "setupc install: files identical to the tree")
done
