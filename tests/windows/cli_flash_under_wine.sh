#!/usr/bin/env bash
# The Windows command-line tool under Wine flashes the simulated chip through
# COM12, a port Windows lists (registered in the prefix) that Wine maps to the
# simulator's pseudo-terminal: the image lands byte-exact, and the tool says
# the same lines as the Linux tool for the same flash, timings and the port's
# name apart.
# Usage: cli_flash_under_wine.sh SIMULATOR LINUX_CLI WINDOWS_CLI PREFIX DLL_DIR PORTS_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/wine_env.sh"
source "$here/sim_port.sh"
source "$here/firmware_like.sh"
sim_program="$1" linux_cli="$2" windows_cli="$3" ports="$6"
wine_env "$4" "$5"

work="$(mktemp -d)"
pids=()
trap 'end_run "$work" "$ports/com12"' EXIT

make_firmware_like "$work/firmware.bin" $((1024 * 1024))
profile_after_port=(-b 1500000 write-flash --flash-mode dio --flash-freq 80m --flash-size 4MB --force 0x20000)

start_sim "$sim_program" "$work/windows-flash.bin" "$work/windows-sim.out"
pty="$sim_pty"
ln -sfn "$pty" "$ports/com12"
if ! wine "$windows_cli" --chip esp32c3 -p COM12 "${profile_after_port[@]}" "$(winepath -w "$work/firmware.bin")" \
    >"$work/windows.out" 2>&1; then
  echo "the Windows tool failed:" >&2
  cat "$work/windows.out" >&2
  exit 1
fi
kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
flash_holds "$work/windows-flash.bin" "$work/firmware.bin" || { echo "the image is not byte-exact at 0x20000" >&2; exit 1; }
echo "COM12: the simulated flash holds the 1 MiB image at 0x20000"

start_sim "$sim_program" "$work/linux-flash.bin" "$work/linux-sim.out"
pty="$sim_pty"
"$linux_cli" --chip esp32c3 -p "$pty" "${profile_after_port[@]}" "$work/firmware.bin" >"$work/linux.out" 2>&1

# Timings and the port's name apart, the same lines. Windows ends lines with
# CRLF; progress steps end with a bare CR on both. How many dots "Connecting"
# gets is a timing too: one per attempt, the later ones on a line of their own.
normalise() {
  sed -e 's/\r$//' "$1" | tr '\r' '\n' | sed -E -e "s#$2#PORT#g" -e 's/[0-9]+(\.[0-9]+)? seconds/T seconds/g' \
    -e 's#[0-9]+(\.[0-9]+)? kbit/s#R kbit/s#g' -e 's/^Connecting\.+$/Connecting.../' -e '/^\.+$/d'
}
if ! diff <(normalise "$work/linux.out" "$pty") <(normalise "$work/windows.out" COM12); then
  echo "the Windows tool's lines differ from the Linux tool's (above: Linux <, Windows >)" >&2
  exit 1
fi
echo "the Windows tool's lines match the Linux tool's:"
normalise "$work/windows.out" COM12
