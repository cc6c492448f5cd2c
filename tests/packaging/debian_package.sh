#!/bin/sh
# Makes the Debian package with cpack and looks into it: it installs to /usr,
# depends on the libraries the programs and their embedded archiver libraries
# link, and the programs run from the unpacked tree. Exits with 77 (skipped)
# when dpkg-shlibdeps is not installed.
# Usage: debian_package.sh BUILD_DIR SOURCE_DIR VERSION
set -eu
build=$1 source=$2 version=$3
if ! command -v dpkg-shlibdeps >/dev/null; then
  echo "dpkg-shlibdeps (dpkg-dev) is not installed: skipped"
  exit 77
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/debian-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Whatever the programs keep for the user goes to a home inside $tmp.
export HOME="$tmp/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
mkdir "$HOME"

"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log"; fail "cpack"; }
set -- "$tmp"/out/setup-sonvue_"$version"_*.deb
[ -f "$1" ] || { cat "$tmp/cpack.log"; fail "no package written"; }
deb=$1

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libportaudio2 libsqlite3-0 libzip4 zlib1g; do
  case "$depends" in
    *"$lib "*) ;;
    *) fail "the package does not depend on $lib: $depends" ;;
  esac
done
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

dpkg-deb -x "$deb" "$tmp/root"
usr=$tmp/root/usr
for f in bin/setup bin/setupc bin/regtool bin/sonvue bin/formdesigner share/man/man1/setupc.1.gz \
         share/mime/packages/setup-sonvue.xml; do
  [ -e "$usr/$f" ] || fail "the package has no /usr/$f"
done
[ "$(ls "$usr/share/applications" | grep -c '\.desktop$')" = 3 ] || fail "not three desktop entries"
[ "$("$usr/bin/setupc" --version)" = "setupc $version" ] || fail "setupc --version"
export XDG_RUNTIME_DIR="$tmp/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
QT_QPA_PLATFORM=offscreen WAVEIN_DRIVERS=testsignal "$usr/bin/formdesigner" \
  --screenshot "$tmp/formdesigner.png" "$source/sonvue/src/f_main.dfm" || fail "formdesigner from the package"
[ -s "$tmp/formdesigner.png" ] || fail "no screenshot of formdesigner"
echo "package $(basename "$deb") depends on: $depends"
