#!/usr/bin/env bash
# The demo window driven by another X client, as a person at the screen would:
# the firmware path typed into the entry, the start button clicked, and the
# simulated flash checked for the image. Run under xvfb-run.
# Usage: demo_by_x_client.sh SIMULATOR DEMO_PROGRAM
set -euo pipefail
sim_program="$1"
demo_program="$2"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$sim_program" --flash "$work/flash.bin" >"$work/sim.out" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port="$(head -n 1 "$work/sim.out")"
head -c $((192 * 1024)) /dev/urandom >"$work/firmware image.bin"

"$demo_program" "$port" 2>"$work/demo.err" &
pids+=($!)
window="$(xdotool search --sync --onlyvisible --name 'VORKA固件烧录工具')"
sleep 0.5
# The entry and the start button, where the window's layout puts them.
xdotool mousemove --window "$window" 200 46 click 1
xdotool type --delay 2 "$work/firmware image.bin"
xdotool mousemove --window "$window" 700 46 click 1

size=$(stat -c %s "$work/firmware image.bin")
for _ in $(seq 600); do
  if cmp -s <(tail -c +$((0x20000 + 1)) "$work/flash.bin" | head -c "$size") "$work/firmware image.bin"; then
    echo "the simulated flash holds the image at 0x20000"
    exit 0
  fi
  sleep 0.1
done
echo "the image never reached the simulated flash" >&2
cat "$work/demo.err" >&2
exit 1
