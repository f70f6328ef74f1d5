#!/usr/bin/env bash
# The Debian package as a player's machine gets it: built from this build's launcher, holding
# exactly the launcher, its modules and its desktop files in their XDG places (no page
# files, tests or test tools), declaring what it needs, and unpacked into a throw-away root,
# where the installed launcher runs. Usage: package_check.sh BUILD_DIR VERSION. Exit 77 (skipped) without dpkg-deb.
set -euo pipefail

build=$1
version=$2
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is missing"; exit 77; }

work=$(mktemp -d /tmp/korval-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package of the launcher already built (the `package` target first builds everything).
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/korval-launcher_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work/out")"

# Its files, exactly.
app=org.korval.Launcher
expected="./usr/bin/korval-launcher
./usr/bin/korval-desktop.so
./usr/bin/korval-window.so
./usr/share/applications/$app.desktop
./usr/share/icons/hicolor/scalable/apps/$app.svg
./usr/share/metainfo/$app.metainfo.xml"
for size in 16 24 32 48 64 128 256 512; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/$app.png"
done
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
diff <(sort <<<"$expected") <(echo "$actual") || fail "the package holds other files than the launcher's"

# What it declares.
[ "$(dpkg-deb -f "$deb" Package)" = korval-launcher ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
declared() { tr ',' '\n' <<<"$depends" | sed 's/(.*)//; s/^ *//; s/ *$//' | grep -qxF "$1"; }
for lib in libcurl4 libssl3 libre2-9 libzip4 libfmt9 libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0; do
  declared "$lib" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = wine ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
# Every library the launcher and its modules name comes from a declared package.
owner() {
  for p in "$1" "$(readlink -f "$1")" "${1#/usr}"; do
    dpkg -S "$p" 2>/dev/null | head -1 | cut -d: -f1 && return
  done
  true
}
for binary in "$build/korval-launcher" "$build/korval-window.so" "$build/korval-desktop.so"; do
  libs=$(ldd "$binary")
  for name in $(readelf -d "$binary" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    # "name => path (address)", or for the dynamic loader "path (address)".
    path=$(awk -v n="$name" '$1 == n {print $3} $1 ~ "/" n "$" {print $1}' <<<"$libs")
    pkg=$(owner "$path")
    [ -n "$pkg" ] || fail "no package owns $name ($path)"
    declared "$pkg" || fail "$name comes from $pkg, which Depends does not name: $depends"
  done
done

# Unpacked into a throw-away root: the launcher starts, and the desktop files are valid.
dpkg-deb -x "$deb" "$work/root"
out=$("$work/root/usr/bin/korval-launcher" -version)
[ "$out" = "korval-launcher $version" ] || fail "-version printed: $out"
# and serves its page, which it carries inside.
mkdir -p "$work/state"
env -u DISPLAY -u WAYLAND_DISPLAY LOCALAPPDATA="$work/state" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  "$work/root/usr/bin/korval-launcher" -no-browser -port 0 2>"$work/run.log" &
pid=$!
url=""
for _ in $(seq 100); do
  url=$(sed -n 's|.*launcher UI at \(http://127\.0\.0\.1:[0-9]*/\).*|\1|p' "$work/run.log")
  [ -n "$url" ] && break
  sleep 0.1
done
page=$(curl -s "$url" || true)
kill "$pid"
wait "$pid" || true
grep -q 'name="korval-token"' <<<"$page" || { cat "$work/run.log"; fail "the installed launcher served no page"; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/$app.desktop" || fail "desktop entry"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/$app.metainfo.xml" >"$work/as.log" 2>&1 ||
    { cat "$work/as.log"; fail "metainfo"; }
fi
echo "package ok: $(basename "$deb"), $(du -h "$deb" | cut -f1)"
