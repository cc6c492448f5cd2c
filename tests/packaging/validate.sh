#!/bin/sh
# Runs a validator over files the build made; any message it prints fails the
# check. Exits with 77 (skipped) when the validator is not installed.
# Usage: validate.sh desktop|metainfo|man FILE...
set -u
kind=$1
shift
case $kind in
  desktop) tool=desktop-file-validate ;;
  metainfo) tool=appstreamcli ;;
  man) tool=man ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac
if ! command -v "$tool" >/dev/null; then
  echo "$tool is not installed: skipped"
  exit 77
fi
# Whatever a validator keeps for the user (caches) goes to a home of its own.
HOME=$(mktemp -d "${TMPDIR:-/tmp}/validate-home-XXXXXX")
trap 'rm -rf "$HOME"' EXIT
export HOME
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
status=0
for f in "$@"; do
  case $kind in
    desktop) out=$(desktop-file-validate "$f" 2>&1) ;;
    metainfo) out=$(appstreamcli validate --pedantic --no-net --no-color "$f" 2>&1 | grep -v '^✔') ;;
    man) out=$(MANWIDTH=80 man --warnings -l "$f" 2>&1 >/dev/null) ;;
  esac
  if [ -n "$out" ]; then
    printf '%s:\n%s\n' "$f" "$out"
    status=1
  fi
done
exit $status
