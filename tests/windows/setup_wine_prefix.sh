#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests share, once per test run: the
# serial ports the tests map to the simulated chip (registered, so that
# Windows lists them) and the font replacements that give the window the
# faces it asks for. Usage: setup_wine_prefix.sh PREFIX PORTS_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine_env.sh"
prefix="$1"
ports="$2"

make_wine_prefix "$prefix"
# Each port is a link the tests point at the simulated chip's pseudo-terminal.
mkdir -p "$ports"
for port in com1 com12; do ln -sfn /dev/null "$ports/$port"; done
sed "s|@PORTS@|$ports|g" "$here/test_prefix.reg.in" >"$prefix/test_prefix.reg"
wine regedit /S "$(winepath -w "$prefix/test_prefix.reg")"
# The ports and fonts take effect when the server starts again.
wineserver -k
wineserver -w
