#!/usr/bin/env bash
# Runs every test: the unit and integration tests through CTest (which also runs the browser
# tests), with the services they need started by the tests themselves.
#   scripts/test.sh [BUILD [WINDOWS_BUILD]]
# With a Windows build, its test programs run under Wine in the same CTest run (named
# "windows:…", labelled "windows"), so one summary line counts both.
set -euo pipefail
build=${1:-build}
windows_build=${2:-}
cd "$(dirname "$0")/.."
jobs=$(nproc)

if [ -z "$windows_build" ]; then
  exec ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
fi

# One test tree over both builds: CTest reads each build's own test list from its folder.
both="$build/with-windows"
mkdir -p "$both"
printf 'subdirs("%s")\nsubdirs("%s")\n' "$PWD/$build" "$PWD/$windows_build" >"$both/CTestTestfile.cmake"

. scripts/wine-prefix.sh "$PWD/$windows_build/wine"
# Wine's helpers (services, explorer) would outlive the run otherwise.
trap 'wineserver -k 2>/dev/null || true' EXIT
start_wine_for_tests
ctest --test-dir "$both" --output-on-failure -j "$jobs" --timeout 600
