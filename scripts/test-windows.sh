#!/usr/bin/env bash
# Runs the Windows test programs under Wine through CTest (the build's emulator is wine), in a
# Wine prefix of the build's own, so the developer's ~/.wine is never touched.
set -euo pipefail
build=${1:-build-windows}
cd "$(dirname "$0")/.."
export WINEPREFIX=${WINEPREFIX:-$PWD/$build/wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: Wine would offer to download them at the first start.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: preparing the Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 "${@:2}"
