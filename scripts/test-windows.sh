#!/usr/bin/env bash
# Runs the Windows test programs under Wine through CTest (the build's emulator is wine), in a
# Wine prefix of the build's own.
set -euo pipefail
build=${1:-build-windows}
cd "$(dirname "$0")/.."
. scripts/wine-prefix.sh "$PWD/$build/wine"
# Wine's helpers (services, explorer) would outlive the run otherwise.
trap 'wineserver -k 2>/dev/null || true' EXIT
start_wine_for_tests
ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600 "${@:2}"
