#!/bin/sh
# The cost of checking a package whole before installing it: the same package
# installed alternately by two builds of setupc (one without the check, one
# with it), RUNS times each, into a fresh directory every time; prints the
# median wall and CPU time (user + system) of each and their ratio.
#
#   bench/large/compare-install.sh OLD_SETUPC NEW_SETUPC [RUNS [CASE...]]
#
# Cases as in run.sh: random (1 GiB of random bytes, one record as large as
# the file), files (10,000 small files, as many records). Default: 3 runs of
# both. The package is made once, by NEW_SETUPC.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
old=$(realpath "$1") new=$(realpath "$2")
runs=${3:-3}
shift 2
[ $# -gt 0 ] && shift
cases=${*:-random files}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export SETUP_ROOT="$work/machine" TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "| case | setupc | wall (median) | CPU (median) |"
echo "|---|---|---:|---:|"
for name in $cases; do
  dir="$work/$name"
  mkdir -p "$dir"
  case $name in
    files) /usr/bin/python3 "$here/make_case.py" files "$dir" 10000 ;;
    random) /usr/bin/python3 "$here/make_case.py" big "$dir" 1073741824 random ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
  (cd "$dir" && "$new" generate case.gen > /dev/null)
  rm -rf "$dir/src"
  : > "$work/old.times"; : > "$work/new.times"
  i=0
  while [ $i -lt "$runs" ]; do
    for side in old new; do
      eval bin=\$$side
      rm -rf "$dir/out" "$SETUP_ROOT"
      (cd "$dir" && /usr/bin/time -f "%e %U %S" -o "$work/time" "$bin" install case.dat \
         --dest "$dir/out" > /dev/null)
      cat "$work/time" >> "$work/$side.times"
    done
    i=$((i + 1))
  done
  for side in old new; do
    wall=$(awk '{ print $1 }' "$work/$side.times" | median)
    cpu=$(awk '{ print $2 + $3 }' "$work/$side.times" | median)
    eval ${side}_wall=$wall ${side}_cpu=$cpu
    printf '| %s | %s | %.2f s | %.2f s |\n' "$name" "$side" "$wall" "$cpu"
  done
  awk -v ow="$old_wall" -v nw="$new_wall" -v oc="$old_cpu" -v nc="$new_cpu" -v n="$name" \
    'BEGIN { printf "| %s | new / old | %+.1f %% | %+.1f %% |\n", n, (nw / ow - 1) * 100, (nc / oc - 1) * 100 }'
  rm -rf "$dir"
done
echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
