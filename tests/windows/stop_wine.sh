#!/usr/bin/env bash
# Ends the Wine server of a prefix, so nothing outlives the tests.
# Usage: stop_wine.sh PREFIX
source "$(dirname "$0")/wine_env.sh"
wine_env "$1"
wineserver -k 2>/dev/null
exit 0
