#!/usr/bin/env bash
# Builds and runs the whole test suite: once in the dev preset, once under
# ASan+UBSan (without the real-ROM tests), then the Windows build under Wine
# where Qt for Windows is beside the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

ensure_debian_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
ensure_node

# The independent protocol client for the simulator, pinned by its lock file.
if [ -f tests/sim/esptool-js/package-lock.json ]; then
  (cd tests/sim/esptool-js && npm ci --no-audit --no-fund --loglevel=error)
fi

# The .deb, installed into this system and checked (needs root or sudo).
if [ "${FLASHER_PACKAGE_CHECK:-1}" = 1 ]; then
  echo "=== package check ==="
  ./scripts/package_check.sh
fi

# Tests run side by side, one per core; those that measure time or must not
# share the CPU are marked RUN_SERIAL and run alone. The real-ROM tests
# (label emulator) run in the dev preset only.
for preset in ${FLASHER_TEST_PRESETS:-dev asan}; do
  echo "=== preset: $preset ==="
  build_preset "$preset"
  filter=()
  if [ "$preset" != dev ]; then
    filter=(--label-exclude emulator)
  fi
  ctest --preset "$preset" --parallel "$(nproc)" "${filter[@]}"
done

# The Windows programs, cross-built, packed and run under Wine.
if [ -f "$(windows_qt_tarball)" ]; then
  echo "=== windows (cross build, under Wine) ==="
  ./scripts/test_windows.sh
else
  echo "Windows tests skipped: no Qt for Windows at $(windows_qt_tarball) (FLASHER_WINDOWS_QT names another)"
fi
