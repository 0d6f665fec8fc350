#!/usr/bin/env bash
# The Windows window under Wine, driven by another X client as a person would:
# it finds COM1 (Wine's link to the simulated chip) by itself, the firmware
# path (Chinese characters and a blank, as Windows writes it) is typed into
# the entry, the start button clicked, and the simulated flash checked for
# the image. A screenshot after the flash stays in SCREENSHOT_DIR.
# Run under xvfb-run. Usage:
#   window_under_wine.sh SIMULATOR X_WINDOW_GRAB WINDOW_PROGRAM PREFIX DLL_DIR PORTS_DIR SCREENSHOT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine_env.sh"
source "$here/sim_port.sh"
source "$here/firmware_like.sh"
source "$here/../e2e/keys_for_text.sh"
sim_program="$1" grab="$2" window_program="$3" ports="$6" shots="$7"
wine_env "$4" "$5"
[ -n "${DISPLAY:-}" ] || { echo "no X server: run under xvfb-run" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
trap 'end_run "$work" "$ports/com1"' EXIT

mkdir "$work/固件 目录"
firmware="$work/固件 目录/app v2.bin"
make_firmware_like "$firmware" $((256 * 1024))
start_sim "$sim_program" "$work/flash.bin" "$work/sim.out"
pty="$sim_pty"
ln -sfn "$pty" "$ports/com1"

typed="$(winepath -w "$firmware")"
keys_for_text "$typed"

wine "$window_program" >"$work/window.out" 2>&1 &
pids+=($!)
window="$(timeout 60 xdotool search --sync --onlyvisible --name 'VORKA固件烧录工具' | head -n 1)"
[ -n "$window" ] || { echo "the window never showed" >&2; cat "$work/window.out" >&2; exit 1; }
sleep 1 # the first port scan and paint
eval "$(xdotool getwindowgeometry --shell "$window")"
# The entry at the left of the first row, the start button at its right end.
xdotool mousemove --window "$window" 150 46 click 1
type_text "$typed"
xdotool mousemove --window "$window" $((WIDTH - 70)) 46 click 1

for _ in $(seq 600); do
  flash_holds "$work/flash.bin" "$firmware" && break
  sleep 0.1
done
if ! flash_holds "$work/flash.bin" "$firmware"; then
  echo "the image never reached the simulated flash" >&2
  mkdir -p "$shots"
  "$grab" "$window" "$shots/wine_main_window_failed.png" || true
  exit 1
fi
echo "COM1: the simulated flash holds the image typed as $typed"
sleep 2 # the check of the written image and the last log lines
mkdir -p "$shots"
"$grab" "$window" "$shots/wine_main_window_after_flash.png"
echo "screenshot: $shots/wine_main_window_after_flash.png"
