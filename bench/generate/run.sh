#!/bin/sh
# Times `setupc generate` against Debian's `zip` on the same trees: one file
# of 6 bytes, 1000 files of 4 KiB, 1000 files of 4 KiB with 10 of 2 MiB, and
# 20 files of 5 MiB, all of mixed data.
#
#   bench/generate/run.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds a Release (or RelWithDebInfo) build with the setupc target.
# Prints hyperfine's tables; with BENCH_JSON=PREFIX set, also writes each
# case's results to PREFIX-CASE.json (ours first, the peer second, ours on one
# thread third) and the
# load average to PREFIX-CASE.load, CASE being COUNTxSIZE joined by "+"; the
# trees live in a temporary directory that is removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
setupc=$(cd "$1" && pwd)/setup/console/setupc
runs=${2:-10}
[ -x "$setupc" ] || { echo "no setupc in $1/setup" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# BENCH_CASES="1000 4096;1000 4096 10 2097152" picks cases (";" between them).
cases=${BENCH_CASES:-"1 6;1000 4096;1000 4096 10 2097152;20 5242880"}
IFS=';'
set -- $cases
unset IFS
for case in "$@"; do
  # shellcheck disable=SC2086
  name=$(printf '%sx%s+' $case); name=${name%+}
  dir="$work/$name"
  mkdir -p "$dir"
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/make_tree.py" "$dir" $case
  # The fresh tree reaches the disk before the timing: its write-back would
  # otherwise run under the first commands (and the package's sync wait for it).
  sync
  echo "== $name (files x bytes)"
  (cd "$dir" && hyperfine --warmup 1 --runs "$runs" -N \
      ${BENCH_JSON:+--export-json "$BENCH_JSON-$name.json"} \
      --prepare 'rm -f tree.dat out.zip' \
      -n "setupc generate" "$setupc generate tree.gen" \
      -n "zip -r" "zip -q -r out.zip tree" \
      -n "setupc generate --jobs 1" "$setupc generate --jobs 1 tree.gen")
  # The 1-minute load average over the run, for the overview table.
  [ -z "${BENCH_JSON:-}" ] || cut -d" " -f1 /proc/loadavg > "$BENCH_JSON-$name.load"
done
