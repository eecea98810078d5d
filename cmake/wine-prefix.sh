#!/bin/sh
# Makes the project's Wine prefix ready before any 32-bit program runs in it,
# and exports what every run needs. Several programs may start at once on a
# machine that has no prefix yet (ctest -j, two checkouts, two scripts): the
# first takes the lock beside the prefix and creates it with wineboot, and
# waits until its wineserver has finished writing it; every other start waits
# on the same lock and then finds the prefix marked ready. A prefix is used
# only once it carries that mark.
#
# Run it, or source it from a POSIX shell (wine-run.sh does).
# APE_WINEARCH=win64 gives a 64-bit prefix of its own beside the 32-bit one
# (scripts/package runs the 64-bit tool there); a prefix has one arch for life.
if [ "${APE_WINEARCH:-win32}" = win64 ]; then
  : "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/ape-module-wine64}"
  export WINEARCH=win64
else
  : "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/ape-module-wine}"
  export WINEARCH=win32
fi
export WINEPREFIX
export WINEDEBUG="${APE_WINEDEBUG:--all}"
# No Mono or Gecko installer prompts in a headless prefix; APE_WINEDLLOVERRIDES
# adds to that (scripts/test: "winedbg.exe=d", so that a crash ends the
# program at once instead of starting the debugger).
export WINEDLLOVERRIDES="mscoree,mshtml=${APE_WINEDLLOVERRIDES:+;$APE_WINEDLLOVERRIDES}"

# Each step that waits on Wine has a time limit, and says which one ran out:
# wineboot, the wait for its wineserver, and the wait for another start that
# is creating the prefix.
if [ ! -e "$WINEPREFIX/.ape-prefix-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")" || exit 1
  flock -o -w 900 -E 75 "$WINEPREFIX.lock" sh -c '
    [ -e "$WINEPREFIX/.ape-prefix-ready" ] && exit 0
    echo "wine-prefix: creating the Wine prefix $WINEPREFIX (once per machine, some seconds)" >&2
    timeout -k 10 600 wineboot --init >/dev/null 2>&1
    rc=$?
    [ $rc -eq 124 ] && { echo "wine-prefix: wineboot --init timed out after 600 s" >&2; exit 1; }
    [ $rc -eq 0 ] || exit 1
    timeout -k 10 300 wineserver -w
    rc=$?
    [ $rc -eq 124 ] && { echo "wine-prefix: wineserver -w timed out after 300 s" >&2; exit 1; }
    [ $rc -eq 0 ] && touch "$WINEPREFIX/.ape-prefix-ready"
  '
  rc=$?
  [ $rc -eq 75 ] && echo "wine-prefix: the wait for another start creating the prefix timed out after 900 s" >&2
  [ $rc -eq 0 ] || { echo "wine-prefix: could not create the Wine prefix $WINEPREFIX" >&2; exit 1; }
fi
