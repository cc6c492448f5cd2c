#!/bin/sh
# Times `setupc generate` against Debian's `zip` on the same two trees:
# 1000 files of 4 KiB, and 20 files of 5 MiB of mixed data.
#
#   bench/generate/run.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds a Release (or RelWithDebInfo) build with the setupc target.
# Prints hyperfine's tables; with BENCH_JSON=PREFIX set, also writes each
# case's results to PREFIX-COUNTxSIZE.json (ours first, the peer second) and
# the load average to PREFIX-COUNTxSIZE.load; the trees live in a temporary directory that is
# removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
setupc=$(cd "$1" && pwd)/setup/setupc
runs=${2:-10}
[ -x "$setupc" ] || { echo "no setupc in $1/setup" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for case in "1000 4096" "20 5242880"; do
  set -- $case
  dir="$work/$1x$2"
  mkdir -p "$dir"
  /usr/bin/python3 "$here/make_tree.py" "$dir" "$1" "$2"
  echo "== $1 files of $2 bytes"
  (cd "$dir" && hyperfine --warmup 1 --runs "$runs" -N \
      ${BENCH_JSON:+--export-json "$BENCH_JSON-$1x$2.json"} \
      --prepare 'rm -f tree.dat out.zip' \
      -n "setupc generate" "$setupc generate tree.gen" \
      -n "zip -r" "zip -q -r out.zip tree")
  # The 1-minute load average over the run, for the overview table.
  [ -z "${BENCH_JSON:-}" ] || cut -d" " -f1 /proc/loadavg > "$BENCH_JSON-$1x$2.load"
done
