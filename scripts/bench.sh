#!/usr/bin/env bash
# Builds the dev preset and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages "${BUILD_PACKAGES[@]}"
build_preset dev
build/dev/bench/bench_log_assembly
if [ -x build/dev/bench/bench_engine_flash ]; then
  build/dev/bench/bench_engine_flash
fi
if [ -x build/dev/bench/bench_secure_download ]; then build/dev/bench/bench_secure_download; fi
# The window's start-up and idle memory; offscreen where no display exists.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"; fi
build/dev/bench/bench_window
# The window against the command-line tool (built once the engine and the tool are in the tree).
if [ -x build/dev/bench/bench_gui_overhead ]; then build/dev/bench/bench_gui_overhead; fi
# The Linux tool against the Windows one under Wine, where the Windows build
# exists (./scripts/test_windows.sh or ./scripts/package_windows.sh made it).
if [ -f build/windows/src/cli/vorka-flash-cli.exe ] && command -v wine >/dev/null; then
  bench/windows_cli_bench.sh build/dev/tests/sim/esp32c3-sim build/dev/src/cli/vorka-flash-cli \
    build/windows/src/cli/vorka-flash-cli.exe build/windows/wine/prefix build/qt6-mingw/bin build/windows/wine/ports \
    build/windows/vorka-flasher-2.0.0-windows-AMD64.zip
fi
# Four boards flashed at once against one alone.
if [ -x build/dev/bench/bench_production ]; then build/dev/bench/bench_production; fi
# The line window against the command-line tool on four boards, and its idle CPU.
if [ -x build/dev/bench/bench_line_window ]; then build/dev/bench/bench_line_window; fi
