#!/bin/sh
# Runs a Windows program under Wine, headless, in the project's own prefix
# (64-bit with APE_WINEARCH=win64), which wine-prefix.sh makes ready first.
. "$(dirname "$0")/wine-prefix.sh"
exec wine "$@"
