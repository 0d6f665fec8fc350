#!/usr/bin/env bash
# The Windows part of the test command: cross-builds the Windows programs and
# their tests (build/windows), makes the Windows ZIP, and runs the tests under
# Wine on a virtual X display, with the simulated chip from the dev build.
# Needs Qt for Windows (see scripts/package_windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages "${BUILD_PACKAGES[@]}" "${WINDOWS_BUILD_PACKAGES[@]}" "${WINDOWS_TEST_PACKAGES[@]}"
# The simulated chip, the Linux tool to compare with and the window grabber.
build_preset dev esp32c3-sim vorka-flash-cli x_window_grab
./scripts/package_windows.sh
build_preset windows
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset windows
