#!/usr/bin/env bash
# Builds and runs the whole test suite: once in the dev preset, once under ASan+UBSan.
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

for preset in ${FLASHER_TEST_PRESETS:-dev asan}; do
  echo "=== preset: $preset ==="
  build_preset "$preset"
  ctest --preset "$preset"
done
