#!/usr/bin/env bash
# The line window driven by another X client, as a person at the bench would:
# the firmware path (Chinese characters and a blank) typed into the entry,
# three simulated chips' ports ticked in the port list, the start button
# clicked. Every chip's flash must hold the image, every tile end green with
# the chip's MAC, and the record hold one line per board. A screenshot of the
# grid after the run stays in SCREENSHOT_DIR. Run under xvfb-run.
# Usage: line_by_x_client.sh SIMULATOR LINE_PROGRAM X_WINDOW_GRAB SCREENSHOT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../windows/sim_port.sh"
source "$here/keys_for_text.sh"
sim_program="$1" line_program="$2" grab="$3" shots="$4"
[ -n "${DISPLAY:-}" ] || { echo "no X server: run under xvfb-run" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/固件 目录"
firmware="$work/固件 目录/app v2.bin"
head -c $((128 * 1024)) /dev/urandom >"$firmware"
sim_ports=()
for n in 1 2 3; do
  start_sim "$sim_program" "$work/flash$n.bin" "$work/sim$n.out" --mac "34:85:18:00:30:0$n"
  sim_ports+=("$sim_pty")
done
keys_for_text "$firmware"

# The record goes to the documents folder of this home.
HOME="$work" XDG_CONFIG_HOME="$work/.config" "$line_program" "${sim_ports[@]}" >"$work/line.out" 2>"$work/line.err" &
pids+=($!)
# What the window said after KEY: said KEY.
said() { awk -v key="$1 " 'index($0, key) == 1 { print substr($0, length(key) + 1); exit }' "$work/line.out"; }
for _ in $(seq 300); do grep -q '^laid out$' "$work/line.out" && break; sleep 0.1; done
grep -q '^laid out$' "$work/line.out" || { echo "the window never showed its ports" >&2; cat "$work/line.err" >&2; exit 1; }
window="$(xdotool search --onlyvisible --name 'VORKA批量烧录工具' | head -n 1)"

xdotool mousemove $(said entry) click 1
type_text "$firmware"
for port in "${sim_ports[@]}"; do
  xdotool mousemove $(said "port $port") click 1
  sleep 0.2
done
xdotool mousemove $(said start) click 1

for _ in $(seq 600); do grep -q '^ended$' "$work/line.out" && break; sleep 0.1; done
mkdir -p "$shots"
"$grab" "$window" "$shots/line_window_after_run.png" && echo "screenshot: $shots/line_window_after_run.png"
grep -q '^ended$' "$work/line.out" || { echo "the boards never all ended" >&2; cat "$work/line.out" "$work/line.err" >&2; exit 1; }

failed=0
green="$(said done_colour)"
for n in 1 2 3; do
  port="${sim_ports[n - 1]}"
  flash_holds "$work/flash$n.bin" "$firmware" || { echo "$port: the flash does not hold the image" >&2; failed=1; }
  tile="$(said "tile $port")"
  case "$tile" in
    "$green 完成 ✔ | MAC: 34:85:18:00:30:0$n |"*) echo "$port: $tile" ;;
    *) echo "$port: the tile is not green with the chip's MAC: $tile" >&2; failed=1 ;;
  esac
done
tiles="$(grep -c '^tile ' "$work/line.out")"
[ "$tiles" -eq 3 ] || { echo "$tiles tiles, not the three ticked ports" >&2; failed=1; }
records="$(cat "$work"/Documents/VORKA/* 2>/dev/null | grep -c '^{' || true)"
[ "$records" -eq 3 ] || { echo "the record holds $records lines, not one per board" >&2; failed=1; }
exit $failed
