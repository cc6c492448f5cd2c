#!/bin/sh
# Small inputs that ask for much work: time and peak memory of setupc on them.
#
#   bench/amplify/run.sh SETUPC [CASE...]     # cases: defs values depth (default: all)
#
# defs:   a script of 20,000 def lines, each a 4 KiB value referenced 16 times
#         (generate, then install)
# values: a package of 1,000 val lines, each set to a variable of 61 KiB (install,
#         then uninstall)
# depth:  one key line 1,000 and one 2,000 levels deep (install, then uninstall)
# Everything happens in a folder of its own under ${TMPDIR:-/tmp}, with its own
# machine root; GNU time gives wall time, CPU time and peak resident set.
set -eu
setupc=$(realpath "$1")
shift
cases=${*:-defs values depth}
work=$(mktemp -d "${TMPDIR:-/tmp}/amplify-XXXXXX")
trap 'rm -rf "$work"' EXIT
export SETUP_ROOT="$work/machine"
cd "$work"
mkdir -p src
echo data >src/a.txt

measure() {  # LABEL COMMAND...: one line of figures
    label=$1
    shift
    /usr/bin/time -f "%e %U %S %M %x" -o time.txt "$@" >out.txt 2>&1 || true
    tail -n 1 time.txt >last.txt
    read -r wall user sys rss status <last.txt
    printf '%-28s wall %7.2f s  cpu %7.2f s  peak %8.1f MiB  exit %s  (%s lines)\n' \
        "$label" "$wall" "$(echo "$user + $sys" | bc)" "$(echo "scale=1; $rss / 1024" | bc)" \
        "$status" "$(wc -l <out.txt)"
    [ "$status" = 0 ] || printf '    %s\n' "$(grep -v '^$' out.txt | tail -n 2 | cut -c1-120)"
}

for c in $cases; do
    rm -rf "$SETUP_ROOT" dst
    case $c in
    defs)
        python3 - <<'PY'
v = "x" * 4096
with open("defs.gen", "w") as f:
    f.write("req(dst)\ndef(a, %s)\n" % v)
    for i in range(20000):
        f.write("def(v%d, %s)\n" % (i, "<a>" * 16))
    f.write("file(src/a.txt, <dst>\\a.txt)\n")
PY
        printf 'defs: script %s bytes\n' "$(wc -c <defs.gen)"
        measure "defs: generate" "$setupc" generate defs.gen
        measure "defs: install" "$setupc" install defs.dat --dest "$work/dst"
        ;;
    values)
        python3 - <<'PY'
with open("values.gen", "w") as f:
    f.write("key(HKEY_CURRENT_USER\\Software\\Amplify\\\\Sub)\n")
    f.write("def(a, %s)\n" % ("y" * 4096))
    f.write("def(b, %s)\n" % ("<a>" * 15))
    for i in range(1000):
        f.write("val(HKEY_CURRENT_USER\\Software\\Amplify\\\\v%d, <b>)\n" % i)
PY
        "$setupc" generate values.gen >out.txt || { tail -3 out.txt; exit 1; }
        printf 'values: package %s bytes\n' "$(wc -c <values.dat)"
        measure "values: install" "$setupc" install values.dat
        printf 'values: record %s bytes\n' "$(wc -c <"$SETUP_ROOT/uninstall/values")"
        measure "values: uninstall" "$setupc" uninstall values
        ;;
    depth)
        for levels in 1000 2000; do
            rm -rf "$SETUP_ROOT"
            python3 - "$levels" <<'PY'
import sys
levels = int(sys.argv[1])
with open("depth.gen", "w") as f:
    f.write("key(HKEY_CURRENT_USER\\%s\\\\)\n" % "\\".join(["a"] * levels))
PY
            "$setupc" generate depth.gen >out.txt || { tail -3 out.txt; exit 1; }
            measure "depth $levels: install" "$setupc" install depth.dat
            measure "depth $levels: uninstall" "$setupc" uninstall depth
        done
        ;;
    esac
done
