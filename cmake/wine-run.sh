#!/bin/sh
# Runs a 32-bit Windows program under Wine, headless, in a prefix of its own
# (created on first use, which takes a few seconds).
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/ape-module-wine}"
export WINEPREFIX
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all
export WINEARCH=win32
# No Mono or Gecko installer prompts in a headless prefix.
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
