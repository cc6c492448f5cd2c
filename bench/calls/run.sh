#!/bin/sh
# Counts the system calls of `setupc generate` and `setupc install` on 1000
# files of 4 KiB (and of one file of 6 bytes, for what a run costs before and
# after its files), with `strace -c -f`, and prints per run: the calls in all,
# the calls per file over the one-file run, and the ten most frequent.
#
#   bench/calls/run.sh BUILD_DIR [SETUPC_ARGS...]
#
# BUILD_DIR holds a build with the setupc target; SETUPC_ARGS are given to
# both runs (e.g. --jobs 1). The trees live in a temporary directory that is
# removed at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
setupc=$(cd "$1" && pwd)/setup/console/setupc
shift
[ -x "$setupc" ] || { echo "no setupc in $1/setup" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export SETUP_ROOT="$work/machine"

# The number of calls in strace's summary (its "total" line).
total() { awk '$NF == "total" { print $4 }' "$1"; }

for case in "1 6" "1000 4096"; do
  # shellcheck disable=SC2086
  name=$(printf '%sx%s' $case)
  mkdir -p "$work/$name"
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/../generate/make_tree.py" "$work/$name" $case
  (cd "$work/$name" &&
    strace -c -f -o generate.calls "$setupc" generate "$@" tree.gen >/dev/null &&
    strace -c -f -o install.calls "$setupc" install "$@" tree.dat --dest out >/dev/null)
done
for run in generate install; do
  one=$(total "$work/1x6/$run.calls")
  many=$(total "$work/1000x4096/$run.calls")
  echo "== setupc $run: $one calls for 1 file, $many for 1000 files," \
    "$(awk -v a="$one" -v b="$many" 'BEGIN { printf "%.1f", (b - a) / 999 }') per file"
  # The ten most frequent calls on 1000 files: calls and name.
  sed -n '3,$p' "$work/1000x4096/$run.calls" | grep -v -e '^-' -e 'total$' |
    awk '{ print $4, $NF }' | sort -rn | head -n 10 | sed 's/^/  /'
done
