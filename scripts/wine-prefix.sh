# Sourced by the scripts that run the Windows build under Wine: a Wine prefix of their own
# (WINEPREFIX, default the first argument), so the developer's ~/.wine is never touched, made
# ready once, and a quiet Wine that offers no downloads.
#   . scripts/wine-prefix.sh DEFAULT_PREFIX
export WINEPREFIX=${WINEPREFIX:-$1}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: Wine would offer to download them at the first start.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "preparing the Wine prefix $WINEPREFIX" >&2
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
