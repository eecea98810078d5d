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
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/ape-module-wine}"
export WINEPREFIX
export WINEDEBUG="${APE_WINEDEBUG:--all}"
export WINEARCH=win32
# No Mono or Gecko installer prompts in a headless prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -e "$WINEPREFIX/.ape-prefix-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")" || exit 1
  flock "$WINEPREFIX.lock" sh -c '
    [ -e "$WINEPREFIX/.ape-prefix-ready" ] && exit 0
    echo "wine-prefix: creating the Wine prefix $WINEPREFIX (once per machine, some seconds)" >&2
    wineboot --init >/dev/null 2>&1 && wineserver -w && touch "$WINEPREFIX/.ape-prefix-ready"
  ' || { echo "wine-prefix: could not create the Wine prefix $WINEPREFIX" >&2; exit 1; }
fi
