#!/usr/bin/env bash
# Runs every test: the unit and integration tests through CTest (which also runs the browser
# tests), with the services they need started by the tests themselves.
set -euo pipefail
build=${1:-build}
cd "$(dirname "$0")/.."
jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
