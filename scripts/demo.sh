#!/usr/bin/env bash
# Flashes a simulated ESP32-C3 through the real window: no board needed.
# Starts the simulated chip (with its line-rate and flash timing), opens the
# window wired to the chip's port, and cleans everything up when it closes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages "${BUILD_PACKAGES[@]}"
build_preset dev esp32c3-sim vorka-flasher-demo

work="$(mktemp -d -t vorka-demo.XXXXXX)"
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

build/dev/tests/sim/esp32c3-sim --flash "$work/flash.bin" >"$work/sim.out" &
sim_pid=$!
port=""
for _ in $(seq 100); do
  port="$(head -n 1 "$work/sim.out" 2>/dev/null || true)"
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "The simulated chip did not start." >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "The simulated chip gave no port." >&2; exit 1; }

# Something to flash for whoever has no firmware at hand.
head -c $((256 * 1024)) /dev/urandom >"$work/demo-firmware.bin"

echo "Simulated ESP32-C3 on:  $port"
echo "Simulated flash (4 MiB, the image lands at 0x20000):  $work/flash.bin"
echo "A firmware image to try:  $work/demo-firmware.bin"
echo "The chip leaves download mode after a flash, as a real one reboots: run the demo again for another."
echo "Close the window to end the demo."
build/dev/tests/vorka-flasher-demo "$port"
