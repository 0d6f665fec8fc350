#!/usr/bin/env bash
# The Windows command-line tool under Wine flashes the emulated chip's real
# ROM on its own USB-Serial/JTAG port, through COM12 (a port Windows lists
# with no USB vendor id, as the emulated port has none): the chip itself
# says it talks over USB, the tool follows the USB rules (no baud change)
# and the image lands byte-exact. Skipped (77) when the emulator is missing.
# Usage: cli_flash_rom_usb_under_wine.sh EMULATOR WINDOWS_CLI PREFIX DLL_DIR PORTS_DIR
# (ESP32C3_QEMU, when set, names the emulator instead).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine_env.sh"
source "$here/sim_port.sh"
source "$here/firmware_like.sh"
emulator="${ESP32C3_QEMU:-$1}" windows_cli="$2" ports="$5"
if [ ! -x "$emulator" ]; then
  echo "SKIP: the ESP32-C3 emulator is missing; set ESP32C3_QEMU to its script (see README.md, Development)"
  exit 77
fi
wine_env "$3" "$4"

work="$(mktemp -d)"
pids=()
trap 'end_run "$ports/com12" "$work"' EXIT

make_firmware_like "$work/firmware.bin" $((256 * 1024))

# The emulator prints its pseudo-terminal first and stops (its flash file
# complete) on SIGTERM.
"$emulator" --flash "$work/flash.bin" --usb >"$work/emulator.out" &
pids+=($!)
for _ in $(seq 300); do [ -s "$work/emulator.out" ] && break; sleep 0.1; done
pty="$(head -n 1 "$work/emulator.out")"
case "$pty" in
  /dev/*) ;;
  *) echo "the emulator printed no pseudo-terminal" >&2; exit 1 ;;
esac
ln -sfn "$pty" "$ports/com12"

# The emulated port has no DTR/RTS: the ROM already waits in download mode.
if ! wine "$windows_cli" -v --chip esp32c3 -p COM12 --before no-reset --after no-reset -b 921600 \
    write-flash 0x20000 "$(winepath -w "$work/firmware.bin")" >"$work/windows.out" 2>&1; then
  echo "the Windows tool failed:" >&2
  cat "$work/windows.out" >&2
  exit 1
fi
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
pids=()

expect_line() {
  grep -qF "$1" "$work/windows.out" || { echo "the Windows tool did not say: $1" >&2; cat "$work/windows.out" >&2; exit 1; }
}
expect_line "talks on its USB-Serial/JTAG port (port number 3"
expect_line "no CHANGE_BAUDRATE"
flash_holds "$work/flash.bin" "$work/firmware.bin" || { echo "the image is not byte-exact at 0x20000" >&2; exit 1; }
echo "COM12 on the chip's USB-Serial/JTAG port: the real ROM's flash holds the 256 KiB image at 0x20000"
