#!/usr/bin/env bash
# Runs a Windows program under Wine in the test prefix; CTest's launcher for
# the programs of the Windows build. Ends the prefix's Wine server after it,
# so nothing lingers. DLL_DIR (Qt's bin folder) goes on the program's path.
# Usage: wine_run.sh PREFIX DLL_DIR PROGRAM [ARGUMENTS...]
set -uo pipefail
source "$(dirname "$0")/wine_env.sh"
wine_env "$1" "$2"
shift 2
wine "$@"
status=$?
wineserver -k 2>/dev/null
exit $status
