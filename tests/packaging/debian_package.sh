#!/bin/sh
# Makes the Debian package with cpack and looks into it: it installs to /usr,
# depends on the libraries the programs and their embedded archiver libraries
# link, each once, lintian finds no error and no warning in it, every binary
# it installs carries Debian's hardening, and the programs run from the
# unpacked tree. Exits with 77 (skipped) when dpkg-shlibdeps is not
# installed, and after all other checks when lintian or hardening-check
# (devscripts) is not.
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
# One dependency per package: two lists joined would name libc6 twice.
twice=$(echo "$depends" | tr ',' '\n' | awk '{print $1}' | sort | uniq -d)
[ -z "$twice" ] || fail "dependencies named more than once: $twice"
[ -z "$(dpkg-deb -I "$deb" | grep -E '^ .* (postinst|postrm|preinst|prerm|triggers)$' || true)" ] ||
  fail "the package has maintainer scripts: $(dpkg-deb -I "$deb")"
outside=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"

dpkg-deb -x "$deb" "$tmp/root"
usr=$tmp/root/usr
for f in bin/setup bin/setupc bin/regtool bin/sonvue bin/formdesigner share/man/man1/setupc.1.gz \
         share/mime/packages/setup-sonvue.xml share/doc/setup-sonvue/copyright \
         share/doc/setup-sonvue/changelog.gz; do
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

# What Debian's own tools say of the package and its binaries. Control-flow
# protection is not asked for: Debian 12's C start files lack the note that
# marks a program as protected, so no program linked here can have it.
missing=""
if command -v lintian >/dev/null; then
  lintian "$deb" >"$tmp/lintian.log" 2>&1 || true
  if grep -E '^[EW]: ' "$tmp/lintian.log"; then fail "lintian reports errors or warnings"; fi
  echo "lintian: no error, no warning"
else
  missing="$missing lintian"
fi
if command -v hardening-check >/dev/null; then
  binaries=$(find "$tmp/root" -type f \( -perm -u+x -o -name '*.so' \) -exec sh -c \
    'for f; do [ "$(head -c 4 "$f")" = "$(printf "\177ELF")" ] && echo "$f"; done' sh {} +)
  [ -n "$binaries" ] || fail "no binary found in the package"
  # shellcheck disable=SC2086
  hardening-check --nocfprotection $binaries >"$tmp/hardening.log" 2>&1 || {
    cat "$tmp/hardening.log"; fail "hardening-check"; }
  echo "hardening-check: $(echo "$binaries" | wc -l) binaries hardened"
else
  missing="$missing hardening-check"
fi
if [ -n "$missing" ]; then
  echo "not installed:$missing (lintian, devscripts): those checks skipped"
  exit 77
fi
