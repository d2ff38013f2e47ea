#!/bin/sh
# Runs a Windows test program under Wine, in the build folder's own Wine
# prefix, for ctest and for the listing of the GoogleTest cases. The first
# call makes the prefix and starts one persistent Wine server with Wine's
# background processes cut off from the caller's pipes (otherwise every test
# waits for them); later calls find it warm. "--stop" ends that server.
#
#   wine-run.sh --prefix DIR [--wine LOADER] (--start | --stop | PROGRAM ARGS...)
set -eu

prefix=
wine=wine
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) prefix=$2; shift 2 ;;
    --wine) wine=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$prefix" ] || { echo "wine-run.sh: --prefix is required" >&2; exit 2; }
WINEPREFIX=$prefix
WINEDEBUG=${WINEDEBUG:--all}
# A new prefix would try to install Mono and Gecko (a download, then a
# wait for a network that a build machine may not have); no test needs them.
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

if [ "${1:-}" = "--stop" ]; then
  wineserver -k >/dev/null 2>&1 || true
  exit 0
fi

mkdir -p "$prefix"
(
  # Parallel tests: one of them boots the prefix, the others wait for it.
  flock 9
  # Exit status 0: a new server was started, so Wine's services must come up
  # now, with their output sent away, before any test's own process. Both
  # outlive this call, so neither may keep the lock's descriptor either.
  if wineserver -p >/dev/null 2>&1 </dev/null 9>&-; then
    "$wine" wineboot >/dev/null 2>&1 </dev/null 9>&- || true
  fi
) 9>"$prefix.lock"

if [ "${1:-}" = "--start" ]; then exit 0; fi
exec "$wine" "$@"
