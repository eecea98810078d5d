#!/bin/sh
# Runs a 32-bit Windows program under Wine, headless, in the project's own
# prefix, which wine-prefix.sh makes ready first (once per machine).
. "$(dirname "$0")/wine-prefix.sh"
exec wine "$@"
