#!/usr/bin/env bash
# The same 1 MiB flash of the simulated chip by the Linux command-line tool and
# by the Windows one under Wine (through COM12, Wine's serial layer included),
# best of three each, as a ratio: what the Windows serial path costs. Wine's
# server is kept running, so its start is not counted. Also the Windows ZIP's
# size. Usage: windows_cli_bench.sh SIMULATOR LINUX_CLI WINDOWS_CLI PREFIX DLL_DIR PORTS_DIR [ZIP]
set -euo pipefail
tests="$(cd "$(dirname "$0")/../tests/windows" && pwd)"
source "$tests/wine_env.sh"
source "$tests/sim_port.sh"
source "$tests/firmware_like.sh"
sim_program="$1" linux_cli="$2" windows_cli="$3" prefix="$(realpath -m "$4")" ports="$(realpath -m "$6")" zip="${7:-}"
[ -d "$prefix" ] || "$tests/setup_wine_prefix.sh" "$prefix" "$ports"
wine_env "$prefix" "$5"

work="$(mktemp -d)"
pids=()
trap 'end_run "$work" "$ports/com12"' EXIT
make_firmware_like "$work/firmware.bin" $((1024 * 1024))
wineserver -p >/dev/null 2>&1
profile=(-b 1500000 write-flash --flash-mode dio --flash-freq 80m --flash-size 4MB --force 0x20000)

# One flash onto a freshly erased simulated chip; prints its wall time in ms.
time_flash() { # windows|linux
  rm -f "$work/flash.bin"
  local pty start end
  pids=()
  start_sim "$sim_program" "$work/flash.bin" "$work/sim.out"
  pty="$sim_pty"
  start=$(date +%s%N)
  if [ "$1" = windows ]; then
    ln -sfn "$pty" "$ports/com12"
    wine "$windows_cli" --chip esp32c3 -p COM12 "${profile[@]}" "$(winepath -w "$work/firmware.bin")" >"$work/out" 2>&1
  else
    "$linux_cli" --chip esp32c3 -p "$pty" "${profile[@]}" "$work/firmware.bin" >"$work/out" 2>&1
  fi
  end=$(date +%s%N)
  kill "${pids[0]}"; wait "${pids[0]}" 2>/dev/null || true
  flash_holds "$work/flash.bin" "$work/firmware.bin" || { echo "$1: the image is not in the flash" >&2; exit 1; }
  echo $(( (end - start) / 1000000 ))
}

# A start of the Windows tool that does nothing else, in ms: Wine's share of a run.
time_start() {
  local start end
  start=$(date +%s%N)
  wine "$windows_cli" --version >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000000 ))
}

best() { sort -n | head -n 1; }
linux_ms="$(for _ in 1 2 3; do time_flash linux; done | best)"
windows_ms="$(for _ in 1 2 3; do time_flash windows; done | best)"
echo "1 MiB flash of the simulated chip, best of three:"
echo "  Linux tool:            ${linux_ms} ms"
echo "  Windows tool (Wine):   ${windows_ms} ms"
start_ms="$(for _ in 1 2 3; do time_start; done | best)"
echo "  Windows tool's start:  ${start_ms} ms (--version under Wine)"
awk -v w="$windows_ms" -v l="$linux_ms" -v s="$start_ms" 'BEGIN {
  printf "  Windows / Linux:       %.3f (target <= 1.10)\n", w / l
  printf "  without Wine'"'"'s start:  %.3f\n", (w - s) / l }'
if [ -n "$zip" ] && [ -f "$zip" ]; then
  echo "Windows ZIP: $(stat -c %s "$zip") bytes ($(basename "$zip"))"
fi
