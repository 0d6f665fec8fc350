#!/usr/bin/env bash
# The Windows ZIP unpacked into a folder of its own and its window started in
# a fresh Wine prefix, with nothing on its path and no Qt settings: it shows,
# so everything it loads is inside the ZIP. Run under xvfb-run.
# Usage: zip_in_fresh_prefix.sh ZIP PREFIX
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine_env.sh"
zip="$1" prefix="$2"
[ -f "$zip" ] || { echo "no ZIP at $zip: run ./scripts/package_windows.sh" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no X server: run under xvfb-run" >&2; exit 1; }

work="$(mktemp -d)"
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" "$prefix"
}
trap cleanup EXIT

unzip -q "$zip" -d "$work"
program="$(find "$work" -name vorka-flasher.exe)"
make_wine_prefix "$prefix"
use_programs_zlib vorka-flasher.exe
(cd "$(dirname "$program")" && unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM QT_QPA_PLATFORM_PLUGIN_PATH &&
  wine ./vorka-flasher.exe >"$work/window.out" 2>&1) &
pid=$!
if ! timeout 60 xdotool search --sync --onlyvisible --name 'VORKA固件烧录工具' >/dev/null; then
  echo "the window from the ZIP never showed:" >&2
  cat "$work/window.out" >&2
  exit 1
fi
echo "the window from the ZIP shows in a fresh prefix"
