#!/bin/sh
# Installs the build into a temporary prefix, moves the installed tree to
# another folder and runs the programs from there: packages made and installed,
# the demo's window and the designer's window saved, the designer's component
# unit loaded from the moved tree.
# Usage: relocated_tree.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1 source=$2 version=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/relocated-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Whatever the programs keep for the user goes to a home inside $tmp.
export HOME="$tmp/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
mkdir "$HOME"

"${CMAKE:-cmake}" --install "$build" --prefix "$tmp/first" >"$tmp/install.log" || {
  cat "$tmp/install.log"; fail "cmake --install"; }
mv "$tmp/first" "$tmp/moved"
prefix=$tmp/moved
[ ! -e "$tmp/first" ] || fail "the first prefix is still there"

# Only the five programs and the component unit are binaries of the tree.
programs=$(ls "$prefix/bin" | tr '\n' ' ')
[ "$programs" = "formdesigner regtool setup setupc sonvue " ] || fail "bin/ holds: $programs"
units=$(find "$prefix" -name '*.so' -o -name '*.so.[0-9]*' | sed "s|^$prefix/||")
case "$units" in
  lib*/setup-sonvue/libsampleunit.so) ;;
  *) fail "shared libraries installed: $units" ;;
esac
for f in "$prefix"/bin/* "$prefix/$units"; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -v ORIGIN; then fail "$f has an absolute RPATH"; fi
done

# --version answers without a screen or the Qt platform plugin.
for p in setup setupc regtool sonvue formdesigner; do
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/$p" --version)
  [ "$got" = "$p $version" ] || fail "$p --version printed '$got'"
done

export SETUP_ROOT="$tmp/machine" XDG_RUNTIME_DIR="$tmp/runtime" WAVEIN_DRIVERS=testsignal
mkdir -m 700 "$XDG_RUNTIME_DIR"
cp -R "$source/examples/hello" "$tmp/hello"
(cd "$tmp/hello" && "$prefix/bin/setupc" generate hello.gen) >"$tmp/generate.log" || {
  cat "$tmp/generate.log"; fail "setupc generate"; }
"$prefix/bin/setupc" install "$tmp/hello/hello.dat" --dest "$tmp/dest" >"$tmp/setup.log" || {
  cat "$tmp/setup.log"; fail "setupc install"; }
cmp "$tmp/hello/files/doc/guide.txt" "$tmp/dest/doc/guide.txt" || fail "installed file differs"
[ "$("$prefix/bin/regtool" query 'HKCU\Software\HelloExample' /v InstallDir)" = \
  "InstallDir REG_SZ $tmp/dest" ] || fail "regtool query"

QT_QPA_PLATFORM=offscreen "$prefix/bin/sonvue" --screenshot "$tmp/sonvue.png" --seconds 1 ||
  fail "sonvue --screenshot"
[ -s "$tmp/sonvue.png" ] || fail "no screenshot of sonvue"

# The designer finds the unit below the moved prefix, never in the build tree.
QT_QPA_PLATFORM=offscreen LD_DEBUG=files "$prefix/bin/formdesigner" --select Recorder1 \
  --screenshot "$tmp/formdesigner.png" "$source/sonvue/src/f_main.dfm" 2>"$tmp/designer.log" || {
  grep -v '^ *[0-9]*:' "$tmp/designer.log"; fail "formdesigner --screenshot"; }
[ -s "$tmp/formdesigner.png" ] || fail "no screenshot of formdesigner"
grep -q "file=$prefix/lib[^ ]*/setup-sonvue/libsampleunit.so .*dynamically loaded" "$tmp/designer.log" ||
  fail "the component unit was not loaded from $prefix"
if grep -q "file=$build/.*libsampleunit" "$tmp/designer.log"; then fail "unit loaded from the build tree"; fi

# The desktop files of the tree agree with its icons and metadata.
if command -v appstreamcli >/dev/null; then
  appstreamcli validate-tree --pedantic --no-net "$prefix" || fail "appstreamcli validate-tree"
fi
# Packages are known by their content, not by the name *.dat that many
# programs give files of their own.
if command -v update-mime-database >/dev/null; then
  XDG_DATA_DIRS="$prefix/share" update-mime-database "$prefix/share/mime"
  grep -q 'application/x-setup-package' "$prefix/share/mime/magic" || fail "packages have no MIME type"
  if grep -q 'application/x-setup-package' "$prefix/share/mime/globs2"; then
    fail "the MIME type of packages claims file names: $(grep setup-package "$prefix/share/mime/globs2")"
  fi
  if command -v gio >/dev/null; then
    type_of() {
      XDG_DATA_DIRS="$prefix/share:/usr/share" XDG_DATA_HOME="$tmp/no-data-home" \
        gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
    }
    printf '// A list of public suffixes, one a line\ncom\norg\n' >"$tmp/suffixes.dat"
    head -c 4096 /dev/urandom >"$tmp/random.dat"
    cp "$tmp/hello/hello.dat" "$tmp/package-without-suffix"
    for f in hello/hello.dat package-without-suffix; do
      [ "$(type_of "$tmp/$f")" = application/x-setup-package ] ||
        fail "$f is not known as a package: $(type_of "$tmp/$f")"
    done
    for f in suffixes.dat random.dat; do
      [ "$(type_of "$tmp/$f")" != application/x-setup-package ] || fail "$f is taken for a package"
    done
  fi
fi
echo "relocated tree: all programs ran from $prefix"
