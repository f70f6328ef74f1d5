#!/usr/bin/env bash
# make demo: a small game client published by the project's own test realm on loopback, and the
# launcher pointed at it, so a newcomer can press Install (and then sign in and Play) at once.
#
#   demo/realm   the generated client the realm publishes (kept between runs)
#   demo/state   the launcher's state folder (LOCALAPPDATA): Korval/launcher.json
#   demo/client  where the launcher installs the game
#   demo/addons  the add-on bundle the realm publishes (a sample, written on the first run)
#   demo/packs   the content packs the realm publishes (a sample, written on the first run)
#   demo/dev     the developer build the realm publishes beside the live one, with its two
#                renderer builds (made from demo/realm on the first run)
#   demo/app     with KORVAL_DEMO_UPDATE=1: a copy of the launcher that the realm offers a newer
#                build to (this same build as version 99.0.0), so the update button can be tried
#                without touching the build folder
#
# With KORVAL_DEMO_WINDOWS=<Windows build folder> (make demo-windows) the same realm serves the
# Windows launcher, run under Wine in a prefix of its own, demo/wine: its settings are where a
# player's are, %LOCALAPPDATA%\Korval\launcher.json in that prefix, and it installs into
# demo/windows-client.
#
# Sign in with account "demo", password "demo". Ctrl-C stops the launcher and the realm.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$root" && realpath "${1:-build}")
shift || true  # the rest are options for the launcher (-browser, -no-browser, -port N)
demo="$root/demo"
devrealm="$build/devrealm"
# The logon server's port is fixed (3724), so the demo realm takes a loopback address of its own.
logon_host=${KORVAL_DEMO_LOGON:-127.77.0.1}
# The demo realm's crash receiver takes reports signed with this token (Log › Send error report).
crash_token=d3m0c0ffeed3m0c0ffeed3m0c0ffeed3m0c0ffeed3m0c0ff

windows=${KORVAL_DEMO_WINDOWS:+$(cd "$root" && realpath "$KORVAL_DEMO_WINDOWS")}
if [ -n "$windows" ]; then
  launcher="$windows/korval-launcher.exe"
  needed=("$launcher" "$devrealm")
  [ "${KORVAL_DEMO_UPDATE:-}" != 1 ] || { echo "demo: KORVAL_DEMO_UPDATE is for the Linux launcher" >&2; exit 1; }
else
  launcher="$build/korval-launcher"
  needed=("$launcher" "$build/korval-window.so" "$build/korval-desktop.so" "$devrealm")
fi
for bin in "${needed[@]}"; do
  [ -x "$bin" ] || { echo "demo: $bin is missing — run make build${windows:+ and make windows} first" >&2; exit 1; }
done

if [ -n "$windows" ]; then
  . "$root/scripts/wine-prefix.sh" "$demo/wine"
  # Where Windows (and Wine) keeps this user's local application data.
  state=$(realpath -m "$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")")
  client_dir=demo/windows-client
  client=$(winepath -w "$root/$client_dir")
else
  state="$demo/state"
  client_dir=demo/client
  client="$root/$client_dir"
fi
mkdir -p "$state/Korval" "$root/$client_dir"

release=()
if [ "${KORVAL_DEMO_UPDATE:-}" = 1 ]; then
  mkdir -p "$demo/app"
  cp "$launcher" "$demo/app/korval-launcher"
  cp "$build/korval-window.so" "$build/korval-desktop.so" "$demo/app/"  # the modules, found beside it
  release=(--launcher-release "$launcher" --launcher-version 99.0.0)
  launcher="$demo/app/korval-launcher"
fi

if [ ! -f "$demo/realm/Wow.exe" ]; then
  echo "demo: generating a small client in demo/realm"
  "$devrealm" generate --out "$demo/realm" --size 96M --seed 1
fi

port_file="$demo/realm.port"
rm -f "$port_file"
"$devrealm" serve --dir "$demo/realm" --listen 127.0.0.1:0 --port-file "$port_file" \
  --logon "$logon_host" --account demo:demo --realm-name "Korval Demo" --players 7 \
  --document "/downloads/news.json=$root/scripts/demo-news.json" --crash-token "$crash_token" \
  --addons "$demo/addons" --packs "$demo/packs" --dev-dir "$demo/dev" \
  ${release[@]+"${release[@]}"} >"$demo/realm.log" 2>&1 &
realm_pid=$!
stop() {
  kill "$realm_pid" 2>/dev/null || true
  wait "$realm_pid" 2>/dev/null || true
  [ -z "$windows" ] || wineserver -k 2>/dev/null || true  # Wine's helpers end with the demo
}
trap stop EXIT INT TERM

for _ in $(seq 100); do
  [ -s "$port_file" ] && break
  kill -0 "$realm_pid" 2>/dev/null || { cat "$demo/realm.log" >&2; echo "demo: the realm did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$port_file" ] || { echo "demo: the realm did not report its port" >&2; exit 1; }
realm_url="http://127.0.0.1:$(cat "$port_file")"

# The launcher's configuration: the realm's manifest and realm list, the demo client folder.
# Settings changed in the page survive; the realm's address is refreshed on every run.
python3 - "$state/Korval/launcher.json" "$realm_url" "$client" "$logon_host" "$crash_token" <<'PY'
import json, os, sys
path, realm_url, client, realm, crash_token = sys.argv[1:]
manifest = realm_url + "/downloads/manifest.json"
cfg = {}
if os.path.exists(path):
    try:
        with open(path) as f:
            cfg = json.load(f)
    except ValueError:
        cfg = {}
cfg["manifest_url"] = manifest
cfg["realmlist"] = realm
cfg.setdefault("install_dir", client)
cfg.setdefault("account", "demo")
cfg["crash_url"] = realm_url + "/crash"
cfg["push_url"] = realm_url + "/launcher,launcher-dev/sse"
cfg["addon_manifest_url"] = realm_url + "/addons/manifest.json"
cfg["pack_index_url"] = realm_url + "/downloads/packs/index.json"
cfg.setdefault("crash_token", crash_token)
with open(path + ".tmp", "w") as f:
    json.dump(cfg, f, indent=2)
os.replace(path + ".tmp", path)
PY

cat <<MSG

  Korval demo realm: $realm_url/downloads/manifest.json (logon server $logon_host:3724)
  The launcher opens in your browser (or prints its address when there is no display).
  Choose a folder ($client_dir is suggested), press Install, then sign in as demo / demo.
  Add-ons: after Install, open Mods, tick one, press Apply. Change a file under demo/addons,
  then curl -X POST $realm_url/_addons/republish: installed add-ons follow within 5 minutes.
  Content packs: in Mods, tick one and press Apply to download it; untick it and Apply to delete its files. A folder
  added under demo/packs is a new pack after curl -X POST $realm_url/_packs/republish.
  Developer build: after Install, Options → Client folders → Launch client: Developer; then
  the Updates panel and, in Game settings, the renderer card (d3d9, on12, one step back).
  Announce a publication: curl -X POST $realm_url/_push -d '{"event":"manifest"}'
  Ctrl-C stops the launcher and the realm.

MSG
if [ -n "$windows" ]; then
  echo "  The Windows launcher's settings: $state/Korval/launcher.json"
  # In the background, so Ctrl-C reaches the trap at once: Wine's processes end with the prefix.
  wine "$launcher" "$@" &
  wait $! || true
else
  LOCALAPPDATA="$state" "$launcher" "$@" || true
fi
# After an update the new build carries on (it takes the launcher's lock once the old one has
# ended): the realm stays up until that one ends too.
if [ "${KORVAL_DEMO_UPDATE:-}" = 1 ] && command -v flock >/dev/null; then
  sleep 2
  while ! flock -n "$demo/state/Korval/launcher.lock" true 2>/dev/null; do sleep 1; done
fi
