#!/bin/sh
# Times a folder packed with one tree line against the same files written out
# as file lines: `setupc check` (where the walk of the folder is the extra work)
# on 10,000 files and `setupc generate` on 1000, both of 4 KiB. The two
# packages must be the same bytes; the script stops when they are not.
#
#   bench/generate/tree.sh BUILD_DIR [RUNS]
#
# BUILD_DIR holds a Release (or RelWithDebInfo) build with the setupc target.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
setupc=$(cd "$1" && pwd)/setup/console/setupc
runs=${2:-10}
[ -x "$setupc" ] || { echo "no setupc in $1/setup" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

for count in 10000 1000; do
  dir="$work/$count"
  mkdir -p "$dir"
  /usr/bin/python3 "$here/make_tree.py" "$dir" "$count" 4096
  # make_tree.py's lines are what the tree line stands for.
  printf 'def(title, Benchmark tree)\nreq(dst)\ntree(tree, <dst>\\files)\n' > "$dir/folder.gen"
  (cd "$dir" && "$setupc" generate tree.gen >/dev/null && "$setupc" generate folder.gen >/dev/null &&
    cmp tree.dat folder.dat)
  if [ "$count" = 10000 ]; then
    echo "== setupc check, $count files"
    (cd "$dir" && hyperfine --warmup 1 --runs "$runs" -N \
        -n "file lines" "$setupc check tree.gen" \
        -n "tree line" "$setupc check folder.gen")
  else
    echo "== setupc generate, $count files"
    (cd "$dir" && hyperfine --warmup 1 --runs "$runs" -N \
        --prepare 'rm -f tree.dat folder.dat' \
        -n "file lines" "$setupc generate tree.gen" \
        -n "tree line" "$setupc generate folder.gen")
  fi
done
