#!/bin/sh
# Large inputs through setupc: for each case, `setupc generate` makes the
# package and `setupc install` installs it into an empty directory; both are
# timed with GNU time (wall time, peak resident set), and the installed files
# are compared with the sources. CPU time is user + system time.
#
#   bench/large/run.sh BUILD_DIR [CASE...]
#
# Cases: lines (a script of 100,000 lines), files (10,000 small files),
# random (one file of 1 GiB of random bytes), text (one file of 1 GiB of
# text). Without CASE all four run. BUILD_DIR holds a Release (or
# RelWithDebInfo) build with the setupc target. Everything lives in a
# temporary directory below $TMPDIR (or /tmp), removed at the end; a 1 GiB
# case needs about 3 GiB there at a time.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
setupc=$(cd "$1" && pwd)/setup/console/setupc
shift
[ -x "$setupc" ] || { echo "no setupc in the build's setup/" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 2; }
cases=${*:-lines files random text}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export SETUP_ROOT="$work/machine"
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"

# run CASE STEP ARGS...: one setupc run in the case's directory, its log kept.
run() {
  name=$1 step=$2
  shift 2
  (cd "$work/$name" &&
   /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$setupc" "$@" > "$step.log" 2>&1) || {
    echo "$name: setupc $step failed; its log ends:" >&2
    tail -5 "$work/$name/$step.log" >&2
    exit 1
  }
  set -- $(cat "$work/time")
  printf '| %-7s | %-8s | %8.1f s | %8.1f s | %7d MiB |\n' "$name" "$step" "$1" \
    "$(awk "BEGIN { print $2 + $3 }")" $(($4 / 1024))
}

echo "| case    | step     | wall time  | CPU time   | peak RSS    |"
echo "|---------|----------|-----------:|-----------:|------------:|"
for name in $cases; do
  dir="$work/$name"
  mkdir -p "$dir"
  case $name in
    lines) /usr/bin/python3 "$here/make_case.py" lines "$dir" 100000 ;;
    files) /usr/bin/python3 "$here/make_case.py" files "$dir" 10000 ;;
    random|text) /usr/bin/python3 "$here/make_case.py" big "$dir" 1073741824 "$name" ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
  run "$name" generate generate case.gen
  size=$(stat -c %s "$dir/case.dat")
  if [ "$name" = random ] || [ "$name" = text ]; then
    # The source goes before installing, so that the case fits 3 GiB.
    sum=$(sha256sum < "$dir/src/big.bin")
    rm "$dir/src/big.bin"
  fi
  run "$name" install install case.dat --dest "$dir/out"
  case $name in
    lines|files)
      (cd "$dir/src" && find . -type f | sort | while read -r f; do
         cmp -s "$f" "../out/${f#./}" || { echo "$name: $f differs" >&2; exit 1; }
       done) ;;
    *)
      [ "$(sha256sum < "$dir/out/big.bin")" = "$sum" ] || { echo "$name: big.bin differs" >&2; exit 1; } ;;
  esac
  echo "  $name: package of $((size / 1024)) KiB; installed files equal the sources" >&2
  rm -rf "$dir"
done
