#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run the launcher.
# Idempotent and quiet when everything is already present.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libgtest-dev libgmock-dev
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev libssl-dev
  libre2-dev libzip-dev libfmt-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  gnome-keyring dbus dbus-x11 libsecret-tools python3-gi
  dpkg-dev desktop-file-utils appstream
  nginx aria2 curl openssl python3 procps e2fsprogs ccache lld
  chromium xvfb xauth x11-xserver-utils
  openbox xdotool x11-utils x11-apps
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Node.js with npm drives the browser tests; the machine image may bring its own build.
if ! command -v npm >/dev/null 2>&1; then
  echo "deps: installing nodejs npm"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

# Browser tests drive Debian's Chromium through playwright-core (no browser download).
if [ -f "$here/tests/e2e/package.json" ] && [ ! -d "$here/tests/e2e/node_modules/playwright-core" ]; then
  echo "deps: installing browser test driver"
  (cd "$here/tests/e2e" && npm install --no-audit --no-fund --silent >/dev/null)
fi
