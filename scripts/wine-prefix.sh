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

# For test runs: Wine's server and its system processes (services, plugplay, rpcss, …) outlive
# the program that started them and keep its standard output and error open. Started by a test,
# they would keep CTest waiting for the end of that test's output until they exit (minutes, seen
# under load). Started here with nowhere to write, and kept until `wineserver -k`.
start_wine_for_tests() {
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot </dev/null >/dev/null 2>&1
}
