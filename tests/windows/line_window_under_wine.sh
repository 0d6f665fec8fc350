#!/usr/bin/env bash
# The Windows line window under Wine, driven by another X client as a person
# would: the firmware path (Chinese characters and a blank, as Windows writes
# it) typed into the entry, COM1 and COM12 (Wine's links to two simulated
# chips; the rules do not know their vendor) ticked in its port list, start
# clicked. Both chips' flashes must hold the image byte-exact and both tiles
# end green. A screenshot after the run stays in SCREENSHOT_DIR.
# Run under xvfb-run. Usage:
#   line_window_under_wine.sh SIMULATOR X_WINDOW_GRAB LINE_PROGRAM PREFIX DLL_DIR PORTS_DIR SCREENSHOT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine_env.sh"
source "$here/sim_port.sh"
source "$here/firmware_like.sh"
source "$here/../e2e/keys_for_text.sh"
sim_program="$1" grab="$2" line_program="$3" ports="$6" shots="$7"
wine_env "$4" "$5"
[ -n "${DISPLAY:-}" ] || { echo "no X server: run under xvfb-run" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
trap 'end_run "$work" "$ports/com1" "$ports/com12"' EXIT

mkdir "$work/固件 目录"
firmware="$work/固件 目录/app v2.bin"
make_firmware_like "$firmware" $((256 * 1024))
coms=(COM1 COM12)
for n in 0 1; do
  start_sim "$sim_program" "$work/flash$n.bin" "$work/sim$n.out" --mac "34:85:18:00:31:0$n"
  ln -sfn "$sim_pty" "$ports/${coms[n],,}"
done

typed="$(winepath -w "$firmware")"
keys_for_text "$typed"

wine "$line_program" >"$work/line.out" 2>"$work/line.err" &
pids+=($!)
# What the window said after KEY: said KEY (its lines end in CRLF).
said() { tr -d '\r' <"$work/line.out" | awk -v key="$1 " 'index($0, key) == 1 { print substr($0, length(key) + 1); exit }'; }
for _ in $(seq 600); do grep -q '^laid out' "$work/line.out" && break; sleep 0.1; done
grep -q '^laid out' "$work/line.out" || { echo "the window never showed its ports" >&2; cat "$work/line.out" "$work/line.err" >&2; exit 1; }
window="$(xdotool search --onlyvisible --name 'VORKA批量烧录工具' | head -n 1)"
for com in "${coms[@]}"; do
  [ -n "$(said "port $com")" ] || { echo "$com is not in the port list:" >&2; grep '^port ' "$work/line.out" >&2; exit 1; }
done

xdotool mousemove $(said entry) click 1
type_text "$typed"
for com in "${coms[@]}"; do
  xdotool mousemove $(said "port $com") click 1
  sleep 0.3
done
xdotool mousemove $(said start) click 1

for _ in $(seq 900); do grep -q '^ended' "$work/line.out" && break; sleep 0.1; done
mkdir -p "$shots"
"$grab" "$window" "$shots/wine_line_window_after_run.png" && echo "screenshot: $shots/wine_line_window_after_run.png"
grep -q '^ended' "$work/line.out" || { echo "the boards never all ended" >&2; cat "$work/line.out" >&2; exit 1; }

failed=0
green="$(said done_colour)"
for n in 0 1; do
  com="${coms[n]}"
  if flash_holds "$work/flash$n.bin" "$firmware"; then
    echo "$com: the simulated flash holds the image typed as $typed"
  else
    echo "$com: the image is not byte-exact at 0x20000" >&2
    failed=1
  fi
  tile="$(said "tile $com")"
  case "$tile" in
    "$green 完成 ✔ | MAC: 34:85:18:00:31:0$n |"*) echo "$com: $tile" ;;
    *) echo "$com: the tile is not green with the chip's MAC: $tile" >&2; failed=1 ;;
  esac
done
exit $failed
